/*
 * Keeps a list of lines with one selected index and the first shown line, all under mutex_. Keys
 * pass through handleKey to moveTo, which clamps the selection; the following draw scrolls top_ to
 * it and stores the row count that Page Up and Page Down work with. Actions and render functions
 * are called on copies after the mutex is released. selected_ is -1 exactly while the list is
 * empty, so a test of its sign is enough before indexing items_.
 */
#include "tui/toolkit/ActionList.h"

#include <algorithm>

#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {

void ActionList::addItem(Item item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (selected_ < 0) selected_ = 0;
  }
  invalidate();
}

void ActionList::removeItem(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<long>(index));
    int n = static_cast<int>(items_.size());
    // Removing from three lines with index 2 selected gives n = 2 and selection 1; removing the
    // only line gives -1. top_ may now be too large, which the next draw corrects.
    if (selected_ >= n) selected_ = n - 1;
  }
  invalidate();
}

void ActionList::clear() {
  {
    std::lock_guard lock(mutex_);
    items_.clear();
    selected_ = -1;
    top_ = 0;
  }
  invalidate();
}

std::size_t ActionList::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<std::string> ActionList::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& i : items_) out.push_back(i.text);
  return out;
}

int ActionList::selectedIndex() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

void ActionList::setSelectedIndex(int index) { moveTo(index); }

std::optional<std::string> ActionList::selectedText() const {
  std::lock_guard lock(mutex_);
  if (selected_ < 0) return std::nullopt;
  return items_[static_cast<std::size_t>(selected_)].text;
}

void ActionList::activate() {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (selected_ < 0) return;
    // Copied so that it runs without the mutex: the action may change this list, even remove its
    // own line, while it runs.
    action = items_[static_cast<std::size_t>(selected_)].action;
  }
  if (action) action();
}

bool ActionList::moveTo(int index) {
  {
    std::lock_guard lock(mutex_);
    int n = static_cast<int>(items_.size());
    if (n == 0) return false;
    // Callers may pass an index out of range: with 5 lines, 12 becomes 4 and -1 becomes 0.
    index = std::clamp(index, 0, n - 1);
    if (index == selected_) return false;
    selected_ = index;
  }
  invalidate();
  return true;
}

Size ActionList::naturalSize() const {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    items = items_;
  }
  int w = 1;
  for (auto& i : items) w = std::max(w, TextWidth::columns(i.render ? i.render() : i.text));
  return {w, std::max<int>(1, static_cast<int>(items.size()))};
}

void ActionList::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  int rows = canvas.size().rows;
  std::vector<Item> shown;
  int selected, top;
  {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    // Scrolls just far enough to show the selection: with 10 rows, top_ 0 and selection 12, top_
    // becomes 3.
    if (selected_ >= 0) {
      if (selected_ < top_) top_ = selected_;
      if (selected_ >= top_ + rows) top_ = selected_ - rows + 1;
    }
    // Pulls the view back after lines were removed, so no rows stay empty at the bottom while
    // lines are hidden above.
    top_ = std::clamp(top_, 0, std::max(0, static_cast<int>(items_.size()) - rows));
    top = top_;
    selected = selected_;
    for (int i = top; i < top + rows && i < static_cast<int>(items_.size()); ++i) {
      shown.push_back(items_[static_cast<std::size_t>(i)]);
    }
  }
  Style plain = enabled() ? t.window : t.disabled;
  canvas.fill(plain);
  for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
    const Item& item = shown[static_cast<std::size_t>(row)];
    std::string text = item.render ? item.render() : item.text;
    bool isSelected = top + row == selected;
    Style style = !isSelected ? plain : isFocused(context) ? t.selectedFocused : t.selected;
    canvas.write(0, row, TextWidth::pad(text, canvas.size().columns), style);
  }
}

bool ActionList::handleKey(const Key& key) {
  if (!enabled()) return false;
  int selected, page, n;
  {
    std::lock_guard lock(mutex_);
    selected = selected_;
    // One row less than shown, so a line of the old page stays in view; at least 1, so the key
    // still moves in a one-row list.
    page = std::max(1, rows_ - 1);
    n = static_cast<int>(items_.size());
  }
  if (!key.plain()) return false;
  switch (key.kind) {
    // The arrows stay in the list, also at its ends; Tab leaves it.
    case KeyKind::Up:
      moveTo(selected - 1);
      return true;
    case KeyKind::Down:
      moveTo(selected + 1);
      return true;
    case KeyKind::PageUp:
      moveTo(selected - page);
      return true;
    case KeyKind::PageDown:
      moveTo(selected + page);
      return true;
    case KeyKind::Home:
      moveTo(0);
      return true;
    case KeyKind::End:
      moveTo(n - 1);
      return true;
    case KeyKind::Enter:
      activate();
      return true;
    default:
      return false;
  }
}

std::optional<Point> ActionList::cursorPosition() const {
  std::lock_guard lock(mutex_);
  // The difference is negative for an empty list, or when the selection moved above the view since
  // the last drawing; both give row 0.
  return Point{0, std::max(0, selected_ - top_)};
}

}  // namespace quorvel::tui
