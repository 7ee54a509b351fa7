#pragma once
// The main window of the terminal interface: the "Loaded Bots" list with one line per running
// bot (drawn as the identifier fitted to 15 columns and the bot's status line) and, while the
// web server runs, the "Open Web Interface" button below it. Built in every mode, shown only
// when a terminal interface exists. Owned by the terminal shell; any thread (the list and the
// panel lock themselves, and the line operations are serialised on this object).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/toolkit/ActionList.h"
#include "tui/toolkit/Button.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/Window.h"

namespace quorvel {

class Quorvel;

class MainWindow final : public tui::Window {
 public:
  using BotAction = std::function<void(const std::shared_ptr<Quorvel>&)>;

  MainWindow();

  /// What Enter on a bot's line does (shows its status window); nothing until set.
  void setOpenBot(BotAction action);
  /// What the web button does; nothing until set.
  void setWebAction(std::function<void()> action);

  /// Appends a line holding the bot.
  void addBot(const std::shared_ptr<Quorvel>& bot);
  /// Removes the bot's line, found by its identifier; false when it has none.
  bool removeBot(const Quorvel& bot);
  /// The position of the first line whose text up to its first blank is the identifier, or -1.
  int getMainListIndex(std::string_view id) const;
  /// The selected line's text up to its first blank (a bot identifier), or none.
  std::optional<std::string> selectedIdentifier() const;
  /// The lines' texts (the identifiers), in order.
  std::vector<std::string> labels() const;

  /// Shows the web button at the end of the list panel exactly while `running`.
  void refreshWebButton(bool running);
  bool isWebButtonShown() const;

  std::shared_ptr<tui::ActionList> botList() const { return botList_; }
  std::shared_ptr<tui::Button> webButton() const { return webButton_; }

  /// What a bot's line shows: the identifier fitted to 15 columns, " [", status line, "]".
  static std::string lineText(const Quorvel& bot);
  /// The text cut to its first `size` characters, or padded with blanks to `size`; no text
  /// gives `size` blanks.
  static std::string createSizedString(std::optional<std::string_view> text, int size);
  /// `count` blanks; the empty text below 1.
  static std::string getPaddingSpace(int count);

 private:
  int indexLocked(std::string_view id) const;  // mutex_ held

  mutable std::mutex mutex_;  // serialises the line and button operations below
  BotAction openBot_;         // guarded by mutex_
  std::shared_ptr<tui::ActionList> botList_;
  std::shared_ptr<tui::Panel> listPanel_;
  std::shared_ptr<tui::Button> webButton_;
};

}  // namespace quorvel
