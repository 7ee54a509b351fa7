/*
 * Holds a window's looks, content and focus, and passes keys first to the focused component, then
 * to the listeners, then to focus movement. Two locks divide the state: the component tree lock
 * guards the content and its owner pointer, mutex_ the rest. Setters that affect drawing report
 * the change after releasing their lock. Being shown means having a window system, so setSystem()
 * both marks the window as shown or closed and wakes the threads waiting for it.
 */
#include "tui/toolkit/Window.h"

#include <algorithm>

#include "tui/toolkit/Panel.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel::tui {

Window::Window(std::string title)
    : look_{std::move(title), Placement::Cascade, {}, std::nullopt, true, false, std::nullopt} {}

Window::~Window() {
  std::lock_guard lock(Component::treeMutex());
  // The content is shared and may outlive the window, so its plain back pointer must be cleared.
  if (content_) content_->owner_ = nullptr;
}

// Copies all the looks under one lock, so that a drawing pass works from one consistent state.
Window::Look Window::look() const {
  std::lock_guard lock(mutex_);
  return look_;
}

std::string Window::title() const { return look().title; }

void Window::setTitle(std::string title) {
  {
    std::lock_guard lock(mutex_);
    look_.title = std::move(title);
  }
  Component::noteChange();
}

void Window::setContent(std::shared_ptr<Component> content) {
  {
    std::lock_guard lock(Component::treeMutex());
    if (content) Panel::detachLocked(*content);
    // The old owner pointer is cleared before the new one is set, so setting the same component
    // again still leaves it owned by this window.
    if (content_) content_->owner_ = nullptr;
    content_ = std::move(content);
    if (content_) content_->owner_ = this;
  }
  Component::noteChange();
}

void Window::dropContentLocked(Component& c) {
  if (content_.get() == &c) content_.reset();
}

std::shared_ptr<Component> Window::content() const {
  std::lock_guard lock(Component::treeMutex());
  return content_;
}

Placement Window::placement() const { return look().placement; }

void Window::setPlacement(Placement placement) {
  {
    std::lock_guard lock(mutex_);
    look_.placement = placement;
  }
  Component::noteChange();
}

void Window::setPosition(Point position) {
  {
    std::lock_guard lock(mutex_);
    look_.position = position;
    look_.placement = Placement::Fixed;
  }
  Component::noteChange();
}

void Window::setSize(std::optional<Size> size) {
  {
    std::lock_guard lock(mutex_);
    look_.size = size;
  }
  Component::noteChange();
}

void Window::setDecorated(bool decorated) {
  {
    std::lock_guard lock(mutex_);
    look_.decorated = decorated;
  }
  Component::noteChange();
}

void Window::setModal(bool modal) {
  std::lock_guard lock(mutex_);
  // Modality matters when windows are added to the stack. Changing it on a shown window neither
  // moves that window nor needs a redraw.
  look_.modal = modal;
}

bool Window::modal() const { return look().modal; }

void Window::setTheme(std::optional<Theme> theme) {
  {
    std::lock_guard lock(mutex_);
    look_.theme = std::move(theme);
  }
  Component::noteChange();
}

std::vector<std::shared_ptr<Component>> Window::focusChain() const {
  std::vector<std::shared_ptr<Component>> chain;
  if (auto c = content()) c->collectFocusable(chain);
  return chain;
}

void Window::setFocus(const std::shared_ptr<Component>& component) {
  {
    std::lock_guard lock(mutex_);
    focus_ = component;
    // An explicit choice of focus cancels the pending return to a disabled component.
    parked_.reset();
    stopGap_.reset();
  }
  Component::noteChange();
}

