/*
 * Keeps a text with optional style and wrap width, and splits it into lines the same way for
 * measuring and for drawing. Setters change the fields under the mutex and then invalidate;
 * readers copy the fields under it and work on the copies.
 */
#include "tui/toolkit/Label.h"

#include <algorithm>
#include <sstream>

#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {
namespace {

// Always gives at least one line: an empty text gives one empty line, and "a\n" gives "a" and an
// empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

Label::Label(std::string text) : text_(std::move(text)) {}

std::string Label::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void Label::setText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (text_ == text) return;
    text_ = std::move(text);
  }
  // Called after the mutex is released, so nothing it does runs under this label's lock.
  invalidate();
}

void Label::setStyle(std::optional<Style> style) {
  {
    std::lock_guard lock(mutex_);
    style_ = style;
  }
  invalidate();
}

std::optional<Style> Label::style() const {
  std::lock_guard lock(mutex_);
  return style_;
}

void Label::setWrapColumns(int columns) {
  {
    std::lock_guard lock(mutex_);
    wrapColumns_ = std::max(0, columns);
  }
  invalidate();
}

std::vector<std::string> Label::shownLines(const std::string& text, int columns) {
  if (columns <= 0) return lines(text);
  std::vector<std::string> out;
  for (auto& line : lines(text))
    for (auto& part : TextWidth::wrap(line, columns)) out.push_back(part);
  // Keeps at least one line even if wrapping yields nothing.
  if (out.empty()) out.emplace_back();
  return out;
}

Size Label::naturalSize() const {
  std::string text;
  int wrap;
  {
    std::lock_guard lock(mutex_);
    text = text_;
    wrap = wrapColumns_;
  }
  // When wrapping, the width is the full wrap setting even if every line is shorter.
  if (wrap > 0) return {wrap, static_cast<int>(shownLines(text, wrap).size())};
  Size s{0, 0};
  for (auto& line : lines(text)) {
    s.columns = std::max(s.columns, TextWidth::columns(line));
    ++s.rows;
  }
  return s;
}

void Label::draw(Canvas& canvas, const DrawContext& context) {
  std::string text;
  std::optional<Style> own;
  int wrap;
  {
    std::lock_guard lock(mutex_);
    text = text_;
    own = style_;
    wrap = wrapColumns_;
  }
  Style style = own ? *own : context.theme.window;
  if (own) canvas.fill(style);
  int y = 0;
  // A wrap of 40 on a canvas 30 wide becomes 30. The minimum of 1 matters because 0 would switch
  // wrapping off in shownLines().
  if (wrap > 0) wrap = std::max(1, std::min(wrap, canvas.size().columns));
  for (auto& line : shownLines(text, wrap)) canvas.write(0, y++, line, style);
}

}  // namespace quorvel::tui
