/*
 * Holds what components have in common: size, enabled state, links upwards and the change counter.
 * A setter alters its field under the component's own mutex, lets go, then calls invalidate, which
 * moves the process-wide counter. The upward links are read under the separate tree mutex.
 */
#include "tui/toolkit/Component.h"

#include <atomic>

#include "tui/toolkit/Panel.h"
#include "tui/toolkit/Window.h"

namespace quorvel::tui {
namespace {
std::atomic<std::uint64_t> changes{1};
}

std::uint64_t Component::changeCount() { return changes.load(std::memory_order_acquire); }
void Component::noteChange() { changes.fetch_add(1, std::memory_order_acq_rel); }

std::mutex& Component::treeMutex() {
  static std::mutex m;
  return m;
}

Size Component::preferredSize() const {
  {
    std::lock_guard lock(mutex_);
    if (preferred_) return *preferred_;
  }
  // Called after the lock is released, since subclasses such as CheckBox take mutex_ again in
  // their naturalSize.
  return naturalSize();
}

void Component::setPreferredSize(std::optional<Size> size) {
  {
    std::lock_guard lock(mutex_);
    preferred_ = size;
  }
  invalidate();
}

bool Component::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void Component::setEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  invalidate();
}

std::shared_ptr<Panel> Component::parent() const {
  std::lock_guard lock(treeMutex());
  if (!parent_) return nullptr;
  // Goes through the weak pointer, so a parent already being destroyed yields null.
  return std::static_pointer_cast<Panel>(parent_->weak_from_this().lock());
}

std::shared_ptr<Window> Component::window() const {
  std::lock_guard lock(treeMutex());
  const Component* c = this;
  while (c->parent_) c = c->parent_;
  // Only the topmost component is asked, as a window sets the owner on its content alone.
  if (!c->owner_) return nullptr;
  return c->owner_->weak_from_this().lock();
}

bool Component::isShown() const {
  auto w = window();
  return w && w->isShown();
}

bool Component::handleKey(const Key&) { return false; }

std::optional<Point> Component::cursorPosition() const { return Point{0, 0}; }

void Component::collectFocusable(std::vector<std::shared_ptr<Component>>& out) {
  if (focusable()) out.push_back(shared_from_this());
}

void Component::render(Canvas& canvas, const DrawContext& context) {
  // Recorded even when the area is empty, so a component squeezed out of view does not keep its
  // old position.
  screenArea_ = canvas.screenArea();
  if (canvas.size().empty()) return;
  draw(canvas, context);
}

}  // namespace quorvel::tui
