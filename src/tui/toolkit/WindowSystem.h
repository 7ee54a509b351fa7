#pragma once
// The window system on one screen: a background behind everything and a stack of windows,
// the top one active and receiving the keys. It draws and changes its stack under one GUI
// lock, and handles one key at a time on whichever thread hands it keys (the input thread).
// One per process for the terminal interface; any thread.
//
// Showing and waiting: addWindowAndWait() on a worker thread blocks that thread until the
// window is closed while the input thread goes on; called on the input thread itself (from
// a button action, say) it reads and handles the keys there until the window is closed.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tui/toolkit/CellBuffer.h"
#include "tui/toolkit/GuiLock.h"
#include "tui/toolkit/Terminal.h"
#include "tui/toolkit/Theme.h"
#include "tui/toolkit/Window.h"

namespace quorvel::tui {

class WindowSystem {
 public:
  /// Sees every key processPendingKeys() reads before the active window does (hot keys);
  /// true when it used the key. Called without the GUI lock.
  using KeyFilter = std::function<bool(const Key&)>;

  explicit WindowSystem(std::unique_ptr<Terminal> terminal, Theme theme = Theme::standard());
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  Terminal& terminal() { return *terminal_; }
  const Theme& theme() const { return theme_; }
  /// Drawn over the whole screen behind the windows; never takes keys.
  void setBackground(std::shared_ptr<Component> background);
  /// Rows at the top and bottom of the screen that windows keep clear (bars of the
  /// background); full-screen windows still cover them.
  void setReservedRows(int top, int bottom);

  /// Shows the window on top and makes it active (below any modal window, which keeps the
  /// keys); a window already shown moves to the front.
  void addWindow(const std::shared_ptr<Window>& window);
  /// addWindow(), then waits until the window is closed (see above).
  void addWindowAndWait(const std::shared_ptr<Window>& window);
  void removeWindow(Window& window);
  std::shared_ptr<Window> activeWindow() const;
  /// The windows from the bottom to the top.
  std::vector<std::shared_ptr<Window>> windows() const;

  /// Redraws when anything changed since the last drawing or the screen was resized; true
  /// when it drew.
  bool update();
  /// Draws everything again at the next update().
  void invalidate();

  /// One pending key from the terminal, without waiting.
  std::optional<Key> readKey();
  /// Gives the key to the active window; true when something used it. Waits while another
  /// thread is handling a key (which may be a dialog's nested loop): input loops should
  /// prefer processPendingKeys() with a key filter.
  bool handleKey(const Key& key);
  /// Reads and handles the pending keys (each through the key filter first); returns how
  /// many it read. Returns 0 at once while another thread is handling a key.
  std::size_t processPendingKeys();
  void setKeyFilter(KeyFilter filter);

  /// The GUI lock: while held, no other thread draws or changes the window stack.
  std::unique_lock<GuiLock> lock() { return std::unique_lock<GuiLock>(guiLock_); }
  /// Puts the terminal back (cursor, echo, normal screen); nothing is drawn afterwards.
  void restore();

 private:
  Rect windowArea(const Window& window, const Window::Look& look, Size screen, std::size_t index);
  void drawLocked(Size screen);

  std::unique_ptr<Terminal> terminal_;
  const Theme theme_;
  mutable GuiLock guiLock_;  // guards the members below, the drawing and the terminal
  GuiLock inputLock_;        // held while a key is being handled
  std::vector<std::shared_ptr<Window>> stack_;
  std::shared_ptr<Component> background_;
  int reservedTop_ = 0;
  int reservedBottom_ = 0;
  CellBuffer buffer_;
  Size drawnSize_;
  std::uint64_t drawnChange_ = 0;
  std::atomic<bool> restored_{false};
  std::mutex filterMutex_;  // guards filter_
  KeyFilter filter_;
};

}  // namespace quorvel::tui
