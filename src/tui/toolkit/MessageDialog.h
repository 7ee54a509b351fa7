#pragma once
// A modal, centred message with a row of buttons ("OK", "Cancel", "Yes", "No"). show() waits
// until it is answered (see WindowSystem::addWindowAndWait for the thread rules).

#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/WindowSystem.h"

namespace quorvel::tui {

enum class DialogButton { OK, Cancel, Yes, No };

class MessageDialog {
 public:
  /// The button pressed, or none when Escape closed the dialog. The `focus` button (by
  /// default the first) has the focus.
  static std::optional<DialogButton> show(WindowSystem& gui, const std::string& title,
                                          const std::string& text,
                                          std::vector<DialogButton> buttons = {DialogButton::OK},
                                          std::optional<DialogButton> focus = std::nullopt);
  /// "OK", "Cancel", "Yes" or "No".
  static std::string label(DialogButton button);
  /// The dialog without showing it; `answer` receives the button pressed.
  static std::shared_ptr<Window> build(WindowSystem& gui, const std::string& title,
                                       const std::string& text, std::vector<DialogButton> buttons,
                                       std::shared_ptr<std::optional<DialogButton>> answer,
                                       std::optional<DialogButton> focus = std::nullopt);
};

}  // namespace quorvel::tui
