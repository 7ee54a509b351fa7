#pragma once
// Children at the edges and in the centre: Top and Bottom span the width at their preferred
// height, Left and Right take their preferred width over the rows between, and the Center
// child gets the rest. One child per region; a second child in a region gets no room.

#include "tui/toolkit/Layout.h"

namespace quorvel::tui {

class BorderLayout final : public Layout {
 public:
  Size preferredSize(const std::vector<LayoutItem>& items) const override;
  std::vector<Rect> arrange(Size area, const std::vector<LayoutItem>& items) const override;
};

}  // namespace quorvel::tui