// Also repairs the focus: a component that can no longer hold it is replaced by the first in the
// chain, and the choice is stored.
std::shared_ptr<Component> Window::focused() {
  // The replacement is worked out outside the lock (the focus chain walks the component
  // tree), so it is written back only if nobody moved the focus meanwhile; otherwise the
  // newer choice is looked at again.
  for (;;) {
    std::shared_ptr<Component> current, parked, stopGap;
    {
      std::lock_guard lock(mutex_);
      current = focus_.lock();
      parked = parked_.lock();
      stopGap = stopGap_.lock();
    }
    // Call this only with mutex_ held; it compares the live pointers with the copies taken above.
    auto unchanged = [&] {
      return focus_.lock() == current && parked_.lock() == parked && stopGap_.lock() == stopGap;
    };
    // A component that lost the focus by being disabled gets it back once enabled, unless the
    // focus was moved meanwhile.
    if (parked && parked->focusable() && parked->window().get() == this && current == stopGap) {
      std::lock_guard lock(mutex_);
      if (!unchanged()) continue;
      focus_ = parked;
      parked_.reset();
      stopGap_.reset();
      return parked;
    }
    if (current && current->focusable() && current->window().get() == this) return current;
    bool disabled = current && !current->enabled() && current->window().get() == this;
    auto chain = focusChain();
    std::shared_ptr<Component> first = chain.empty() ? nullptr : chain.front();
    std::lock_guard lock(mutex_);
    if (!unchanged()) continue;
    focus_ = first;
    // If A is disabled and B is first in the chain, B gets the focus, A is parked and B is the
    // stop-gap. Once A is enabled, and B still has the focus, the next call gives it back to A.
    if (disabled) {
      parked_ = current;
      stopGap_ = first;
    } else if (current != stopGap) {
      parked_.reset();
      stopGap_.reset();
    }
    return first;
  }
}

bool Window::moveFocus(bool forward, bool wrap) {
  auto chain = focusChain();
  if (chain.empty()) return false;
  auto current = focused();
  auto it = std::find(chain.begin(), chain.end(), current);
  // A focused component that is not in the chain counts as index 0.
  auto index = it == chain.end() ? 0 : static_cast<long>(it - chain.begin());
  long n = static_cast<long>(chain.size());
  long next = index + (forward ? 1 : -1);
  if (next < 0 || next >= n) {
    if (!wrap) return false;
    // Of three components, forward from index 2 gives (3 + 3) % 3 = 0, and backward from 0 gives
    // (-1 + 3) % 3 = 2.
    next = (next + n) % n;
  }
  // With a single focusable component, wrapping ends where it began, and the key counts as unused.
  if (chain[static_cast<std::size_t>(next)] == current) return false;
  setFocus(chain[static_cast<std::size_t>(next)]);
  return true;
}

void Window::addKeyListener(KeyListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void Window::onEscape(std::function<void()> action) {
  addKeyListener([action = std::move(action)](const Key& key) {
    if (!key.is(KeyKind::Escape) || !key.plain()) return false;
    action();
    return true;
  });
}

void Window::setSystem(WindowSystem* system) {
  {
    std::lock_guard lock(mutex_);
    system_ = system;
  }
  shownChanged_.notify_all();
}

WindowSystem* Window::system() const {
  std::lock_guard lock(mutex_);
  return system_;
}

void Window::close() {
  // system() has released mutex_ by the time removeWindow() runs; that call comes back into
  // setSystem(), which locks it again.
  if (WindowSystem* s = system()) s->removeWindow(*this);
}

bool Window::isShown() const { return system() != nullptr; }

bool Window::waitUntilClosed(std::optional<std::chrono::milliseconds> limit) const {
  std::unique_lock lock(mutex_);
  // A window that was never shown counts as closed, so waiting for it returns at once.
  auto closed = [&] { return system_ == nullptr; };
  if (!limit) {
    shownChanged_.wait(lock, closed);
    return true;
  }
  return shownChanged_.wait_for(lock, *limit, closed);
}

bool Window::handleKey(const Key& key) {
  if (auto f = focused(); f && f->handleKey(key)) return true;
  std::vector<KeyListener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Listeners run from a copy without the lock, so one may close the window or add another
    // listener, which first sees the next key.
    listeners = listeners_;
  }
  for (auto& l : listeners) {
    if (l(key)) return true;
  }
  const Modifiers& m = key.modifiers;
  if (key.kind == KeyKind::Tab && !m.ctrl && !m.alt) return moveFocus(!m.shift);
  if (!key.plain()) return false;
  switch (key.kind) {
    case KeyKind::Down:
    case KeyKind::Right:
      // Arrows stop at either end of the chain, while Tab wraps around.
      return moveFocus(true, false);
    case KeyKind::Up:
    case KeyKind::Left:
      return moveFocus(false, false);
    default:
      return false;
  }
}

}  // namespace quorvel::tui
