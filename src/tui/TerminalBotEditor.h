#pragma once
// The terminal form for the options of one bot, for editing a running bot or filling in a
// new one that is launched on acceptance. It builds one component per option once, collects
// them into an editor state, and shows them in the editor window and its section windows,
// which borrow the components while they are open. One per opened editor, shared by its
// flow thread and the actions of its windows; the components may be read on any thread, the
// actions run on the input thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/Value.h"

namespace quorvel {

class Quorvel;
struct TerminalContext;

namespace tui {
class CheckBox;
class Component;
class Panel;
class TextArea;
class TextBox;
class Window;
class WindowSystem;
}  // namespace tui

class TerminalBotEditor : public std::enable_shared_from_this<TerminalBotEditor> {
 public:
  /// The flow's accept operation: takes the collected state; a failure keeps the editor open.
  using SaveHandler = std::function<void(const json::Object& state)>;

  /// A text option's component: a single-line box or a multi-line one.
  struct TextField {
    std::shared_ptr<tui::TextBox> line;
    std::shared_ptr<tui::TextArea> area;
    std::shared_ptr<tui::Component> component() const;
    std::string text() const;
    void setText(const std::string& text) const;
  };
  template <typename T>
  using OrderedMap = std::vector<std::pair<std::string, T>>;

  /// Opens the editor for a running bot on a terminal worker "Terminal bot editor".
  static void edit(TerminalContext& context, const std::shared_ptr<Quorvel>& bot);
  /// Checks the identifier and opens the editor for a new bot of that identifier on a
  /// terminal worker "Terminal launch editor".
  static void launch(TerminalContext& context, const std::string& id);

  /// Builds the components from an option object (BotEditorOptions::view or ::defaults), the
  /// model and the preamble. Throws JsonError when an option has the wrong type.
  TerminalBotEditor(const json::Object& options, const std::string& model,
                    const std::string& preamble, bool launchMode);
  TerminalBotEditor(const TerminalBotEditor&) = delete;
  TerminalBotEditor& operator=(const TerminalBotEditor&) = delete;

  /// The editor state the components hold now (32 keys); changes nothing.
  json::Object state() const;
  /// Whether the state equals the one taken when the editor was built.
  bool unchanged() const;
  bool launchMode() const noexcept { return launchMode_; }
  const json::Object& options() const noexcept { return options_; }

  const OrderedMap<TextField>& textBoxes() const noexcept { return textBoxes_; }
  const OrderedMap<std::shared_ptr<tui::CheckBox>>& checkBoxes() const noexcept {
    return checkBoxes_;
  }
  const OrderedMap<std::shared_ptr<tui::CheckBox>>& toolBoxes() const noexcept {
    return toolBoxes_;
  }
  /// The component of a key; throws when the editor has none.
  const TextField& textBox(std::string_view key) const;
  const std::shared_ptr<tui::CheckBox>& checkBox(std::string_view key) const;
  const std::shared_ptr<tui::CheckBox>& toolBox(std::string_view name) const;

  /// Shows the editor window titled after the identifier and waits until it has closed.
  /// Not on the input thread.
  void show(TerminalContext& context, const std::string& id, SaveHandler onSave);
  /// The editor window without showing it (show() adds it and waits). The editor must be
  /// held in a shared_ptr.
  std::shared_ptr<tui::Window> buildWindow(TerminalContext& context, const std::string& id,
                                           SaveHandler onSave);
  /// Save or Launch: collect, validate, accept, close; a failure is logged and shown, and
  /// the window stays open with what was typed. Input thread.
  void saveAction(TerminalContext& context, const SaveHandler& onSave,
                  const std::shared_ptr<tui::Window>& window);
  /// Cancel: closes at once when nothing changed, else after "Yes" to the question.
  void cancelAction(TerminalContext& context, const std::shared_ptr<tui::Window>& window);

  /// The nine section buttons' labels, in their order on the editor window.
  static const std::vector<std::string>& sectionButtons();
  /// Builds the section of that button around the shared components and shows it; returns
  /// its window. Input thread.
  std::shared_ptr<tui::Window> openSection(TerminalContext& context, const std::string& button);
  /// A grid of field rows: the key as a label, then its component.
  std::shared_ptr<tui::Panel> fields(const std::vector<std::string_view>& keys) const;
  /// Wraps the panel in a section window with a "Done" button and shows it; returns at once.
  static std::shared_ptr<tui::Window> section(tui::WindowSystem& gui, const std::string& title,
                                              const std::shared_ptr<tui::Panel>& panel);
  /// Empties the panel, and first every panel nested in it.
  static void detach(const std::shared_ptr<tui::Panel>& panel);

 private:
  std::shared_ptr<tui::Panel> modelSection(TerminalContext& context) const;
  std::shared_ptr<tui::Panel> connectionSection() const;
  std::shared_ptr<tui::Panel> behaviorSection() const;
  std::shared_ptr<tui::Panel> toolsSection() const;
  std::shared_ptr<tui::Panel> listSection(const char* key, const char* hint) const;
  std::shared_ptr<tui::Panel> endpointsSection() const;

  OrderedMap<TextField> textBoxes_;
  OrderedMap<std::shared_ptr<tui::CheckBox>> checkBoxes_;
  OrderedMap<std::shared_ptr<tui::CheckBox>> toolBoxes_;
  const json::Object options_;
  std::string snapshot_;
  const bool launchMode_;
};

}  // namespace quorvel
