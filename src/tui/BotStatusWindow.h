#pragma once
// A bot's status window: its connection state in colour, the time, its channel count, its
// counters and usage, and the buttons "Server", "Channels", "Edit Bot", "Notes", "Reconnect"
// and "Shutdown Bot". One per bot, built when first opened and kept by the bot's window data,
// whose changes (from the bot's refresh thread and its connection handlers) it copies into
// its labels. It holds the bot weakly; Escape closes it. Built on any thread; keys and
// button actions on the input thread.

#include <memory>

#include "bot/BotWindow.h"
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
  /// The bot's status window, built and attached to the bot on first use.
  static std::shared_ptr<BotStatusWindow> of(TerminalContext& context,
                                             const std::shared_ptr<Quorvel>& bot);

  BotStatusWindow(TerminalContext& context, const std::shared_ptr<Quorvel>& bot);

  void windowChanged(const BotWindow& window) override;
  /// The button of that label, or none.
  std::shared_ptr<tui::Button> button(const std::string& label) const;

 private:
  void build();

  TerminalContext& context_;
  const LiveBot bot_;
  std::shared_ptr<tui::Label> state_, time_, channels_, messages_, errors_, usage_;
  std::vector<std::shared_ptr<tui::Button>> buttons_;
};

}  // namespace quorvel
