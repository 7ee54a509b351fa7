#pragma once
// Children one after another, top to bottom or left to right, each at its preferred length
// with `spacing` cells between them. Across the line a child keeps its preferred size unless
// its layout data asks to fill; room left along the line goes to the children that grow, and
// room missing is taken from them first.

#include "tui/toolkit/Layout.h"

namespace quorvel::tui {

class LinearLayout final : public Layout {
 public:
  enum class Direction { Vertical, Horizontal };
  explicit LinearLayout(Direction direction = Direction::Vertical, int spacing = 0)
      : direction_(direction), spacing_(spacing) {}
  Size preferredSize(const std::vector<LayoutItem>& items) const override;
  std::vector<Rect> arrange(Size area, const std::vector<LayoutItem>& items) const override;

 private:
  Direction direction_;
  int spacing_;
};

}  // namespace quorvel::tui
