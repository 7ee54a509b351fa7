#pragma once
// The one cell writer: every character reaches the screen through it. It draws into a
// clipped rectangle of a cell buffer with coordinates relative to that rectangle, shows text
// as TextWidth says (control characters replaced, wide characters measured) and never splits
// a double-width character at the right edge: a blank takes the last column instead.
// Short-lived; made by the window system for each drawing, under its lock.

#include <string>
#include <string_view>

#include "tui/toolkit/CellBuffer.h"

namespace quorvel::tui {

class Canvas {
 public:
  /// Draws into `area` of the buffer (cut to the buffer).
  Canvas(CellBuffer& buffer, Rect area);
  Size size() const { return {area_.columns, area_.rows}; }
  /// Where this canvas lies on the screen.
  Rect screenArea() const { return area_; }
  /// A canvas for a rectangle relative to this one, cut to it.
  Canvas sub(Rect relative) const;

  /// Writes the text from (x, y); returns the column after the last one it took.
  int write(int x, int y, std::string_view utf8, Style style);
  /// Writes one character (shown as TextWidth says); returns the next column.
  int put(int x, int y, char32_t c, Style style);
  void fill(Style style, char32_t c = U' ');
  void fill(Rect relative, Style style, char32_t c = U' ');
  /// A single-line frame around the whole canvas with an optional title on its top line.
  void frame(Style style, std::string_view title = {}, Style titleStyle = {});
  const Cell& at(int x, int y) const;

 private:
  int putShown(int x, int y, char32_t shown, Style style);

  CellBuffer* buffer_;
  Rect area_;
};

}  // namespace quorvel::tui
