#pragma once
// The editor of one note of a bot: a prefix choice ("(none)", "nickname.", "token."), the
// file name after the prefix, the contents, and the buttons "Save", "Delete" (for an existing
// note) and "Cancel". Save and Delete run on a worker thread per press, ask before they
// overwrite or delete, show their failures in a message dialog and leave the editor open
// then; a line in the bot's "tools.log" follows each one that succeeded. Holds its bot
// weakly. Built on any thread; keys on the input thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/LiveBot.h"
#include "tui/TerminalContext.h"
#include "tui/toolkit/ComboBox.h"
#include "tui/toolkit/TextArea.h"
#include "tui/toolkit/TextBox.h"
#include "tui/toolkit/Window.h"

namespace quorvel {

class NoteEditor final : public tui::Window {
 public:
  /// Builds the editor for the note (none: a new note), shows it and waits until it closes.
  static void edit(TerminalContext& context, const LiveBot& bot,
                   const std::optional<std::string>& name, const std::string& content);
  /// "nickname." or "token." as the name begins with it (any letter case, kept as written),
  /// else the empty text.
  static std::string prefixOf(std::string_view name);

  NoteEditor(TerminalContext& context, const LiveBot& bot, std::optional<std::string> name,
             const std::string& content);

  /// The Save steps with the fields as they are now; on the calling (worker) thread.
  void save();
  /// The Delete steps; on the calling (worker) thread.
  void remove();

 private:
  void build(const std::string& content);
  /// Starts the step on a worker thread that keeps this editor alive while it runs.
  void startWorker(void (NoteEditor::*step)());
  void fail(const std::string& title, const std::string& prefix);

  TerminalContext& context_;
  const LiveBot bot_;
  const std::optional<std::string> name_;
  const std::string prefix_;
  std::shared_ptr<tui::ComboBox> prefixChoice_;
  std::shared_ptr<tui::TextBox> fileName_;
  std::shared_ptr<tui::TextArea> contents_;
};

}  // namespace quorvel
