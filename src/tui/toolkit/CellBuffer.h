#pragma once
// The screen as a grid of cells. A double-width character fills its cell and marks the next
// one as its continuation (width 0); overwriting either half blanks the other. Cells are
// written only through Canvas, the one cell writer. Owned by the window system; used under
// its lock.

#include <vector>

#include "tui/toolkit/Geometry.h"
#include "tui/toolkit/Style.h"

namespace quorvel::tui {

struct Cell {
  char32_t character = U' ';
  int width = 1;  // 1, 2 for a double-width character, 0 for its right half
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class CellBuffer {
 public:
  explicit CellBuffer(Size size = {}, Style fill = {});
  Size size() const { return size_; }
  /// The cell at (x, y); a blank for positions outside the grid.
  const Cell& at(int x, int y) const;
  void resize(Size size, Style fill);
  void clear(Style fill);

 private:
  friend class Canvas;
  /// Puts a shown character of width 1 or 2; the caller has checked that it fits.
  void put(int x, int y, char32_t shown, int width, Style style);
  Cell& cell(int x, int y) { return cells_[static_cast<std::size_t>(y * size_.columns + x)]; }
  void blankHalfAt(int x, int y);

  Size size_;
  std::vector<Cell> cells_;
};

}  // namespace quorvel::tui
