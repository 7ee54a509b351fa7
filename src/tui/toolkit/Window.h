#pragma once
// A window: a title, one content component (usually a panel), a placement, the focused
// component and listeners for keys no component used. A window is shown while it is on a
// window system; close() takes it off. Build it on any thread; keys reach it on the input
// thread. Hold windows in shared_ptr; actions stored in its components should capture the
// window weakly, or the window keeps itself alive.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/Component.h"
#include "tui/toolkit/Theme.h"

namespace quorvel::tui {

class WindowSystem;

/// Where a window goes on the screen.
enum class Placement {
  Cascade,  // the toolkit's default: near the top left, a step further for each window
  Centered,
  FullScreen,  // the whole screen (undecorated windows cover it completely)
  Fixed        // at setPosition()
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  /// Sees a key that the focused component did not use; true when it used it.
  using KeyListener = std::function<bool(const Key&)>;

  explicit Window(std::string title = {});
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::string title() const;
  void setTitle(std::string title);
  /// Makes the component the content, taking it out of any container that held it.
  void setContent(std::shared_ptr<Component> content);
  std::shared_ptr<Component> content() const;

  Placement placement() const;
  void setPlacement(Placement placement);
  void setPosition(Point position);
  /// The whole window's size (frame included); none: the content's preferred size.
  void setSize(std::optional<Size> size);
  /// With decorations (the default) the window has a frame with its title.
  void setDecorated(bool decorated);
  /// Windows added later open below a modal window, which keeps the keys until it closes.
  void setModal(bool modal);
  bool modal() const;
  /// The window's own colours; none: the window system's theme.
  void setTheme(std::optional<Theme> theme);

  /// Gives the focus to a component of this window.
  void setFocus(const std::shared_ptr<Component>& component);
  /// The focused component; when none is set, or it left the window or cannot take the focus,
  /// the first component that can. A component that had the focus and was disabled gets it
  /// back when it is enabled again, unless the focus was set or moved meanwhile.
  std::shared_ptr<Component> focused();
  /// Moves the focus to the next (or previous) component that can take it, wrapping around.
  bool moveFocus(bool forward, bool wrap = true);
  void addKeyListener(KeyListener listener);
  /// What Escape (without Ctrl, Alt or Shift) does when no component used it: a listener that
  /// runs the action (on the input thread) and uses the key.
  void onEscape(std::function<void()> action);

  /// Takes it off its window system; nothing when it is not shown. Any thread.
  void close();
  bool isShown() const;
  /// The window system showing it, or none.
  WindowSystem* system() const;
  /// Waits until the window is not shown, or until the time has passed; true when closed.
  bool waitUntilClosed(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

  /// A key for this window: the focused component first, then the listeners, then the focus
  /// keys (Tab, Shift-Tab and the arrows). Input thread.
  virtual bool handleKey(const Key& key);

 private:
  friend class WindowSystem;
  friend class Panel;
  struct Look {
    std::string title;
    Placement placement;
    Point position;
    std::optional<Size> size;
    bool decorated;
    bool modal;
    std::optional<Theme> theme;
  };
  Look look() const;
  void setSystem(WindowSystem* system);
  /// Called under the tree lock when the content moved elsewhere.
  void dropContentLocked(Component& c);
  std::vector<std::shared_ptr<Component>> focusChain() const;

  mutable std::mutex mutex_;  // guards everything below but content_
  mutable std::condition_variable shownChanged_;
  Look look_;
  std::weak_ptr<Component> focus_;
  std::weak_ptr<Component> parked_;   // lost the focus by being disabled
  std::weak_ptr<Component> stopGap_;  // took the focus from parked_ until it is enabled
  std::vector<KeyListener> listeners_;
  WindowSystem* system_ = nullptr;
  std::shared_ptr<Component> content_;  // guarded by Component::treeMutex()
};

}  // namespace quorvel::tui
