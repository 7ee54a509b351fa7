/*
 * Describes places and areas on the cell grid as plain values, where right and bottom edges are
 * the first column and row outside a rectangle.
 */
#pragma once
// Screen positions, sizes and rectangles in terminal cells. Plain values; any thread.

#include <algorithm>

namespace quorvel::tui {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int columns = 0;
  int rows = 0;
  bool empty() const { return columns <= 0 || rows <= 0; }
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int columns = 0;
  int rows = 0;

  Rect() = default;
  Rect(int x, int y, int columns, int rows) : x(x), y(y), columns(columns), rows(rows) {}
  Rect(Point at, Size size) : x(at.x), y(at.y), columns(size.columns), rows(size.rows) {}

  Point position() const { return {x, y}; }
  Size size() const { return {columns, rows}; }
  int right() const { return x + columns; }
  int bottom() const { return y + rows; }
  bool empty() const { return columns <= 0 || rows <= 0; }
  // With x = 2 and columns = 3 this accepts columns 2 to 4 but not 5. An empty rectangle contains
  // nothing.
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
  // {0, 0, 10, 5} and {8, 3, 10, 10} give {8, 3, 2, 2}. Without an overlap the size is clamped to
  // zero, never negative.
  Rect intersect(const Rect& o) const {
    int l = std::max(x, o.x), t = std::max(y, o.y);
    int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {l, t, std::max(0, r - l), std::max(0, b - t)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quorvel::tui
