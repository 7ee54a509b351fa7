/*
 * Sizes each column and row by its largest child, then walks the children row by row to turn those
 * sizes into rectangles.
 */
#include "tui/toolkit/GridLayout.h"

#include <algorithm>

namespace quorvel::tui {

// Five items in three columns give 3 widths and (5 + 2) / 3 = 2 heights. With fewer items than
// columns the unused columns get no entry, so they add no spacing either.
void GridLayout::measure(const std::vector<LayoutItem>& items, std::vector<int>& widths,
                         std::vector<int>& heights) const {
  int n = static_cast<int>(items.size());
  widths.assign(static_cast<std::size_t>(std::min(n, columns_)), 0);
  heights.assign(static_cast<std::size_t>((n + columns_ - 1) / columns_), 0);
  for (int i = 0; i < n; ++i) {
    auto c = static_cast<std::size_t>(i % columns_), r = static_cast<std::size_t>(i / columns_);
    widths[c] = std::max(widths[c], items[static_cast<std::size_t>(i)].preferred.columns);
    heights[r] = std::max(heights[r], items[static_cast<std::size_t>(i)].preferred.rows);
  }
}

// Spacing goes between entries only: widths 4 and 6 with spacing 1 make 11.
Size GridLayout::preferredSize(const std::vector<LayoutItem>& items) const {
  std::vector<int> widths, heights;
  measure(items, widths, heights);
  Size s;
  for (std::size_t i = 0; i < widths.size(); ++i)
    s.columns += widths[i] + (i > 0 ? columnSpacing_ : 0);
  for (std::size_t i = 0; i < heights.size(); ++i) s.rows += heights[i] + (i > 0 ? rowSpacing_ : 0);
  return s;
}

// The area is ignored, so rectangles may reach beyond it. `i` runs on across the rows, and the
// last row may stop early.
std::vector<Rect> GridLayout::arrange(Size, const std::vector<LayoutItem>& items) const {
  std::vector<int> widths, heights;
  measure(items, widths, heights);
  std::vector<Rect> out;
  int y = 0;
  for (std::size_t r = 0, i = 0; r < heights.size(); ++r) {
    int x = 0;
    for (std::size_t c = 0; c < widths.size() && i < items.size(); ++c, ++i) {
      const LayoutItem& item = items[i];
      bool fill = item.data.fill;
      out.emplace_back(x, y, fill ? widths[c] : item.preferred.columns,
                       fill ? heights[r] : item.preferred.rows);
      x += widths[c] + columnSpacing_;
    }
    y += heights[r] + rowSpacing_;
  }
  return out;
}

}  // namespace quorvel::tui
