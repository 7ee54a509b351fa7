/*
 * Checks how layouts turn the wanted sizes of their items into rectangles, and how panels hold
 * their children. The layouts are called directly with plain items, so those cases need no screen
 * or GUI: one table gives each layout its items and an area, and compares the preferred size and
 * the resulting places. The remaining tests build real panels and labels, and follow a panel's
 * size as its border changes and a component's parent as it is added, moved and released.
 */
#include <gtest/gtest.h>

#include "tui/toolkit/BorderLayout.h"
#include "tui/toolkit/GridLayout.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/LinearLayout.h"
#include "tui/toolkit/Panel.h"

using namespace quorvel::tui;

namespace {

using Dir = LinearLayout::Direction;

// Writes each rectangle as (x,y columnsxrows) in item order, so a case can state its result as one
// string and a failure is easy to read. No rectangles give an empty string.
std::string show(const std::vector<Rect>& rects) {
  std::string s;
  for (auto& r : rects) {
    s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.columns) +
         "x" + std::to_string(r.rows) + ")";
  }
  return s;
}

LayoutItem item(int w, int h, LayoutData d = {}) { return {{w, h}, d}; }

}  // namespace

TEST(LayoutTest, SizesAndPlaces) {
  struct Case {
    const char* name;
    std::shared_ptr<Layout> layout;
    std::vector<LayoutItem> items;
    // The space handed to arrange(). It does not enter the preferred size, which may be larger:
    // two items of 2 rows want 4 even where the area has 3.
    Size area;
    Size preferred;
    // A place may reach past the area: in "vertical too small" the width 30 is cut to 10, but the
    // second item keeps its 2 rows at y 2 in an area of 3.
    const char* rects;
  };
  // Fill stretches an item across its line or cell, not along the stack. In a vertical stack 20
  // wide, 5x1 becomes 20x1; in a grid cell of 6x2, 6x1 becomes 6x2.
  const LayoutData fill{.fill = true};
  // Growers share what is left along the stack: 10 rows less the 4 wanted gives the one grower 2 +
  // 6 = 8. An odd column goes to the first, so 9 columns become 5 and 4. When space is short they
  // shrink first, down to one row.
  const LayoutData grow{.grow = true};
  // Grid columns are as wide as their widest item: 6 and 38 with a gap of 1 make 45. A border
  // layout gives top and bottom the full width and the middle what remains: 24 - 1 - 2 = 21 rows
  // and 80 - 12 = 68 columns. With too few rows the top is served first, then the bottom, then the
  // centre. A second item in a region gets 0x0.
  const std::vector<Case> cases{
      {"vertical",
       std::make_shared<LinearLayout>(Dir::Vertical),
       {item(5, 1), item(8, 2)},
       {20, 10},
       {8, 3},
       "(0,0 5x1)(0,1 8x2)"},
      {"vertical spaced",
       std::make_shared<LinearLayout>(Dir::Vertical, 1),
       {item(5, 1), item(8, 2), item(1, 1)},
       {20, 10},
       {8, 6},
       "(0,0 5x1)(0,2 8x2)(0,5 1x1)"},
      {"vertical fill and grow",
       std::make_shared<LinearLayout>(Dir::Vertical),
       {item(5, 1, fill), item(8, 2, grow), item(3, 1)},
       {20, 10},
       {8, 4},
       "(0,0 20x1)(0,1 8x8)(0,9 3x1)"},
      {"vertical too small",
       std::make_shared<LinearLayout>(Dir::Vertical),
       {item(30, 2), item(8, 2)},
       {10, 3},
       {30, 4},
       "(0,0 10x2)(0,2 8x2)"},
      {"vertical short: the grower gives up rows, the others keep theirs",
       std::make_shared<LinearLayout>(Dir::Vertical),
       {item(5, 1), item(8, 6, grow), item(3, 1)},
       {20, 5},
       {8, 8},
       "(0,0 5x1)(0,1 8x3)(0,4 3x1)"},
      {"vertical short: growers keep one row each, the rest is cut",
       std::make_shared<LinearLayout>(Dir::Vertical),
       {item(5, 2, grow), item(8, 2, grow), item(3, 2)},
       {20, 3},
       {8, 6},
       "(0,0 5x1)(0,1 8x1)(0,2 3x2)"},
      {"horizontal spaced",
       std::make_shared<LinearLayout>(Dir::Horizontal, 1),
       {item(6, 1), item(10, 1), item(8, 1)},
       {40, 3},
       {26, 1},
       "(0,0 6x1)(7,0 10x1)(18,0 8x1)"},
      {"horizontal two growers",
       std::make_shared<LinearLayout>(Dir::Horizontal),
       {item(2, 1, grow), item(2, 2, grow)},
       {9, 2},
       {4, 2},
       "(0,0 5x1)(5,0 4x2)"},
      {"grid two columns",
       std::make_shared<GridLayout>(2),
       {item(6, 1), item(38, 1), item(4, 1), item(12, 1), item(3, 1)},
       {80, 24},
       {45, 3},
       "(0,0 6x1)(7,0 38x1)(0,1 4x1)(7,1 12x1)(0,2 3x1)"},
      {"grid fill and spacing",
       std::make_shared<GridLayout>(2, 2, 1),
       {item(6, 1, fill), item(3, 2), item(4, 1, fill)},
       {80, 24},
       {11, 4},
       "(0,0 6x2)(8,0 3x2)(0,3 6x1)"},
      {"grid one item",
       std::make_shared<GridLayout>(3),
       {item(5, 1)},
       {80, 24},
       {5, 1},
       "(0,0 5x1)"},
      {"border",
       std::make_shared<BorderLayout>(),
       {item(10, 1, {.region = Region::Top}), item(40, 10, {.region = Region::Center}),
        item(12, 3, {.region = Region::Right}), item(20, 2, {.region = Region::Bottom})},
       {80, 24},
       {52, 13},
       "(0,0 80x1)(0,1 68x21)(68,1 12x21)(0,22 80x2)"},
      {"border left only",
       std::make_shared<BorderLayout>(),
       {item(5, 5, {.region = Region::Left})},
       {20, 10},
       {5, 5},
       "(0,0 5x10)"},
      {"border smaller than wanted",
       std::make_shared<BorderLayout>(),
       {item(10, 3, {.region = Region::Top}), item(10, 3, {.region = Region::Bottom}),
        item(10, 3, {.region = Region::Center})},
       {8, 4},
       {10, 9},
       "(0,0 8x3)(0,3 8x1)(0,3 8x0)"},
      {"border second in a region",
       std::make_shared<BorderLayout>(),
       {item(4, 1, {.region = Region::Top}), item(4, 1, {.region = Region::Top})},
       {10, 5},
       {4, 1},
       "(0,0 10x1)(0,0 0x0)"},
      {"empty", std::make_shared<GridLayout>(2), {}, {10, 5}, {0, 0}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.layout->preferredSize(c.items), c.preferred) << c.name;
    EXPECT_EQ(show(c.layout->arrange(c.area, c.items)), c.rects) << c.name;
  }
}

