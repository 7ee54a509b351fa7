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
  int wanted = along(preferredSize(items), v);
  int extra = std::max(0, along(area, v) - wanted);
  int growers = static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const LayoutItem& i) { return i.data.grow; }));
  std::vector<Rect> out;
  int pos = 0, seen = 0;
  for (const LayoutItem& item : items) {
    int length = along(item.preferred, v);
    if (item.data.grow && growers > 0) {
      length += extra / growers + (seen < extra % growers ? 1 : 0);
      ++seen;
    }
    int width =
        item.data.fill ? across(area, v) : std::min(across(item.preferred, v), across(area, v));
    out.push_back(v ? Rect(0, pos, width, length) : Rect(pos, 0, length, width));
    pos += length + spacing_;
  }
  return out;
}

}  // namespace quorvel::tui
