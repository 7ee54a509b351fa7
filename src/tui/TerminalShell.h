#pragma once
// The terminal interface of the application: the main window (built in every mode) and,
// unless headless, the terminal GUI over the process's text terminal with its black
// background, the red top bar showing the running cost and the red bottom bar with the hot
// keys; the UI loop with the hot keys F2, F4, F10, F12 and Escape; the destroy and OpenAI
// key dialogs; and the context the other terminal windows are opened with.
//
// Keys: the UI thread is the one thread that reads the terminal. Each pass of its loop
// redraws, and while it waits for the next pass it hands every key that arrives to the
// terminal GUI at once (through the hot-key filter), so typing has no backlog and no key
// passes the hot keys unseen. Every curses call is made on that thread or under the GUI
// lock (dialog threads only add and remove windows). Owned by the application object;
// run() on the UI thread, the other operations on any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "json/Value.h"
#include "tui/MainWindow.h"
#include "tui/TerminalContext.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Key.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/Terminal.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel {

class ControlHost;
class QuorvelListener;
class StandardErrorCapture;

class TerminalShell {
 public:
  /// Makes the screen back end; throws when there is no usable terminal.
  using TerminalFactory = std::function<std::unique_ptr<tui::Terminal>()>;

  static constexpr const char* hotKeyHint =
      "F2: Launch Bot | F4: Destroy Bot | F10: Master Config | F12: Shutdown";
  /// The top bar until the first pass of the UI loop.
  static constexpr const char* startTitle = "QUORVEL - https://quorvel.example/";

  /// The main window; with a factory also the terminal GUI. A failure building the GUI goes
  /// to the process exception log and leaves none.
  TerminalShell(ControlHost& app, const TerminalFactory& terminal);
  ~TerminalShell();
  TerminalShell(const TerminalShell&) = delete;
  TerminalShell& operator=(const TerminalShell&) = delete;

  bool hasGui() const noexcept { return gui_ != nullptr; }
  /// The terminal GUI, or none.
  tui::WindowSystem* gui() const noexcept { return gui_.get(); }
  /// What the terminal windows are opened with; none without a GUI.
  TerminalContext* context() noexcept { return context_.get(); }
  MainWindow& mainWindow() const noexcept { return *main_; }
  std::string title() const { return title_->text(); }

  /// The UI loop while `keepRunning` is set: one pass, then 100 ms of handing keys on.
  /// Without a GUI it only waits, with no wake-up, until `keepRunning` is cleared (whoever
  /// clears it notifies its waiters). A failure in a pass leaves it.
  void run(const std::atomic<bool>& keepRunning);
  /// The cost title, a redraw and the pending keys.
  void pass();
  /// Hands keys on as they arrive for the time given.
  void idle(std::chrono::milliseconds time);
  /// Runs a hot key; false for any other key (which then goes to the active window).
  bool handleHotKey(const tui::Key& key);

  /// The OpenAI key dialog on a terminal worker (needs a GUI).
  void editOpenAiKey();
  /// The bot editor for a running bot (nothing without a GUI). A bot that needs its settings
  /// to connect asks for it through the listeners, which the shell with a GUI is one of.
  void editBot(const std::shared_ptr<Quorvel>& bot);
  /// Shuts the terminal's workers down: refuses new work, answers every dialog still open
  /// (as Cancel) and joins the threads. Work blocked in a network call ends with that call's
  /// own timeouts. Not on a worker thread.
  void closeDialogs();
  /// The worker threads of the terminal windows.
  TerminalWorkers& workers() noexcept { return workers_; }
  /// Puts the terminal back (cursor, echo, normal screen) and standard error; idempotent.
  void restore() noexcept;

  /// "QUORVEL | Total Cost Estimate: $<cost> USD", with " (incomplete)" when tokens were
  /// unpriced, requests untracked or the usage could not be saved.
  static std::string costTitle(const json::Object& totals);

 private:
  void buildGui(const TerminalFactory& terminal);
  void launchFlow();
  void destroyFlow();
  void keyDialog();
  /// Runs the body on a worker thread (named, or unnamed for an empty name); failures go to
  /// the process exception log.
  void startWorker(const std::string& name, std::function<void()> body);

  ControlHost& app_;
  std::shared_ptr<MainWindow> main_;
  std::shared_ptr<tui::Label> title_;
  std::shared_ptr<tui::Label> hints_;
  std::unique_ptr<tui::WindowSystem> gui_;
  std::unique_ptr<StandardErrorCapture> capture_;
  std::unique_ptr<TerminalContext> context_;
  std::shared_ptr<QuorvelListener> settingsRequests_;  // registered while the GUI exists
  // Last: its threads reach everything above, so it is shut down before any of it goes.
  TerminalWorkers workers_;
};

}  // namespace quorvel