// The labels stack to 5x3. A border adds 2 each way, giving 7x5; a title needs its length plus 4,
// so the 11 letters of "Loaded Bots" make 15. A size set by hand replaces the sum, even when it is
// smaller.
TEST(LayoutTest, PanelSizeCountsItsBorderAndTitle) {
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("abc"));
  panel->add(std::make_shared<Label>("two\nlines"));
  EXPECT_EQ(panel->preferredSize(), (Size{5, 3}));
  panel->setBorder("Loaded Bots");
  EXPECT_EQ(panel->preferredSize(), (Size{15, 5}));
  panel->setBorder();
  EXPECT_EQ(panel->preferredSize(), (Size{7, 5}));
  panel->setPreferredSize(Size{30, 2});
  EXPECT_EQ(panel->preferredSize(), (Size{30, 2}));
}

TEST(LayoutTest, AComponentBelongsToOneContainerAtATime) {
  auto first = Panel::vertical();
  auto second = Panel::vertical();
  auto label = first->add(std::make_shared<Label>("x"));
  EXPECT_EQ(label->parent(), first);
  // Adding to a second panel moves the label: the first panel loses it without a call of its own.
  second->add(label);
  EXPECT_EQ(label->parent(), second);
  EXPECT_TRUE(first->children().empty());
  EXPECT_EQ(second->children().size(), 1u);

  // Emptying a panel frees its children to be placed again.
  second->removeAll();
  EXPECT_EQ(label->parent(), nullptr);
  // A panel is never put inside itself or its own child.
  auto inner = first->add(Panel::vertical());
  // Refused without an exception, leaving both parents as they were. Accepting it would make a
  // loop in which each panel is inside the other.
  inner->add(first);
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_EQ(inner->parent(), first);
}

TEST(LayoutTest, EmptyingAPanelReleasesNestedPanelsItAloneHeld) {
  // The nested panels are held only by their parents, so emptying destroys them (and theirs).
  auto outer = Panel::vertical();
  auto label = std::make_shared<Label>("kept");
  // add() returns what was added, so each call goes one level deeper: outer, grid, horizontal
  // panel, label.
  outer->add(Panel::grid(2))->add(Panel::horizontal())->add(label);
  // Weak, so that the test itself does not keep the grid alive and expired() can tell whether it
  // was destroyed.
  std::weak_ptr<Component> grid = outer->children().at(0);
  outer->removeAll();
  EXPECT_TRUE(grid.expired());
  // The label lives on through the test's own pointer, and its parent reads null once the panel
  // that held it is gone.
  EXPECT_EQ(label->parent(), nullptr);
  EXPECT_TRUE(outer->children().empty());
}
