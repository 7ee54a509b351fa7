/*
 * Keeps the text as a vector of lines with a cursor and a scroll offset, and handles keys in one
 * of two ways. Editable, edit() changes the lines or moves the cursor and the view then follows
 * it; read-only, scroll() moves the view alone. draw() records the area it was given, which later
 * paging and scrolling rely on. The helpers that edit, scroll or locate the caret expect mutex_ to
 * be held by their caller.
 */
#include "tui/toolkit/TextArea.h"

#include <algorithm>

#include "tui/toolkit/TextWidth.h"
#include "util/Text.h"

namespace quorvel::tui {
namespace {

// Measures the first `end` characters in screen columns, which differ from the character count
// when some are double-width.
int widthOf(const std::u32string& s, std::size_t end) {
  int w = 0;
  for (std::size_t i = 0; i < end && i < s.size(); ++i) w += TextWidth::columns(Text::encode(s[i]));
  return w;
}

}  // namespace

// shown_ starts as the requested size, so paging has a sensible height before the first drawing.
TextArea::TextArea(Size size, std::string text, bool readOnly)
    : size_(size), shown_(size), readOnly_(readOnly) {
  setText(text);
}

std::string TextArea::text() const {
  std::lock_guard lock(mutex_);
  std::u32string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += U'\n';
    out += lines_[i];
  }
  return Text::encode(out);
}

void TextArea::setText(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // Starting with one empty line keeps lines_ from ever being empty, so lines_[row_] is valid
    // even for empty text. "a\n" gives two lines, the second empty.
    lines_.assign(1, {});
    for (char32_t c : Text::decode(text)) {
      if (c == U'\r') continue;
      if (c == U'\n') {
        lines_.emplace_back();
      } else {
        lines_.back() += c;
      }
    }
    row_ = column_ = 0;
    top_ = left_ = 0;
  }
  invalidate();
}

bool TextArea::readOnly() const {
  std::lock_guard lock(mutex_);
  return readOnly_;
}

void TextArea::setReadOnly(bool readOnly) {
  {
    std::lock_guard lock(mutex_);
    readOnly_ = readOnly;
  }
  invalidate();
}

// Read without the lock because size_ does not change after construction.
Size TextArea::naturalSize() const { return size_; }

int TextArea::caretColumnLocked() const { return widthOf(lines_[row_], column_); }

// Moves the view by the least that shows the caret. With 5 rows shown from top_ 0 and the cursor
// on row 7, top_ becomes 3 and rows 3 to 7 are visible. Columns work the same way, in screen
// columns rather than characters.
void TextArea::keepCaretVisibleLocked() {
  // At least 1 each, so an area without rows or columns does not push the offsets past the caret.
  int rows = std::max(1, shown_.rows), columns = std::max(1, shown_.columns);
  int r = static_cast<int>(row_);
  if (r < top_) top_ = r;
  if (r >= top_ + rows) top_ = r - rows + 1;
  int x = caretColumnLocked();
  if (x < left_) left_ = x;
  if (x >= left_ + columns) left_ = x - columns + 1;
}

// Returns whether the key was used; false leaves it to the caller, which is how Up on the first
// line gets out of the box.
bool TextArea::edit(const Key& key) {
  std::u32string& line = lines_[row_];
  // One row less than is shown, so a page move keeps a row of context: 10 visible rows move by 9.
  std::size_t page = static_cast<std::size_t>(std::max(1, shown_.rows - 1));
  if (key.typed()) {
    // Control characters are swallowed: reported as used, but not inserted.
    if (!Text::isControl(key.character)) line.insert(column_++, 1, key.character);
    return true;
  }
  if (!key.plain()) return false;
  switch (key.kind) {
    case KeyKind::Enter: {
      // Copied before the insertion below, which may move the vector's storage and leave `line`
      // dangling.
      std::u32string rest = line.substr(column_);
      line.erase(column_);
      lines_.insert(lines_.begin() + static_cast<long>(row_) + 1, rest);
      ++row_;
      column_ = 0;
      return true;
    }
    case KeyKind::Backspace:
      if (column_ > 0) {
        line.erase(--column_, 1);
      } else if (row_ > 0) {
        // Taken before the lines are joined, so the cursor lands on the seam: "ab" and "cd" become
        // "abcd" with the cursor at 2.
        column_ = lines_[row_ - 1].size();
        lines_[row_ - 1] += line;
        lines_.erase(lines_.begin() + static_cast<long>(row_));
        --row_;
      }
      return true;
    case KeyKind::Delete:
      if (column_ < line.size()) {
        line.erase(column_, 1);
      } else if (row_ + 1 < lines_.size()) {
        line += lines_[row_ + 1];
        lines_.erase(lines_.begin() + static_cast<long>(row_) + 1);
      }
      return true;
    case KeyKind::Left:
      if (column_ > 0) {
        --column_;
      } else if (row_ > 0) {
        --row_;
        column_ = lines_[row_].size();
      }
      return true;
    case KeyKind::Right:
      if (column_ < line.size()) {
        ++column_;
      } else if (row_ + 1 < lines_.size()) {
        ++row_;
        column_ = 0;
      }
      return true;
    case KeyKind::Up:
      if (row_ == 0) return false;
      --row_;
      break;
    case KeyKind::Down:
      if (row_ + 1 >= lines_.size()) return false;
      ++row_;
      break;
    case KeyKind::PageUp:
      // Compared before subtracting because the values are unsigned: row 3 with a page of 9 goes
      // to 0 instead of wrapping round.
      row_ = row_ > page ? row_ - page : 0;
      break;
    case KeyKind::PageDown:
      row_ = std::min(lines_.size() - 1, row_ + page);
      break;
    case KeyKind::Home:
      column_ = 0;
      return true;
    case KeyKind::End:
      column_ = line.size();
      return true;
    default:
      return false;
  }
  // Reached only by the vertical moves. The cursor is pulled back to the end of a shorter line,
  // and the old column is not remembered: from column 10 over a line of 3 it stays at 3.
  column_ = std::min(column_, lines_[row_].size());
  return true;
}

