// The channel view's bars, scrollback and roster column, drawn on the in-memory screen.

#include <gtest/gtest.h>

#include "tui/ChannelBar.h"
#include "tui/ChannelRoster.h"
#include "tui/ChannelScrollback.h"
#include "tui/TerminalChannelView.h"
#include "tui/toolkit/ToolkitFixture.h"

namespace quorvel {
namespace {

using namespace tui;
using Entry = ChannelScrollback::Entry;

// Shows one component at a time in a bare window of exact size, so that screen coordinates are the
// component's own, then checks characters, styles, preferred sizes and scroll offsets. The
// wrapping and nickname colours need no screen and are tested without this fixture.
class ChannelComponentsTest : public tui::testing::ToolkitFixture {
 protected:
  /// Shows the component alone at the top left in exactly `size` cells.
  std::shared_ptr<Window> showSized(const std::shared_ptr<Component>& component, Size size) {
    // Without decoration and at a fixed place, the component's cell (0, 0) is the screen's. The
    // focus is set so that pressed keys reach the component.
    auto window = std::make_shared<Window>();
    window->setDecorated(false);
    window->setPlacement(Placement::Fixed);
    window->setPosition({0, 0});
    window->setSize(size);
    window->setContent(component);
    window->setFocus(component);
    gui.addWindow(window);
    gui.update();
    return window;
  }
};

// Wraps plain entries in the shared pointers that `wrap` takes.
ChannelScrollback::Entries entries(std::initializer_list<Entry> list) {
  ChannelScrollback::Entries out;
  for (const Entry& e : list) out.push_back(std::make_shared<const Entry>(e));
  return out;
}

std::vector<std::string> texts(const std::vector<ChannelScrollback::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

/// `count` one-row messages "m0", "m1"...
std::vector<Entry> numbered(int count) {
  // With "10:00 <bob> " in front, the message text of each row starts at column 12; the scrolling
  // tests read it there.
  std::vector<Entry> out;
  for (int i = 0; i < count; ++i) out.push_back({"10:00", "bob", "m" + std::to_string(i)});
  return out;
}

TEST_F(ChannelComponentsTest, BarFitsItsTextBlackOnTheAccent) {
  struct Case {
    std::string text;
    int width;
    std::string shown;
  };
  // One blank always comes first. At width 4, "日本語" uses columns 1 and 2 for its first character;
  // the second would need columns 3 and 4, so the last cell stays blank.
  const Case cases[] = {
      {"", 5, "     "},
      {"hello", 10, " hello    "},
      {"hello", 4, " hel"},
      {"日本語", 4, " 日 "},  // the second wide character no longer fits whole
      {"a\x01z", 6, " a\uFFFDz  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    auto bar = std::make_shared<ChannelBar>(c.text);
    // The extra column is the leading blank: "hello" asks for 6.
    EXPECT_EQ(bar->preferredSize(), (Size{TextWidth::columns(c.text) + 1, 1}));
    auto window = showSized(bar, {c.width, 1});
    EXPECT_EQ(text(0, 0, c.width), c.shown);
    // The last cell is checked because the accent has to fill the whole width, not only the part
    // under the text.
    EXPECT_EQ(screen().cell(c.width - 1, 0).style, (Style{Color::Black, Color::Red}));
    window->close();
  }
}

TEST_F(ChannelComponentsTest, BarRedrawsOnlyForANewText) {
  auto bar = std::make_shared<ChannelBar>("Loading...");
  showSized(bar, {20, 1});
  // `update` returns whether anything was drawn, so false here means that the bar asked for no
  // redraw.
  EXPECT_FALSE(gui.update());
  bar->setText("Loading...");
  EXPECT_FALSE(gui.update());
  bar->setText("[10:00] [#lobby]");
  EXPECT_TRUE(gui.update());
  EXPECT_EQ(text(0, 0, 20), " [10:00] [#lobby]   ");
}

TEST(ChannelScrollbackWrap, HangingIndentAndWordWrap) {
  struct Case {
    const char* name;
    int width;
    Entry entry;
    std::vector<std::string> rows;
    int indent;
  };
  // The indent is the width of "09:15 <bob> ", 12 columns, but at most half the total width: 80
  // gives 12, 22 gives 11 and 10 gives 5. The text gets the rest, so at width 10 "abcd" leaves one
  // column and the wide character moves to the next row. At width 2 a wide character still gets a
  // row of its own, so wrapping moves on even where nothing fits.
  const Case cases[] = {
      {"fits", 80, {"09:15", "bob", "hello"}, {"hello"}, 12},
      {"indent capped at half", 20, {"09:15", "averyveryverylongnick", "hi"}, {"hi"}, 10},
      {"line feeds keep empty rows", 80, {"09:15", "bob", "a\n\nb"}, {"a", "", "b"}, 12},
      {"trailing line feed", 80, {"09:15", "bob", "a\n"}, {"a", ""}, 12},
      {"empty body", 80, {"09:15", "bob", ""}, {""}, 12},
      // 22 columns, indent 12: 10 columns of text.
      {"long word cut hard",
       22,
       {"09:15", "bob", "abcdefghijklmnop"},
       {"abcdefghijk", "lmnop"},
       11},
      {"break at a space, blanks skipped",
       24,
       {"09:15", "bob", "hello   world foo"},
       {"hello  ", "world foo"},
       12},
      {"wide character at the wrap point", 10, {"09:15", "bob", "abcd日e"}, {"abcd", "日e"}, 5},
      {"break after a wide character", 10, {"09:15", "bob", "ab日cdefg"}, {"ab日", "cdefg"}, 5},
      {"only wide characters", 10, {"09:15", "bob", "日本語です"}, {"日本", "語で", "す"}, 5},
      {"one column", 2, {"09:15", "bob", "日x"}, {"日", "x"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = ChannelScrollback::wrap(entries({c.entry}), c.width);
    EXPECT_EQ(texts(rows), c.rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Only the first row of a message is marked, also when line feeds or wrapping make several;
      // that row carries the time and nickname.
      EXPECT_EQ(rows[i].first, i == 0);
      EXPECT_EQ(rows[i].indent, c.indent);
    }
  }
}

TEST(ChannelScrollbackWrap, WordWrapOfOneLine) {
  struct Case {
    std::u32string line;
    int columns;
    std::vector<std::string> lines;
  };
  // A row that overflows breaks at its last blank, and the blanks at the break are dropped: "one
  // two three" in 8 columns gives "one two" and "three". Where the overflowing character is itself
  // a blank, the row stays full, as in "aaaa ". A leading blank gets a row of its own rather than
  // an empty one, and a word without a blank is cut at the width.
  const Case cases[] = {
      {U"", 5, {""}},
      {U"abcde", 5, {"abcde"}},
      {U"aaaa    bbbb", 5, {"aaaa ", "bbbb"}},
      {U" abcdef", 3, {" ", "abc", "def"}},
      {U"one two three", 8, {"one two", "three"}},
      {U"x\u3000yz", 2, {"x", "yz"}},  // an ideographic space is a space and double-width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text::encode(c.line));
    EXPECT_EQ(ChannelScrollback::wrapLine(c.line, c.columns), c.lines);
  }
}

TEST_F(ChannelComponentsTest, FirstRowCarriesTimeAndColouredNick) {
  auto pane = std::make_shared<ChannelScrollback>("Orbit");
  // The pane was given "Orbit" as its own nickname, and the second sender differs from it only in
  // letter case.
  pane->setEntries({{"09:15", "bob", "hello"}, {"09:16", "ORBIT", "mine"}});
  showSized(pane, {80, 5});
  EXPECT_EQ(text(0, 0, 17), "09:15 <bob> hello");
  EXPECT_EQ(screen().cell(0, 0).style, (Style{Color::White, Color::Black}));
  EXPECT_EQ(screen().cell(6, 0).style.foreground, Color::BrightBlack);
  // Column 6 holds "<", 7 to 9 the nickname and 10 the ">"; only the nickname takes its palette
  // colour, the brackets stay grey.
  EXPECT_EQ(screen().cell(7, 0).style, (Style{Color::Green, Color::Black, false}));
  EXPECT_EQ(screen().cell(10, 0).character, U'>');
  EXPECT_EQ(screen().cell(10, 0).style.foreground, Color::BrightBlack);
  EXPECT_EQ(screen().cell(12, 0).style, (Style{Color::White, Color::Black}));
  // Its own nickname in another letter case: bright white and bold.
  EXPECT_EQ(text(0, 1, 18), "09:16 <ORBIT> mine");
  EXPECT_EQ(screen().cell(7, 1).style, (Style{Color::BrightWhite, Color::Black, true}));
  // Bold ends with the nickname: column 14 is the first letter of "mine".
  EXPECT_EQ(screen().cell(14, 1).style.bold, false);
}

TEST_F(ChannelComponentsTest, CappedIndentCutsTheSender) {
  auto pane = std::make_shared<ChannelScrollback>("orbit");
  pane->setEntries({{"09:15", "averyverylongnick", "some words here"}});
  showSized(pane, {20, 3});
  // Half of 20 caps the indent at 10. "09:15 <" and "> " take 9 of these columns, which leaves one
  // for the sender. The text keeps 10 columns, so "some words" just fits and "here" goes below it.
  EXPECT_EQ(text(0, 0, 20), "09:15 <a> some words");
  EXPECT_EQ(screen().cell(8, 0).character, U'>');
  EXPECT_EQ(text(0, 1, 20), "          here      ");
}

TEST_F(ChannelComponentsTest, ControlCharactersNeverReachTheScreen) {
  auto pane = std::make_shared<ChannelScrollback>();
  // Escape sequences stand in both the sender and the text, as the two are drawn separately.
  pane->setEntries({{"09:15", "b\x1b[2Jb", "x\x07y\x1b[31m"}});
  showSized(pane, {40, 2});
  for (int x = 0; x < 40; ++x) {
    char32_t c = screen().cell(x, 0).character;
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "column " << x;
  }
}

TEST(ChannelNickColor, PaletteByLowerCasedHash) {
  struct Case {
    const char* nick;
    Color colour;
  };
  // Upper and lower case give the same colour, and an empty nickname still gets one.
  const Case cases[] = {{"alice", Color::BrightCyan}, {"ALICE", Color::BrightCyan},
                        {"Bob", Color::Green},        {"bob", Color::Green},
                        {"operator", Color::Cyan},    {"", Color::BrightCyan}};
  for (const Case& c : cases) EXPECT_EQ(TerminalChannelView::nickColor(c.nick), c.colour) << c.nick;
  // Outside the basic plane the hash runs over both UTF-16 halves: "\U0001F600" is
  // 0xD83D * 31 + 0xDE00 = 1772899, palette entry 9.
  EXPECT_EQ(TerminalChannelView::nickColor("\U0001F600"), Color::Yellow);
}

TEST_F(ChannelComponentsTest, ScrollingToTheTopAndBack) {
  auto pane = std::make_shared<ChannelScrollback>();
  pane->setEntries(numbered(30));
  showSized(pane, {40, 10});
  EXPECT_EQ(text(12, 9, 3), "m29");  // newest at the bottom
  struct Step {
    Key key;
    int offset;
    const char* topRow;
  };
  // Each step starts from the offset the previous one left. With 30 rows in 10 the offset runs
  // from 0 to 20, and the top row is "m" followed by 20 minus the offset. A page moves by 9, one
  // less than the height, and the wheel by 3; steps past either end stay there.
  const Step steps[] = {
      {Key::of(KeyKind::PageUp), 9, "m11"},
      {Key::of(KeyKind::Up), 10, "m10"},
      {Key::of(KeyKind::WheelDown), 7, "m13"},
      {Key::of(KeyKind::WheelUp), 10, "m10"},
      {Key::of(KeyKind::Home), 20, "m0"},
      {Key::of(KeyKind::Up), 20, "m0"},
      {Key::of(KeyKind::PageDown), 11, "m9"},
      {Key::of(KeyKind::Down), 10, "m10"},
      {Key::of(KeyKind::End), 0, "m20"},
      {Key::of(KeyKind::Down), 0, "m20"},
      {Key::of(KeyKind::PageUp, {.ctrl = true}), 9, "m11"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key.toString());
    press(s.key);
    EXPECT_EQ(pane->getScrollOffset(), s.offset);
    // The text is padded to four columns so that "m1" cannot pass for "m10" or "m11".
    EXPECT_EQ(text(12, 0, 4), TextWidth::pad(s.topRow, 4));
  }
  // Escape and Tab are not the scrollback's: the window sees them.
  EXPECT_FALSE(pane->handleKey(Key::of(KeyKind::Escape)));
  EXPECT_FALSE(pane->handleKey(Key::of(KeyKind::Tab)));
}

TEST_F(ChannelComponentsTest, UpdatesKeepAScrolledUpViewOnTheSameRows) {
  auto pane = std::make_shared<ChannelScrollback>();
  pane->setEntries(numbered(30));
  showSized(pane, {40, 10});
  for (int i = 0; i < 5; ++i) press(Key::of(KeyKind::Up));
  const std::string before = row(0);
  pane->setEntries(numbered(33));
  // Three new rows at the bottom raise the offset from 5 to 8, which keeps "m15" at the top.
  EXPECT_EQ(pane->getScrollOffset(), 8);
  EXPECT_EQ(row(0), before);

  pane->setEntries(numbered(28));  // five rows fewer: the offset drops by as many
  EXPECT_EQ(pane->getScrollOffset(), 3);
  pane->setEntries(numbered(20));
  // Eight rows fewer would take the offset from 3 below zero, so it stops at 0.
  EXPECT_EQ(pane->getScrollOffset(), 0);

  // At the bottom the view follows the newest rows.
  pane->setEntries(numbered(25));
  EXPECT_EQ(pane->getScrollOffset(), 0);
  EXPECT_EQ(text(12, 9, 3), "m24");

  // An equal list changes nothing and draws nothing.
  gui.update();
  pane->setEntries(numbered(25));
  EXPECT_FALSE(gui.update());
}

// With fewer rows than the height the largest offset is 0, so each of the upward keys leaves the
// view where it is.
TEST_F(ChannelComponentsTest, FewRowsStartAtTheTopAndNeverScroll) {
  auto pane = std::make_shared<ChannelScrollback>();
  pane->setEntries(numbered(3));
  showSized(pane, {40, 10});
  EXPECT_EQ(text(12, 0, 2), "m0");
  EXPECT_EQ(text(0, 3, 40), std::string(40, ' '));
  for (KeyKind k : {KeyKind::Up, KeyKind::PageUp, KeyKind::Home, KeyKind::WheelUp}) {
    press(Key::of(k));
    EXPECT_EQ(pane->getScrollOffset(), 0);
  }
}

TEST_F(ChannelComponentsTest, PageUpOnOneRowMovesByOne) {
  auto pane = std::make_shared<ChannelScrollback>();
  pane->setEntries(numbered(5));
  showSized(pane, {40, 1});
  // One less than a height of 1 would be no movement at all, so a page counts as at least one row.
  press(Key::of(KeyKind::PageUp));
  EXPECT_EQ(pane->getScrollOffset(), 1);
  EXPECT_EQ(text(12, 0, 2), "m3");
}

TEST_F(ChannelComponentsTest, RosterShowsPrefixesAndFitsItsWidth) {
  struct Case {
    const char* name;
    ChannelRoster::Nicks nicks;
    int width;
  };
  const std::string longNick(30, 'n');
  // The width is the longest nickname plus 3 columns for the separator, a blank and the prefix,
  // kept between 10 and 22: 15 letters give 18, while 30 letters stop at 22. The preferred height
  // stays 1 however many nicknames there are.
  const Case cases[] = {
      {"empty", {}, 10},
      {"short nicknames", {{"@", "ann"}, {"", "bo"}}, 10},
      {"one of 30 characters", {{"", longNick}}, 22},
      {"in between", {{"+", "fifteen_letters"}}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto roster = std::make_shared<ChannelRoster>();
    roster->setNicks(c.nicks);
    EXPECT_EQ(roster->preferredSize(), (Size{c.width, 1}));
  }

  auto roster = std::make_shared<ChannelRoster>();
  // The pane has three rows, so the fourth nickname has none to go on. At width 22 the long one is
  // cut to 19 letters.
  roster->setNicks({{"@", "ann"}, {"~@", "bo"}, {"", longNick}, {"+", "hidden"}});
  showSized(roster, {22, 3});
  EXPECT_EQ(text(0, 0, 22), TextWidth::pad("│ @ann", 22));
  EXPECT_EQ(text(0, 1, 22), TextWidth::pad("│ ~bo", 22));  // only the first prefix character
  EXPECT_EQ(text(0, 2, 22), "│  " + std::string(19, 'n'));
  // Column 0 is the separator, column 2 the prefix and column 3 the start of the nickname, each in
  // its own style.
  EXPECT_EQ(screen().cell(0, 0).style.foreground, Color::Red);
  EXPECT_EQ(screen().cell(2, 0).style, (Style{Color::BrightWhite, Color::Black, true}));
  EXPECT_EQ(screen().cell(3, 0).style, (Style{Color::White, Color::Black}));
}

}  // namespace
}  // namespace quorvel
