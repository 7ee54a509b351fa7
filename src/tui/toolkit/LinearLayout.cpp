/*
 * Places children one after another along a line, using the same arithmetic for both directions by
 * measuring along and across it.
 */
#include "tui/toolkit/LinearLayout.h"

#include <algorithm>

namespace quorvel::tui {
namespace {

// Lengths along and across the line, whatever the direction.
int along(Size s, bool vertical) { return vertical ? s.rows : s.columns; }
int across(Size s, bool vertical) { return vertical ? s.columns : s.rows; }

}  // namespace

Size LinearLayout::preferredSize(const std::vector<LayoutItem>& items) const {
  bool v = direction_ == Direction::Vertical;
  int a = 0, c = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    a += along(items[i].preferred, v) + (i > 0 ? spacing_ : 0);
    c = std::max(c, across(items[i].preferred, v));
  }
  return v ? Size{c, a} : Size{a, c};
}

std::vector<Rect> LinearLayout::arrange(Size area, const std::vector<LayoutItem>& items) const {
  bool v = direction_ == Direction::Vertical;
  // Includes the spacing between children. At most one of `extra` and `missing` is above zero.
  int wanted = along(preferredSize(items), v);
  int extra = std::max(0, along(area, v) - wanted);
  // Short of room, the growing items give it up first (down to one cell each), so the rest
  // keep their lines.
  int missing = std::max(0, wanted - along(area, v));
  int growers = static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const LayoutItem& i) { return i.data.grow; }));
  std::vector<int> cuts(items.size(), 0);
  // Takes one cell per growing item in turn: lengths 5 and 3 with 4 missing end as 3 and 1. A pass
  // that cuts nothing ends the loop, and what is still missing runs past the area's end.
  for (bool progress = true; missing > 0 && progress;) {
    progress = false;
    for (std::size_t i = 0; i < items.size() && missing > 0; ++i) {
      if (!items[i].data.grow || along(items[i].preferred, v) - cuts[i] <= 1) continue;
      ++cuts[i];
      --missing;
      progress = true;
    }
  }
  std::vector<Rect> out;
  int pos = 0, seen = 0;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const LayoutItem& item = items[index];
    int length = along(item.preferred, v) - cuts[index];
    if (item.data.grow && growers > 0) {
      // The remainder goes to the first growing items, so 7 extra cells among 3 become 3, 2 and 2
      // and no cell is lost.
      length += extra / growers + (seen < extra % growers ? 1 : 0);
      ++seen;
    }
    // Across the line a child never exceeds the area, whether it fills or not.
    int width =
        item.data.fill ? across(area, v) : std::min(across(item.preferred, v), across(area, v));
    out.push_back(v ? Rect(0, pos, width, length) : Rect(pos, 0, length, width));
    pos += length + spacing_;
  }
  return out;
}

}  // namespace quorvel::tui
