#pragma once
// The full-screen window of one channel view. It knows its view (weakly: the view owns the
// window), so the terminal's loop can refresh the views it shows. The view is set once,
// before the window is shown; any thread afterwards.

#include <memory>
#include <string>

#include "tui/toolkit/Window.h"

namespace quorvel {

class TerminalChannelView;

class ChannelViewWindow final : public tui::Window {
 public:
  explicit ChannelViewWindow(std::string title) : tui::Window(std::move(title)) {}
  /// Before the window is shown.
  void setView(std::weak_ptr<TerminalChannelView> view) { view_ = std::move(view); }
  /// The view, or none once it has gone.
  std::shared_ptr<TerminalChannelView> view() const { return view_.lock(); }

 private:
  std::weak_ptr<TerminalChannelView> view_;
};

}  // namespace quorvel
