#pragma once
// What every terminal window needs: the application, the window system, and the ways to open
// the other windows. The terminal shell builds one and wires each opener to its window; an
// opener not wired yet does nothing. Owned by the terminal shell; any thread.

#include <functional>
#include <memory>
#include <string>

#include "tui/BotWindowSet.h"

namespace quorvel {

class ControlHost;
class Quorvel;
class TerminalWorkers;

namespace tui {
class Window;
class WindowSystem;
}  // namespace tui

struct TerminalContext {
  ControlHost& app;
  tui::WindowSystem& gui;
  /// The threads the windows' waiting work runs on; joined before the window system goes.
  TerminalWorkers& workers;

  /// Enter on a bot's line: its status window.
  std::function<void(const std::shared_ptr<Quorvel>&)> openBotWindow{};
  /// The bot editor for a running bot (its status window's buttons, a bot without "server").
  std::function<void(const std::shared_ptr<Quorvel>&)> editBot{};
  /// F2 after the identifier was accepted: the editor for a new bot of that identifier.
  std::function<void(const std::string& id)> launchBot{};
  /// The notes dialog of a bot.
  std::function<void(const std::shared_ptr<Quorvel>&)> openNotes{};
  /// The live view of one of a bot's channels.
  std::function<void(const std::shared_ptr<Quorvel>&, const std::string& channel)> openChannel{};
  /// F10: the master configuration window.
  std::function<void()> openMasterConfig{};
  /// The main window's "Open Web Interface" button: the browser on the web interface.
  std::function<void()> openWebInterface{};
  /// Whether a window is a bot's status window (Escape closes those); unset: none is.
  std::function<bool(const tui::Window&)> isBotWindow{};
  /// The bots' status windows.
  std::shared_ptr<BotWindowSet> botWindows = std::make_shared<BotWindowSet>();
};

}  // namespace quorvel
