#pragma once
// The "Load available models" step of one opened "Model / Prompt" section: asks the models
// endpoint on a terminal worker "Terminal model loader", reports in the section's status
// label and offers the identifiers in a "Select Model" picker that fills the editor's model
// box. The load touches the screen only under the GUI lock and while its section is shown;
// the shell joins it before the window system goes. One per opened section, held by its
// button's action and by a running load; start() runs on the input thread.

#include <memory>
#include <string>

#include "json/Value.h"

namespace quorvel {

struct TerminalContext;

namespace tui {
class Button;
class Label;
class Panel;
class TextBox;
class Window;
}  // namespace tui

class ModelLoader : public std::enable_shared_from_this<ModelLoader> {
 public:
  ModelLoader(TerminalContext& context, std::shared_ptr<tui::TextBox> modelBox,
              std::shared_ptr<tui::TextBox> modelsUrlBox);
  /// Ties the loader to its section's panel, button and status label (held weakly: the
  /// button's action holds the loader).
  void attach(const std::shared_ptr<tui::Panel>& panel, const std::shared_ptr<tui::Button>& button,
              const std::shared_ptr<tui::Label>& status);
  /// Disables the button, says it is loading and starts the load. Input thread.
  void start();
  /// The picker for a model list (the current model selected when not blank).
  std::shared_ptr<tui::Window> buildPicker(const json::Array& models, const std::string& current);

 private:
  void load(const json::Object& settings, const std::string& current);

  TerminalContext& context_;
  const std::shared_ptr<tui::TextBox> modelBox_;
  const std::shared_ptr<tui::TextBox> modelsUrlBox_;
  std::weak_ptr<tui::Panel> panel_;
  std::weak_ptr<tui::Button> button_;
  std::weak_ptr<tui::Label> status_;
};

}  // namespace quorvel
