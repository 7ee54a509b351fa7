#pragma once
// How a panel places its children. A layout is an immutable rule: given the children's
// preferred sizes and their layout data it gives the panel's preferred size and each
// child's rectangle. Any thread.

#include <vector>

#include "tui/toolkit/Geometry.h"

namespace quorvel::tui {

/// The area of a border layout a child goes to.
enum class Region { Center, Top, Bottom, Left, Right };

/// Per-child placement wishes, given when the child is added to a panel.
struct LayoutData {
  Region region = Region::Center;  // border layouts
  bool fill = false;               // stretch across the line (linear) or over the cell (grid)
  bool grow = false;               // take a share of the room left along a linear layout
};

struct LayoutItem {
  Size preferred;
  LayoutData data;
};

class Layout {
 public:
  virtual ~Layout() = default;
  virtual Size preferredSize(const std::vector<LayoutItem>& items) const = 0;
  /// One rectangle per item, relative to the area; parts outside it are cut off later.
  virtual std::vector<Rect> arrange(Size area, const std::vector<LayoutItem>& items) const = 0;
};

}  // namespace quorvel::tui
