/*
 * Keeps the windows in a stack whose last entry is active, draws them from the bottom up into a
 * cell buffer and hands keys to the active one. guiLock_ guards the stack and the drawing state,
 * while inputLock_ marks the thread that is processing keys. The input loop alternates update()
 * and processPendingKeys(). A window can also be waited for: the input thread then runs that loop
 * itself, and other threads sleep until the window is closed.
 */
#include "tui/toolkit/WindowSystem.h"

#include <algorithm>

#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {
namespace {

/// Releases every level of a GUI lock this thread holds for the scope, then takes it back.
class Unlocked {
 public:
  explicit Unlocked(GuiLock& lock) : lock_(lock), depth_(lock.releaseAll()) {}
  // The destructor takes back the same number of levels even when the scope is left by an
  // exception.
  ~Unlocked() { lock_.reacquire(depth_); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  GuiLock& lock_;
  int depth_;
};

// Bounds one call, so a long burst of keys cannot keep the caller from redrawing.
constexpr std::size_t maxKeysPerCall = 256;

}  // namespace

WindowSystem::WindowSystem(std::unique_ptr<Terminal> terminal, Theme theme)
    : terminal_(std::move(terminal)), theme_(std::move(theme)) {}

WindowSystem::~WindowSystem() {
  std::vector<std::shared_ptr<Window>> left;
  {
    std::lock_guard guard(guiLock_);
    left.swap(stack_);
  }
  // Windows still open are told they are no longer shown, which wakes threads waiting for them.
  for (auto& w : left) w->setSystem(nullptr);
}

void WindowSystem::setBackground(std::shared_ptr<Component> background) {
  std::lock_guard guard(guiLock_);
  background_ = std::move(background);
  Component::noteChange();
}

void WindowSystem::setReservedRows(int top, int bottom) {
  std::lock_guard guard(guiLock_);
  reservedTop_ = std::max(0, top);
  reservedBottom_ = std::max(0, bottom);
  Component::noteChange();
}

void WindowSystem::addWindow(const std::shared_ptr<Window>& window) {
  if (!window) return;
  {
    std::lock_guard guard(guiLock_);
    WindowSystem* other = window->system();
    if (other && other != this) return;
    // Adding a window that is already shown moves it instead of listing it twice.
    stack_.erase(std::remove(stack_.begin(), stack_.end(), window), stack_.end());
    auto at = stack_.end();
    // With the stack A, M and M modal, a plain window B goes in between: A, B, M. M stays active;
    // a new modal window would go on top.
    if (!window->modal()) {
      while (at != stack_.begin() && (*(at - 1))->modal()) --at;
    }
    stack_.insert(at, window);
    window->setSystem(this);
  }
  Component::noteChange();
}

void WindowSystem::addWindowAndWait(const std::shared_ptr<Window>& window) {
  if (!window) return;
  addWindow(window);
  if (inputLock_.heldByCurrentThread()) {
    // This thread hands the keys to the windows: nobody else will until it returns.
    try {
      // The nested processPendingKeys() takes inputLock_ again on this same thread, which works
      // only because the lock can be re-entered by its holder.
      while (window->isShown()) {
        update();
        if (processPendingKeys() == 0) {
          // When no key is pending, the GUI lock is released for up to 15 ms so that other threads
          // can reach the windows. Closing the window ends the wait early.
          Unlocked unlocked(guiLock_);
          window->waitUntilClosed(std::chrono::milliseconds(15));
        }
      }
    } catch (...) {
      removeWindow(*window);  // a failed key leaves no orphaned window behind
      throw;
    }
    return;
  }
  // If this thread kept the GUI lock while asleep, the input thread could neither draw the window
  // nor remove it, and the wait would never end.
  Unlocked unlocked(guiLock_);
  window->waitUntilClosed();
}

void WindowSystem::removeWindow(Window& window) {
  {
    std::lock_guard guard(guiLock_);
    auto it = std::find_if(stack_.begin(), stack_.end(),
                           [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
    if (it == stack_.end()) return;
    stack_.erase(it);
    window.setSystem(nullptr);
  }
  Component::noteChange();
}

std::shared_ptr<Window> WindowSystem::activeWindow() const {
  std::lock_guard guard(guiLock_);
  return stack_.empty() ? nullptr : stack_.back();
}

std::vector<std::shared_ptr<Window>> WindowSystem::windows() const {
  std::lock_guard guard(guiLock_);
  return stack_;
}

void WindowSystem::invalidate() {
  std::lock_guard guard(guiLock_);
  drawnChange_ = 0;
}

Rect WindowSystem::windowArea(const Window& window, const Window::Look& look, Size screen,
                              std::size_t index) {
  if (look.placement == Placement::FullScreen) return Rect({0, 0}, screen);
  // The rows left between the reserved ones, when the screen has any to spare.
  int top = reservedTop_, free = screen.rows - reservedTop_ - reservedBottom_;
  // A 24-row screen with one row reserved at each end leaves 22 rows starting at 1. On a 4-row
  // screen only 2 would be left, so the reservation is ignored.
  if (free < 3) top = 0, free = screen.rows;
  Size size;
  if (look.size) {
    size = *look.size;
  } else {
    auto content = window.content();
    size = content ? content->preferredSize() : Size{};
    if (look.decorated) {
      // Content 10 columns wide with a title of 8 gives max(12, 14) = 14 columns.
      size.columns = std::max(size.columns + 2, TextWidth::columns(look.title) + 6);
      size.rows += 2;
    }
  }
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs bounds in order.
  size.columns = std::clamp(size.columns, 1, std::max(1, screen.columns));
  size.rows = std::clamp(size.rows, 1, std::max(1, free));
  Point at;
  switch (look.placement) {
    case Placement::Centered:
      at = {(screen.columns - size.columns) / 2, top + (free - size.rows) / 2};
      break;
    case Placement::Fixed:
      at = look.position;
      break;
    default: {
      // The steps repeat after eight windows: index 0 opens at (2, 1), index 7 at (16, 8) and
      // index 8 at (2, 1) again.
      int step = static_cast<int>(index % 8);
      at = {2 + 2 * step, 1 + step};
      break;
    }
  }
  // Keep as much of the window on the screen, between the reserved rows, as fits.
  at.x = std::max(0, std::min(at.x, screen.columns - size.columns));
  at.y = std::max(top, std::min(at.y, top + free - size.rows));
  return Rect(at, size);
}

void WindowSystem::drawLocked(Size screen) {
  if (buffer_.size() != screen) buffer_.resize(screen, theme_.background);
  buffer_.clear(theme_.background);
  Canvas whole(buffer_, Rect({0, 0}, screen));
  if (background_) background_->render(whole, DrawContext{theme_, nullptr});

  std::optional<Point> cursor;
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    Window& w = *stack_[i];
    bool active = i + 1 == stack_.size();
    Window::Look look = w.look();
    const Theme& theme = look.theme ? *look.theme : theme_;
    // Only the active window passes on a focus, so windows below it never place the cursor.
    std::shared_ptr<Component> focus = active ? w.focused() : nullptr;
    Rect area = windowArea(w, look, screen, i);
    Canvas canvas = whole.sub(area);
    canvas.fill(theme.window);
    Canvas inner = canvas;
    if (look.decorated) {
      canvas.frame(theme.frame, look.title, active ? theme.title : theme.title.withBold(false));
      inner = canvas.sub(Rect(1, 1, area.columns - 2, area.rows - 2));
    }
    if (auto content = w.content()) content->render(inner, DrawContext{theme, focus.get()});
    if (focus) {
      cursor.reset();
      // The component's position is read after its content was rendered. A cursor outside the
      // component or the screen is not shown.
      Rect at = focus->screenArea();
      if (auto p = focus->cursorPosition()) {
        Point abs{at.x + p->x, at.y + p->y};
        if (at.contains(abs) && Rect({0, 0}, screen).contains(abs)) cursor = abs;
      }
    }
  }
  terminal_->draw(buffer_);
  terminal_->setCursor(cursor);
}

bool WindowSystem::update() {
  std::lock_guard guard(guiLock_);
  if (restored_) return false;
  Size screen = terminal_->size();
  // The count is read before drawing, so a change made while drawing differs from the stored count
  // and causes another redraw.
  std::uint64_t change = Component::changeCount();
  if (screen == drawnSize_ && change == drawnChange_) return false;
  drawnSize_ = screen;
  drawnChange_ = change;
  drawLocked(screen);
  return true;
}

std::optional<Key> WindowSystem::readKey() {
  std::lock_guard guard(guiLock_);
  if (restored_) return std::nullopt;
  return terminal_->readKey();
}

bool WindowSystem::handleKey(const Key& key) {
  std::lock_guard input(inputLock_);
  auto window = activeWindow();
  if (!window) return false;
  if (key.is(KeyKind::Click)) {
    // A click gives the focus to what it lands on, as far as that can take it.
    std::shared_ptr<Component> hit;
    {
      std::lock_guard guard(guiLock_);
      for (const auto& c : window->focusChain())
        if (c->screenArea().contains(key.position)) hit = c;
    }
    if (hit) window->setFocus(hit);
  }
  bool used = window->handleKey(key);
  Component::noteChange();
  return used;
}

std::size_t WindowSystem::processPendingKeys() {
  // If another thread is already processing keys, this returns 0 at once instead of waiting, so
  // keys stay in order on one thread.
  std::unique_lock input(inputLock_, std::try_to_lock);
  if (!input.owns_lock()) return 0;
  std::size_t count = 0;
  while (count < maxKeysPerCall) {
    auto key = readKey();
    if (!key) break;
    ++count;
    KeyFilter filter;
    {
      std::lock_guard guard(filterMutex_);
      // The filter is copied so that it runs without filterMutex_ and may itself call
      // setKeyFilter().
      filter = filter_;
    }
    if (filter) {
      // The filter runs with the GUI lock released. A key it uses still counts but never reaches a
      // window.
      Unlocked unlocked(guiLock_);
      if (filter(*key)) continue;
    }
    handleKey(*key);
  }
  return count;
}

void WindowSystem::setKeyFilter(KeyFilter filter) {
  std::lock_guard guard(filterMutex_);
  filter_ = std::move(filter);
}

void WindowSystem::restore() {
  // The flag is set first, so later update() and readKey() calls leave the restored terminal
  // alone.
  restored_ = true;
  terminal_->restore();
}

}  // namespace quorvel::tui
