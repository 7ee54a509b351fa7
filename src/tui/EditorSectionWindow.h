#pragma once
// A section window of the bot editor: a small window that shows some of the editor's shared
// components while it is open. Closing it through done() takes it off the screen and then
// empties its panels, so the components are free for the next window that shows them.
// Built on the input thread; owned by the window system while shown.

#include <memory>
#include <mutex>
#include <string>

#include "tui/toolkit/Window.h"

namespace quorvel {

namespace tui {
class Panel;
}

class EditorSectionWindow final : public tui::Window {
 public:
  EditorSectionWindow(std::string title, std::shared_ptr<tui::Panel> panel);
  const std::shared_ptr<tui::Panel>& panel() const noexcept { return panel_; }
  /// Closes the window like any window, then gives its components back; the editor window
  /// that opened it, when still shown, comes to the front with the focus on the opening button.
  /// Escape does the same.
  void done();
  /// The editor window and the button that opened this section (held weakly).
  void setOpener(const std::shared_ptr<tui::Window>& window,
                 const std::shared_ptr<tui::Component>& button);

 private:
  const std::shared_ptr<tui::Panel> panel_;
  std::mutex openerMutex_;  // guards the two below
  std::weak_ptr<tui::Window> openerWindow_;
  std::weak_ptr<tui::Component> openerButton_;
};

}  // namespace quorvel
