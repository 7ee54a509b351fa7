/*
 * Stores the grid row by row in one vector and keeps double-width pairs whole: put blanks the
 * orphaned half of a pair it overwrites before it writes the new cell.
 */
#include "tui/toolkit/CellBuffer.h"

namespace quorvel::tui {

CellBuffer::CellBuffer(Size size, Style fill) { resize(size, fill); }

const Cell& CellBuffer::at(int x, int y) const {
  static const Cell outside;
  if (x < 0 || y < 0 || x >= size_.columns || y >= size_.rows) return outside;
  return cells_[static_cast<std::size_t>(y * size_.columns + x)];
}

void CellBuffer::resize(Size size, Style fill) {
  size_ = {std::max(0, size.columns), std::max(0, size.rows)};
  // The old contents are dropped, so everything must be drawn again after a resize.
  cells_.assign(static_cast<std::size_t>(size_.columns * size_.rows), Cell{U' ', 1, fill});
}

void CellBuffer::clear(Style fill) { std::fill(cells_.begin(), cells_.end(), Cell{U' ', 1, fill}); }

void CellBuffer::blankHalfAt(int x, int y) {
  if (x < 0 || x >= size_.columns) return;
  Cell& c = cell(x, y);
  c.character = U' ';
  c.width = 1;
}

void CellBuffer::put(int x, int y, char32_t shown, int width, Style style) {
  Cell& target = cell(x, y);
  // Both checks read the old widths, so they must come before the write. A single-width character
  // over the left half of a pair at column 4 has last = 4 and blanks column 5.
  if (target.width == 0) blankHalfAt(x - 1, y);
  int last = x + width - 1;
  if (cell(last, y).width == 2) blankHalfAt(last + 1, y);
  target = Cell{shown, width, style};
  if (width == 2) cell(x + 1, y) = Cell{U' ', 0, style};
}

}  // namespace quorvel::tui
