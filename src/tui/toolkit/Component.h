#pragma once
// Base of everything drawn inside a window. A component keeps its state under its own lock,
// so any thread may change it; each change calls invalidate() and the next redraw shows it.
// It belongs to at most one container at a time. Drawing and the position links are the
// window system's, under its lock; keys arrive on the input thread.
//
// A custom component overrides naturalSize() and draw(), and for input focusable(),
// handleKey() and cursorPosition(). It must not call the window system while holding its
// own lock, and it calls callbacks (actions, listeners) after letting go of it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tui/toolkit/Canvas.h"
#include "tui/toolkit/Key.h"
#include "tui/toolkit/Theme.h"

namespace quorvel::tui {

class Component;
class Panel;
class Window;

/// What a component needs to know while it draws.
struct DrawContext {
  const Theme& theme;
  const Component* focus = nullptr;  // the focused component of the active window
};

class Component : public std::enable_shared_from_this<Component> {
 public:
  Component() = default;
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  /// The size layouts give it: the one set with setPreferredSize, else its natural size.
  Size preferredSize() const;
  void setPreferredSize(std::optional<Size> size);
  bool enabled() const;
  void setEnabled(bool enabled);
  /// Whether the focus can move here.
  virtual bool focusable() const { return false; }

  /// The panel that holds it, or none.
  std::shared_ptr<Panel> parent() const;
  /// The window it is in (through its panels), or none.
  std::shared_ptr<Window> window() const;
  /// Whether its window is on a window system.
  bool isShown() const;
  /// Asks for a redraw.
  void invalidate() { noteChange(); }

  /// Draws on its whole area. Called under the GUI lock.
  virtual void draw(Canvas& canvas, const DrawContext& context) = 0;
  /// A key given to it while it has the focus; true when it used the key. Input thread.
  virtual bool handleKey(const Key& key);
  /// The visible cursor while it has the focus, relative to its area; none hides it.
  virtual std::optional<Point> cursorPosition() const;
  /// Appends what can take the focus, itself or its descendants, in Tab order.
  virtual void collectFocusable(std::vector<std::shared_ptr<Component>>& out);

  /// Records the area and draws; containers call this for their children.
  void render(Canvas& canvas, const DrawContext& context);
  /// Where it was drawn last, on the screen (read under the GUI lock).
  Rect screenArea() const { return screenArea_; }

  /// Counts every change anywhere; the window system redraws when it moved.
  static std::uint64_t changeCount();
  static void noteChange();

 protected:
  virtual Size naturalSize() const = 0;
  bool isFocused(const DrawContext& context) const { return context.focus == this; }
  /// The lock of the process-wide container tree (parent and child links).
  static std::mutex& treeMutex();

  mutable std::mutex mutex_;  // guards this component's state, including a subclass's

 private:
  friend class Panel;
  friend class Window;

  Panel* parent_ = nullptr;        // guarded by treeMutex()
  Window* owner_ = nullptr;        // guarded by treeMutex(): set on a window's content
  std::optional<Size> preferred_;  // guarded by mutex_
  bool enabled_ = true;            // guarded by mutex_
  Rect screenArea_;                // written while drawing, under the GUI lock
};

}  // namespace quorvel::tui
