#pragma once
// A bot's status window: its connection state in colour, the time, its channel count, its
// counters and usage, and the buttons "Server", "Channels", "Edit Bot", "Notes", "Reconnect"
// and "Shutdown Bot". One per bot, built when first opened and kept by the context's set of
// bot windows; the terminal's loop refreshes the shown ones from their bots (refreshShown),
// and their window data copies each change into the labels. It holds the bot weakly;
// Escape closes it. Built on any thread; keys and button actions on the input thread.

#include <memory>

#include "tui/BotWindow.h"
#include "tui/LiveBot.h"
#include "tui/TerminalContext.h"
#include "tui/toolkit/Button.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/Window.h"

namespace quorvel {

class BotStatusWindow final : public tui::Window, public BotWindow::View {
 public:
  /// Shows the bot's status window on the terminal and brings it to the front. The context
  /// must outlive the window (the terminal shell keeps it for the process's life).
  static void open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot);
  /// The bot's status window, built and kept on first use.
  static std::shared_ptr<BotStatusWindow> of(TerminalContext& context,
                                             const std::shared_ptr<Quorvel>& bot);
  /// Refreshes every bot status window the window system shows.
  static void refreshShown(tui::WindowSystem& gui);

  BotStatusWindow(TerminalContext& context, const std::shared_ptr<Quorvel>& bot);

  /// Takes the bot's current summary into the window data (nothing once the bot is gone).
  void refresh();
  BotWindow& parts() noexcept { return parts_; }
  void windowChanged(const BotWindow& window) override;
  /// The button of that label, or none.
  std::shared_ptr<tui::Button> button(const std::string& label) const;

 private:
  void build();

  TerminalContext& context_;
  const LiveBot bot_;
  std::shared_ptr<tui::Label> state_, time_, channels_, messages_, errors_, usage_;
  std::vector<std::shared_ptr<tui::Button>> buttons_;
  BotWindow parts_;  // last: its changes reach the labels above
};

}  // namespace quorvel
