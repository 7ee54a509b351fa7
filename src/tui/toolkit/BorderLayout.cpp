/*
 * Sizes and places children by region. Both methods first look up the one item that stands for
 * each region, then work from its preferred size; a region without an item counts as an empty
 * size. The results of arrange are put back in the order of the items, so the caller can match
 * them by index.
 */
#include "tui/toolkit/BorderLayout.h"

#include <algorithm>
#include <array>

namespace quorvel::tui {
namespace {

/// Index of the first item of each region, or -1.
std::array<int, 5> firstPerRegion(const std::vector<LayoutItem>& items) {
  std::array<int, 5> first{-1, -1, -1, -1, -1};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto r = static_cast<std::size_t>(items[i].data.region);
    if (first[r] < 0) first[r] = static_cast<int>(i);
  }
  return first;
}

}  // namespace

Size BorderLayout::preferredSize(const std::vector<LayoutItem>& items) const {
  auto first = firstPerRegion(items);
  auto pref = [&](Region r) {
    int i = first[static_cast<std::size_t>(r)];
    return i < 0 ? Size{} : items[static_cast<std::size_t>(i)].preferred;
  };
  Size top = pref(Region::Top), bottom = pref(Region::Bottom), left = pref(Region::Left),
       right = pref(Region::Right), center = pref(Region::Center);
  // With left 10, center 30 and right 5 columns the middle needs 45; a top of 60 columns makes the
  // whole 60 wide. Heights add up instead, with the tallest middle child counting once.
  int middleWidth = left.columns + center.columns + right.columns;
  int middleHeight = std::max({left.rows, center.rows, right.rows});
  return {std::max({top.columns, bottom.columns, middleWidth}),
          top.rows + middleHeight + bottom.rows};
}

std::vector<Rect> BorderLayout::arrange(Size area, const std::vector<LayoutItem>& items) const {
  auto first = firstPerRegion(items);
  auto pref = [&](Region r) {
    int i = first[static_cast<std::size_t>(r)];
    return i < 0 ? Size{} : items[static_cast<std::size_t>(i)].preferred;
  };
  // Top is served before Bottom and Left before Right, each cut to what remains, so no size goes
  // below zero in a small area. With 5 rows, a top of 4 and a bottom of 3, Bottom gets 1 row and
  // the middle none.
  int topRows = std::min(pref(Region::Top).rows, area.rows);
  int bottomRows = std::min(pref(Region::Bottom).rows, area.rows - topRows);
  int middleRows = area.rows - topRows - bottomRows;
  int leftColumns = std::min(pref(Region::Left).columns, area.columns);
  int rightColumns = std::min(pref(Region::Right).columns, area.columns - leftColumns);
  int centerColumns = area.columns - leftColumns - rightColumns;

  std::array<Rect, 5> byRegion{};
  byRegion[static_cast<std::size_t>(Region::Top)] = Rect(0, 0, area.columns, topRows);
  byRegion[static_cast<std::size_t>(Region::Bottom)] =
      Rect(0, area.rows - bottomRows, area.columns, bottomRows);
  byRegion[static_cast<std::size_t>(Region::Left)] = Rect(0, topRows, leftColumns, middleRows);
  byRegion[static_cast<std::size_t>(Region::Right)] =
      Rect(area.columns - rightColumns, topRows, rightColumns, middleRows);
  byRegion[static_cast<std::size_t>(Region::Center)] =
      Rect(leftColumns, topRows, centerColumns, middleRows);

  // Items that are not the first of their region keep the default rectangle.
  std::vector<Rect> out(items.size());
  for (std::size_t r = 0; r < 5; ++r) {
    if (first[r] >= 0) out[static_cast<std::size_t>(first[r])] = byRegion[r];
  }
  return out;
}

}  // namespace quorvel::tui
