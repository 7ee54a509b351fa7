/*
 * Turns positions relative to a clipped rectangle into buffer positions and drops what falls
 * outside. Text and single characters are first converted by TextWidth and then go through
 * putShown, which does the clipping; CellBuffer::put checks no bounds itself and relies on that.
 */
#include "tui/toolkit/Canvas.h"

#include "tui/toolkit/TextWidth.h"
#include "util/Text.h"

namespace quorvel::tui {

Canvas::Canvas(CellBuffer& buffer, Rect area)
    : buffer_(&buffer), area_(area.intersect(Rect({0, 0}, buffer.size()))) {
  // Keep the origin where it was asked even when the top left is cut off screen.
  if (area_.empty()) area_ = Rect(area.x, area.y, 0, 0);
}

Canvas Canvas::sub(Rect r) const {
  Canvas c(*this);
  // Cutting to area_ keeps a child from drawing outside its parent, however large a rectangle it
  // asks for.
  c.area_ = Rect(area_.x + r.x, area_.y + r.y, r.columns, r.rows).intersect(area_);
  if (c.area_.empty()) c.area_ = Rect(area_.x + r.x, area_.y + r.y, 0, 0);
  return c;
}

int Canvas::putShown(int x, int y, char32_t shown, Style style) {
  int width = TextWidth::columns(shown);
  // A row outside the area draws nothing, yet the column still advances as if it had.
  if (y < 0 || y >= area_.rows) return x + width;
  int ax = area_.x + x, ay = area_.y + y;
  int right = area_.right();
  for (int i = 0; i < width; ++i) {
    // A half that falls outside the area is never drawn: blank the part that is inside.
    if (ax + i < area_.x || ax + i >= right) {
      // In a 10-column area a double-width character at column 9 leaves a blank there and returns
      // 11, which ends the loop in write.
      for (int j = 0; j < width; ++j) {
        if (ax + j >= area_.x && ax + j < right) buffer_->put(ax + j, ay, U' ', 1, style);
      }
      return x + width;
    }
  }
  buffer_->put(ax, ay, shown, width, style);
  return x + width;
}

int Canvas::put(int x, int y, char32_t c, Style style) {
  std::u32string shown = TextWidth::displayed(Text::encode(c));
  for (char32_t s : shown) x = putShown(x, y, s, style);
  return x;
}

int Canvas::write(int x, int y, std::string_view utf8, Style style) {
  for (char32_t s : TextWidth::displayed(utf8)) {
    // Only the right edge ends the loop; text that starts at a negative column may still reach the
    // area.
    if (x >= area_.columns) break;
    x = putShown(x, y, s, style);
  }
  return x;
}

void Canvas::fill(Style style, char32_t c) {
  fill(Rect(0, 0, area_.columns, area_.rows), style, c);
}

void Canvas::fill(Rect r, Style style, char32_t c) {
  for (int y = r.y; y < r.bottom(); ++y) {
    for (int x = r.x; x < r.right(); ++x) put(x, y, c, style);
  }
}

void Canvas::frame(Style style, std::string_view title, Style titleStyle) {
  int w = area_.columns, h = area_.rows;
  if (w <= 0 || h <= 0) return;
  for (int x = 1; x < w - 1; ++x) {
    putShown(x, 0, U'─', style);
    putShown(x, h - 1, U'─', style);
  }
  for (int y = 1; y < h - 1; ++y) {
    putShown(0, y, U'│', style);
    putShown(w - 1, y, U'│', style);
  }
  putShown(0, 0, U'┌', style);
  putShown(w - 1, 0, U'┐', style);
  putShown(0, h - 1, U'└', style);
  putShown(w - 1, h - 1, U'┘', style);
  // The title gets columns 2 to w - 3, which leaves a piece of line beside each corner: 16 columns
  // when w is 20. A width of 4 or less has no room for it.
  if (!title.empty() && w > 4) {
    sub(Rect(1, 0, w - 2, 1))
        .write(1, 0, TextWidth::fit(std::string(" ") + std::string(title) + " ", w - 4),
               titleStyle);
  }
}

const Cell& Canvas::at(int x, int y) const {
  static const Cell outside;
  if (x < 0 || y < 0 || x >= area_.columns || y >= area_.rows) return outside;
  return buffer_->at(area_.x + x, area_.y + y);
}

}  // namespace quorvel::tui
