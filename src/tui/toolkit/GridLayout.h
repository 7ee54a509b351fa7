#pragma once
// Children in a grid of `columns` columns, filled row by row. A column is as wide as its
// widest child, a row as high as its highest; `columnSpacing` cells between columns and
// `rowSpacing` between rows. A child keeps its preferred size in its cell unless it fills.

#include "tui/toolkit/Layout.h"

namespace quorvel::tui {

class GridLayout final : public Layout {
 public:
  explicit GridLayout(int columns, int columnSpacing = 1, int rowSpacing = 0)
      : columns_(columns < 1 ? 1 : columns),
        columnSpacing_(columnSpacing),
        rowSpacing_(rowSpacing) {}
  Size preferredSize(const std::vector<LayoutItem>& items) const override;
  std::vector<Rect> arrange(Size area, const std::vector<LayoutItem>& items) const override;

 private:
  void measure(const std::vector<LayoutItem>& items, std::vector<int>& widths,
               std::vector<int>& heights) const;

  int columns_;
  int columnSpacing_;
  int rowSpacing_;
};

}  // namespace quorvel::tui
