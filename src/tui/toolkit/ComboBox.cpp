/*
 * Shows one chosen item of a list and lets the user change it in a modal popup. A key press calls
 * openPopup, which builds a window holding an ActionList; picking an entry there comes back
 * through setSelectedIndex, the one place that calls the listener. Items and selection share the
 * component's mutex, which is released before any callback.
 */
#include "tui/toolkit/ComboBox.h"

#include <algorithm>

#include "tui/toolkit/ActionList.h"
#include "tui/toolkit/TextWidth.h"
#include "tui/toolkit/Window.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel::tui {

ComboBox::ComboBox(std::vector<std::string> items) : items_(std::move(items)) {
  if (!items_.empty()) selected_ = 0;
}

void ComboBox::addItem(std::string item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    // The first item added to an empty box becomes the selection without a call to the listener.
    if (selected_ < 0) selected_ = 0;
  }
  invalidate();
}

std::vector<std::string> ComboBox::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int ComboBox::selectedIndex() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

void ComboBox::setSelectedIndex(int index) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    // An index out of range or already selected is ignored: no redraw, no listener call.
    if (index < 0 || index >= static_cast<int>(items_.size()) || index == selected_) return;
    selected_ = index;
    listener = listener_;
  }
  invalidate();
  if (listener) listener(index);
}

std::optional<std::string> ComboBox::selectedItem() const {
  std::lock_guard lock(mutex_);
  if (selected_ < 0) return std::nullopt;
  return items_[static_cast<std::size_t>(selected_)];
}

bool ComboBox::select(const std::string& item) {
  int index;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return false;
    index = static_cast<int>(it - items_.begin());
  }
  // Called outside the block above because it takes the same mutex, which is not recursive.
  setSelectedIndex(index);
  return true;
}

void ComboBox::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

Size ComboBox::naturalSize() const {
  int w = 1;
  for (auto& i : items()) w = std::max(w, TextWidth::columns(i));
  // The two extra columns hold the arrow and a gap before it; draw cuts the text to the same w - 2
  // columns.
  return {w + 2, 1};
}

void ComboBox::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  Style style = !enabled() ? t.disabled : isFocused(context) ? t.inputFocused : t.input;
  int w = canvas.size().columns;
  canvas.fill(style);
  canvas.write(0, 0, TextWidth::fit(selectedItem().value_or(""), std::max(0, w - 2)), style);
  canvas.put(w - 1, 0, U'▼', style);
}

bool ComboBox::handleKey(const Key& key) {
  if (!enabled() || !key.plain()) return false;
  if (key.kind == KeyKind::Enter || (key.kind == KeyKind::Character && key.character == U' ')) {
    openPopup();
    return true;
  }
  return false;
}

void ComboBox::openPopup() {
  auto window = this->window();
  WindowSystem* system = window ? window->system() : nullptr;
  if (!system) return;
  Rect at;
  {
    // The area is written while drawing under this lock. The guard ends with the block, before the
    // popup is built and added.
    auto guard = system->lock();
    at = screenArea();
  }
  // A copy: items added while the popup is open do not appear in it.
  auto items = this->items();
  auto popup = std::make_shared<Window>();
  auto list = std::make_shared<ActionList>();
  // The popup owns the list and the list owns these actions, so a shared pointer to the popup in
  // them would form a cycle and never be freed. The weak pointer to the combo box lets it go away
  // while the popup is open.
  std::weak_ptr<Window> weakPopup = popup;
  std::weak_ptr<Component> weakSelf = weak_from_this();
  for (std::size_t i = 0; i < items.size(); ++i) {
    list->addItem(items[i], [weakPopup, weakSelf, i] {
      if (auto self = std::static_pointer_cast<ComboBox>(weakSelf.lock())) {
        self->setSelectedIndex(static_cast<int>(i));
      }
      if (auto p = weakPopup.lock()) p->close();
    });
  }
  list->setSelectedIndex(selectedIndex());
  // Between 1 and 10 rows: no items still give 1, and 25 items give 10.
  int rows = std::min<int>(static_cast<int>(std::max<std::size_t>(items.size(), 1)), 10);
  list->setPreferredSize(Size{std::max(at.columns, naturalSize().columns), rows});
  popup->setContent(list);
  popup->setModal(true);
  popup->setPosition({at.x - 1, at.y + 1});
  popup->addKeyListener([weakPopup](const Key& key) {
    if (key.kind != KeyKind::Escape) return false;
    if (auto p = weakPopup.lock()) p->close();
    return true;
  });
  system->addWindow(popup);
}

}  // namespace quorvel::tui
