/*
 * Edits one line of text held as UTF-32 characters, so that the caret and scroll positions count
 * characters, not bytes. A key builds a changed copy of the text, and tryEdit() stores it with the
 * new caret only if the filter agrees. Drawing then moves the scroll position until the caret is
 * in view. Text, caret, scroll and the last drawn width share mutex_, which is released before
 * invalidate() is called.
 */
#include "tui/toolkit/TextBox.h"

#include "tui/toolkit/TextWidth.h"
#include "util/Text.h"

namespace quorvel::tui {

TextBox::TextBox(int columns, std::string text) : columns_(std::max(1, columns)), width_(columns_) {
  setText(text);
}

std::string TextBox::text() const {
  std::lock_guard lock(mutex_);
  return Text::encode(text_);
}

void TextBox::setText(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    text_.clear();
    for (char32_t c : Text::decode(text)) {
      // Line breaks are dropped, not turned into blanks: "a\nb" becomes "ab".
      if (c != U'\n' && c != U'\r') text_ += c;
    }
    caret_ = text_.size();
    scroll_ = 0;
  }
  invalidate();
}

void TextBox::setMask(std::optional<char32_t> mask) {
  {
    std::lock_guard lock(mutex_);
    mask_ = mask;
  }
  invalidate();
}

void TextBox::setInputFilter(InputFilter filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

TextBox::InputFilter TextBox::digits(int count) {
  // An empty text passes, so the box can be cleared. With a count of 2, "42" passes while "423"
  // and "4a" do not.
  return [count](const std::string& text) {
    if (static_cast<int>(text.size()) > count) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
}

Size TextBox::naturalSize() const { return {columns_, 1}; }

bool TextBox::tryEdit(std::u32string text, std::size_t caret) {
  // The filter runs with mutex_ held, so it must not call back into this box, for example text().
  if (filter_ && !filter_(Text::encode(text))) return false;
  text_ = std::move(text);
  caret_ = caret;
  return true;
}

bool TextBox::handleKey(const Key& key) {
  if (!enabled()) return false;
  {
    std::lock_guard lock(mutex_);
    if (key.typed()) {
      // Control characters are used up here without an edit, so they go no further.
      if (Text::isControl(key.character)) return true;
      std::u32string next = text_;
      next.insert(caret_, 1, key.character);
      tryEdit(std::move(next), caret_ + 1);
    } else if (!key.plain()) {
      return false;
    } else if (key.kind == KeyKind::Backspace) {
      if (caret_ > 0) {
        std::u32string next = text_;
        next.erase(caret_ - 1, 1);
        tryEdit(std::move(next), caret_ - 1);
      }
    } else if (key.kind == KeyKind::Delete) {
      if (caret_ < text_.size()) {
        std::u32string next = text_;
        next.erase(caret_, 1);
        tryEdit(std::move(next), caret_);
      }
    } else if (key.kind == KeyKind::Left) {
      if (caret_ > 0) --caret_;
    } else if (key.kind == KeyKind::Right) {
      if (caret_ < text_.size()) ++caret_;
    } else if (key.kind == KeyKind::Home) {
      caret_ = 0;
    } else if (key.kind == KeyKind::End) {
      caret_ = text_.size();
    } else {
      return false;
    }
  }
  invalidate();
  return true;
}

int TextBox::caretColumnLocked() const {
  int x = 0;
  // Characters count by display width, so a double-width one moves the caret two columns.
  for (std::size_t i = scroll_; i < caret_ && i < text_.size(); ++i) {
    x += mask_ ? TextWidth::columns(*mask_) : TextWidth::columns(Text::encode(text_[i]));
  }
  return x;
}

void TextBox::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  Style style = !enabled() ? t.disabled : isFocused(context) ? t.inputFocused : t.input;
  std::u32string shown;
  {
    std::lock_guard lock(mutex_);
    width_ = canvas.size().columns;
    // With width 10, scroll 0 and the caret after 10 narrow characters, the column is 10, so
    // scrolling goes to 1 and the caret lands in column 9.
    if (caret_ < scroll_) scroll_ = caret_;
    while (scroll_ < caret_ && caretColumnLocked() >= width_) ++scroll_;
    shown = text_.substr(std::min(scroll_, text_.size()));
    if (mask_) shown.assign(shown.size(), *mask_);
  }
  canvas.fill(style);
  canvas.write(0, 0, Text::encode(shown), style);
}

std::optional<Point> TextBox::cursorPosition() const {
  std::lock_guard lock(mutex_);
  return Point{std::min(caretColumnLocked(), std::max(0, width_ - 1)), 0};
}

}  // namespace quorvel::tui