bool TextArea::scroll(const Key& key) {
  if (!key.plain()) return false;
  int rows = std::max(1, shown_.rows);
  // The last top row that still fills the area: 20 lines in 5 rows give 15, and text that fits
  // gives 0.
  int last = std::max(0, static_cast<int>(lines_.size()) - rows);
  int before = top_, beforeLeft = left_;
  switch (key.kind) {
    case KeyKind::Up:
      // Unused at the edge, like Down at the end, so the key can move the focus on; the paging
      // keys count as used even there.
      if (top_ == 0) return false;
      --top_;
      break;
    case KeyKind::Down:
      if (top_ >= last) return false;
      ++top_;
      break;
    case KeyKind::PageUp:
      top_ = std::max(0, top_ - std::max(1, rows - 1));
      return true;
    case KeyKind::PageDown:
      top_ = std::min(last, top_ + std::max(1, rows - 1));
      return true;
    case KeyKind::Home:
      top_ = 0;
      left_ = 0;
      return true;
    case KeyKind::End:
      top_ = last;
      return true;
    case KeyKind::Left:
      left_ = std::max(0, left_ - 1);
      return true;
    case KeyKind::Right:
      ++left_;
      return true;
    default:
      return false;
  }
  return before != top_ || beforeLeft != left_;
}

bool TextArea::handleKey(const Key& key) {
  if (!enabled()) return false;
  bool used;
  {
    std::lock_guard lock(mutex_);
    if (readOnly_) {
      used = scroll(key);
    } else {
      used = edit(key);
      // Follows the cursor only after a used key, since an unused one has moved nothing.
      if (used) keepCaretVisibleLocked();
    }
  }
  if (used) invalidate();
  return used;
}

void TextArea::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  Style style = !enabled() ? t.disabled : isFocused(context) ? t.inputFocused : t.input;
  std::vector<std::string> rows;
  int left;
  {
    std::lock_guard lock(mutex_);
    shown_ = canvas.size();
    // The area may have shrunk since the last key, so the view is adjusted before the rows are
    // picked.
    if (!readOnly_) keepCaretVisibleLocked();
    for (int y = 0; y < shown_.rows && top_ + y < static_cast<int>(lines_.size()); ++y) {
      // The visible rows are copied under the lock and painted after it is released.
      rows.push_back(Text::encode(lines_[static_cast<std::size_t>(top_ + y)]));
    }
    left = left_;
  }
  canvas.fill(style);
  // Writing from column -left scrolls sideways: with left 3 the first three columns fall outside
  // the canvas.
  for (std::size_t y = 0; y < rows.size(); ++y)
    canvas.write(-left, static_cast<int>(y), rows[y], style);
}

std::optional<Point> TextArea::cursorPosition() const {
  std::lock_guard lock(mutex_);
  // Read-only text has no caret to follow, so the position is the top left corner.
  if (readOnly_) return Point{0, 0};
  // Relative to the visible part: caret column 12 with left_ 5 is shown at 7.
  return Point{caretColumnLocked() - left_, static_cast<int>(row_) - top_};
}

}  // namespace quorvel::tui
