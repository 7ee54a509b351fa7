// Each widget's drawing and keys on the in-memory screen.

#include <gtest/gtest.h>

#include "ToolkitFixture.h"

namespace quorvel::tui::testing {
namespace {

// The fixture's cells, text and press update the screen first, but screen().cell and
// screen().cursor read the last frame drawn. A check on those two needs one of the others, or
// gui.update, before it.
class WidgetTest : public ToolkitFixture {};

TEST_F(WidgetTest, LabelDrawsItsLinesAndItsOwnColours) {
  auto label = std::make_shared<Label>(" LAUNCHING \nsecond");
  label->setStyle(Style{Color::BrightRed, Color::Black});
  showAlone(label);
  EXPECT_EQ(cells(0, 11), " LAUNCHING ");
  EXPECT_EQ(cells(1, 6), "second");
  EXPECT_EQ(screen().cell(1, 0).style.foreground, Color::BrightRed);
  EXPECT_EQ(screen().cell(1, 0).style.background, Color::Black);
  EXPECT_EQ(screen().cursor(), std::nullopt);  // nothing focusable: the cursor is hidden

  label->setText("  CONNECTED   ");
  EXPECT_EQ(cells(0, 14), "  CONNECTED   ");
}

// A wrapping label breaks at blanks within its width, or the drawn width when that is less,
// instead of cutting the text at the edge.
TEST_F(WidgetTest, WrappingLabelBreaksLongTextIntoRows) {
  auto label = std::make_shared<Label>("AI Tokens: 1234 | Unpriced: 0 | USAGE SAVE ERROR");
  label->setWrapColumns(20);
  // The preferred width is the wrap width itself, not the longest line, which has 19 columns
  // ("Unpriced: 0 | USAGE").
  EXPECT_EQ(label->preferredSize(), (Size{20, 3}));
  auto window = showAlone(label);
  EXPECT_EQ(cells(0, 20), "AI Tokens: 1234 |   ");
  EXPECT_EQ(cells(1, 20), "Unpriced: 0 | USAGE ");
  EXPECT_EQ(cells(2, 20), "SAVE ERROR          ");
  // At 12 columns the text takes five rows: "AI Tokens:", "1234 |", "Unpriced: 0", "| USAGE SAVE"
  // and "ERROR". The fourth fills the width exactly.
  window->setSize(Size{12, 5});
  EXPECT_EQ(cells(3, 12), "| USAGE SAVE");
  EXPECT_EQ(cells(4, 12), "ERROR       ");
}

TEST_F(WidgetTest, ButtonRunsItsActionOnEnterAndSpace) {
  int pressed = 0;
  auto button = std::make_shared<Button>("Save", [&] { ++pressed; });
  showAlone(button);
  EXPECT_EQ(cells(0, 8), "< Save >");
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().buttonFocused);
  // The cursor stands on the first letter of the label, after "< ".
  EXPECT_EQ(screen().cursor(), (Point{2, 0}));
  press(Key::of(KeyKind::Enter));
  press(Key::ofChar(U' '));
  // Ctrl+Enter is a different key from Enter and must not run the action, so the count stays at 2.
  press(Key::of(KeyKind::Enter, {.ctrl = true}));
  press(Key::ofChar(U'x'));
  EXPECT_EQ(pressed, 2);

  button->setEnabled(false);
  press(Key::of(KeyKind::Enter));
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().disabled);
}

TEST_F(WidgetTest, CheckBoxTogglesOnSpaceAndEnter) {
  auto box = std::make_shared<CheckBox>("secure");
  std::vector<bool> heard;
  // The listener gets the new state, so the two key presses below are heard as true, then false.
  box->setListener([&](bool on) { heard.push_back(on); });
  showAlone(box);
  EXPECT_EQ(cells(0, 10), "[ ] secure");
  press(Key::ofChar(U' '));
  EXPECT_EQ(cells(0, 10), "[x] secure");
  EXPECT_TRUE(box->checked());
  press(Key::of(KeyKind::Enter));
  EXPECT_FALSE(box->checked());
  box->setChecked(false);  // no change, no call
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(WidgetTest, ActionListMovesTheSelectionAndActivates) {
  auto list = std::make_shared<ActionList>();
  std::string ran;
  for (std::string id : {"alpha", "beta", "gamma", "delta"}) {
    // The id is captured by value because the loop variable is gone when the callbacks run. The
    // last callback supplies the line drawn, while selectedText and texts return the plain id.
    list->addItem({id, [&ran, id] { ran = id; }, [id] { return id + " [line]"; }});
  }
  // Three rows for four items, so that reaching the last one has to scroll.
  list->setPreferredSize(Size{20, 3});
  showAlone(list);
  EXPECT_EQ(cells(0, 20), "alpha [line]        ");
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().selectedFocused);
  EXPECT_EQ(screen().cell(0, 1).style, gui.theme().window);

  struct Step {
    Key key;
    int selected;
    const char* top;  // first row shown
  };
  // Each step starts from the state the previous one left. PageUp goes from 3 to 1, a move of 2
  // with three rows shown; beta is already the top row, so the view stays.
  for (const Step& s : std::vector<Step>{
           {Key::of(KeyKind::Down), 1, "alpha"},
           {Key::of(KeyKind::Down), 2, "alpha"},
           {Key::of(KeyKind::Down), 3, "beta"},  // scrolls to keep the selection shown
           {Key::of(KeyKind::Down), 3, "beta"},  // the last line: stays
           {Key::of(KeyKind::Home), 0, "alpha"},
           {Key::of(KeyKind::Up), 0, "alpha"},
           {Key::of(KeyKind::End), 3, "beta"},
           {Key::of(KeyKind::PageUp), 1, "beta"},
       }) {
    press(s.key);
    EXPECT_EQ(list->selectedIndex(), s.selected) << s.key.toString();
    // The cells are cut to the length of the expected name, since beta is followed by a blank
    // within the five columns.
    EXPECT_EQ(cells(0, 5).substr(0, std::string(s.top).size()), s.top) << s.key.toString();
  }
  // Item 1 is selected but drawn in row 0, because the list is scrolled by one.
  EXPECT_EQ(screen().cursor(), (Point{0, 0}));
  press(Key::of(KeyKind::Enter));
  EXPECT_EQ(ran, "beta");
  EXPECT_EQ(list->selectedText(), "beta");

  list->removeItem(3);
  // An index past the end is ignored.
  list->removeItem(99);
  EXPECT_EQ(list->texts(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  list->clear();
  EXPECT_EQ(list->selectedIndex(), -1);
  press(Key::of(KeyKind::Enter));  // nothing to run
}

TEST_F(WidgetTest, TextBoxEditsAtTheCursor) {
  auto box = std::make_shared<TextBox>(10);
  showAlone(box);
  struct Step {
    Key key;
    const char* text;
    int cursor;
  };
  // The steps build on each other. The cursor is given in screen columns, not characters: 日 typed
  // at the start moves it to 2. Backspace at the start and keys with Ctrl or Alt leave the text
  // alone.
  for (const Step& s : std::vector<Step>{
           {Key::ofChar(U'a'), "a", 1},
           {Key::ofChar(U'c'), "ac", 2},
           {Key::of(KeyKind::Left), "ac", 1},
           {Key::ofChar(U'b'), "abc", 2},
           {Key::of(KeyKind::End), "abc", 3},
           {Key::of(KeyKind::Backspace), "ab", 2},
           {Key::of(KeyKind::Home), "ab", 0},
           {Key::of(KeyKind::Delete), "b", 0},
           {Key::of(KeyKind::Backspace), "b", 0},
           {Key::ctrl(U'x'), "b", 0},
           {Key::alt(U'x'), "b", 0},
           {Key::ofChar(U'日'), "日b", 2},
       }) {
    press(s.key);
    EXPECT_EQ(box->text(), s.text) << s.key.toString();
    EXPECT_EQ(screen().cursor(), (Point{s.cursor, 0})) << s.key.toString();
  }
  EXPECT_EQ(cells(0, 10), "日b       ");
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().inputFocused);
}

TEST_F(WidgetTest, TextBoxScrollsToKeepTheCursorShown) {
  auto box = std::make_shared<TextBox>(5);
  showAlone(box);
  type("abcdefg");
  // The cursor after the g needs a column of its own, so a box of 5 shows only four characters and
  // a blank.
  EXPECT_EQ(cells(0, 5), "defg ");
  EXPECT_EQ(screen().cursor(), (Point{4, 0}));
  press(Key::of(KeyKind::Home));
  EXPECT_EQ(cells(0, 5), "abcde");
  EXPECT_EQ(screen().cursor(), (Point{0, 0}));
}

TEST_F(WidgetTest, MaskedBoxShowsStars) {
  auto box = std::make_shared<TextBox>(12);
  box->setMask(U'*');
  showAlone(box);
  type("sk-secret");
  EXPECT_EQ(box->text(), "sk-secret");
  EXPECT_EQ(cells(0, 12), "*********   ");
  // Searches the whole screen, not just the box, for the hidden text.
  EXPECT_EQ(screen().text().find("secret"), std::string::npos);
  EXPECT_EQ(screen().cursor(), (Point{9, 0}));
}

TEST_F(WidgetTest, InputPatternRefusesAKey) {
  auto port = std::make_shared<TextBox>(8, "6553");
  // The first digit typed is appended, so the cursor starts after the initial text.
  port->setInputFilter(TextBox::digits(5));
  showAlone(port);
  struct Step {
    Key key;
    const char* text;
  };
  // The comma expression presses the key before it reads the text. The filter looks at digits and
  // their number, not at the value: 96553 is accepted although port numbers end at 65535.
  for (const Step& s : std::vector<Step>{
           {Key::ofChar(U'x'), "6553"},  // not a digit: refused
           {Key::ofChar(U'0'), "65530"},
           {Key::ofChar(U'1'), "65530"},  // a sixth digit: refused
           {Key::of(KeyKind::Backspace), "6553"},
           {Key::of(KeyKind::Home), "6553"},
           {Key::ofChar(U'-'), "6553"},
           {Key::ofChar(U'9'), "96553"},
       })
    EXPECT_EQ((press(s.key), port->text()), s.text) << s.key.toString();
  EXPECT_EQ(cells(0, 8), "96553   ");
  // setText is the program's own: not filtered.
  port->setText("abc");
  EXPECT_EQ(port->text(), "abc");
}

TEST_F(WidgetTest, EditableTextAreaBreaksAndJoinsLines) {
  auto area = std::make_shared<TextArea>(Size{12, 3}, "abc");
  showAlone(area);
  press(Key::of(KeyKind::End));
  press(Key::of(KeyKind::Enter));
  type("de");
  EXPECT_EQ(area->text(), "abc\nde");
  EXPECT_EQ(screen().cursor(), (Point{2, 1}));
  // Home puts the cursor before the d, so Backspace removes the line feed and leaves the cursor at
  // the seam, column 3.
  press(Key::of(KeyKind::Home));
  press(Key::of(KeyKind::Backspace));  // joins with the line above
  EXPECT_EQ(area->text(), "abcde");
  EXPECT_EQ(screen().cursor(), (Point{3, 0}));
  press(Key::of(KeyKind::Enter));
  press(Key::of(KeyKind::Enter));
  press(Key::of(KeyKind::Enter));
  type("x");
  EXPECT_EQ(area->text(), "abc\n\n\nxde");
  EXPECT_EQ(cells(0, 3), "   ");  // scrolled: the first line left the top
  EXPECT_EQ(cells(2, 3), "xde");
  press(Key::of(KeyKind::Up));
  press(Key::of(KeyKind::Up));
  press(Key::of(KeyKind::Up));
  EXPECT_EQ(cells(0, 3), "abc");
  EXPECT_FALSE(gui.handleKey(Key::of(KeyKind::Up)));  // the first line: the focus may move on
  // Text set by the program has its CR LF pairs turned into single line feeds.
  area->setText("one\r\ntwo");
  EXPECT_EQ(area->text(), "one\ntwo");
}

TEST_F(WidgetTest, ReadOnlyTextAreaScrollsButNeverChanges) {
  std::string json = "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}";
  auto area = std::make_shared<TextArea>(Size{10, 2}, json, true);
  showAlone(area);
  EXPECT_EQ(cells(0, 5), "{    ");
  type("zz");
  press(Key::of(KeyKind::Backspace));
  press(Key::of(KeyKind::Enter));
  EXPECT_EQ(area->text(), json);
  // In a read-only area the keys move the view rather than a cursor: the first Down already
  // scrolls one line. End shows the last two of the five lines, and PageUp then moves back by one,
  // with two rows shown.
  press(Key::of(KeyKind::Down));
  EXPECT_EQ(cells(0, 8), "  \"a\": 1");
  press(Key::of(KeyKind::End));
  EXPECT_EQ(cells(1, 1), "}");
  press(Key::of(KeyKind::PageUp));
  EXPECT_EQ(cells(0, 8), "  \"b\": 2");
}

TEST_F(WidgetTest, ComboBoxChoosesFromItsPopup) {
  auto combo =
      std::make_shared<ComboBox>(std::vector<std::string>{"(none)", "nickname.", "token."});
  auto panel = Panel::vertical();
  panel->add(combo);
  panel->add(std::make_shared<Button>("Save"));
  auto window = showAlone(panel);
  // showAlone asked for the focus on the panel, so the combo box is given it here.
  window->setFocus(combo);
  // The box is as wide as its longest item: nickname. takes 9 columns, then a blank and the arrow
  // make 11.
  EXPECT_EQ(cells(0, 11), "(none)    ▼");
  EXPECT_TRUE(combo->select("token."));
  // An unknown item is refused and the earlier choice stays.
  EXPECT_FALSE(combo->select("other"));
  EXPECT_EQ(cells(0, 11), "token.    ▼");

  press(Key::of(KeyKind::Enter));
  // The popup is a window of its own and takes the keys. Its list starts at the current choice,
  // token., so one Up reaches nickname.
  ASSERT_NE(gui.activeWindow(), window);  // the popup list
  press(Key::of(KeyKind::Up));
  press(Key::of(KeyKind::Enter));
  EXPECT_EQ(gui.activeWindow(), window);
  EXPECT_EQ(combo->selectedItem(), "nickname.");

  // Space opens the popup as Enter does. Up only moves within the list; the choice changes on
  // Enter, so Escape leaves index 1.
  press(Key::ofChar(U' '));
  press(Key::of(KeyKind::Up));
  press(Key::of(KeyKind::Escape));  // keeps the choice
  EXPECT_EQ(gui.activeWindow(), window);
  EXPECT_EQ(combo->selectedIndex(), 1);
}

TEST_F(WidgetTest, PanelDrawsItsTitledBorderAndFill) {
  auto panel = Panel::vertical();
  panel->setBorder("Loaded Bots");
  auto list = panel->add(std::make_shared<ActionList>());
  list->addItem("helpbot");
  list->setPreferredSize(Size{17, 2});
  showAlone(panel);
  // The border adds one cell on each side: the list of 17 by 2 makes a panel of 19 by 4, with its
  // bottom edge in row 3.
  EXPECT_EQ(text(0, 0, 19), "┌─ Loaded Bots ───┐");
  EXPECT_EQ(text(0, 1, 19), "│helpbot          │");
  EXPECT_EQ(text(0, 3, 19), "└─────────────────┘");
  EXPECT_EQ(screen().cell(3, 0).style, gui.theme().title);
  EXPECT_EQ(screen().cursor(), (Point{1, 1}));

  panel->setFill(Style{Color::Black, Color::Red});
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().frame);  // until the next update
  gui.update();
  EXPECT_EQ(screen().cell(0, 0).style.background, Color::Red);
  // Column 18 is the right border, so the fill colours the frame's background too.
  EXPECT_EQ(screen().cell(18, 2).style.background, Color::Red);
}

/// A custom component drawn cell by cell: a bar of coloured, partly bold cells.
class Meter final : public Component {
 public:
  bool focusable() const override { return true; }
  // Having the focus and showing a cursor are separate: this component takes keys but leaves the
  // cursor hidden.
  std::optional<Point> cursorPosition() const override { return std::nullopt; }
  bool handleKey(const Key& key) override {
    // Returning false leaves the key unused, so it can be offered elsewhere.
    if (!key.is(KeyKind::WheelUp)) return false;
    std::lock_guard lock(mutex_);
    ++level_;
    // An update draws only when something changed, so the new level has to be announced.
    invalidate();
    return true;
  }
  void draw(Canvas& canvas, const DrawContext&) override {
    // The level is copied under the lock and the frame drawn from the copy, so one frame never
    // mixes two levels and the lock is not held while drawing.
    int level;
    {
      std::lock_guard lock(mutex_);
      level = level_;
    }
    canvas.fill(Style{Color::White, Color::Black});
    for (int x = 0; x < canvas.size().columns; ++x) {
      // With level 2, cells 0 and 1 are bright green and the others grey; only cell 0 is bold.
      Style s{x < level ? Color::BrightGreen : Color::BrightBlack, Color::Black, x == 0};
      canvas.put(x, 0, x < level ? U'█' : U'·', s);
    }
    canvas.put(0, 1, U'\x07', {});  // even a custom component cannot draw a control character
  }

 protected:
  // Two rows: the bar, and below it the cell for the control character.
  Size naturalSize() const override { return {6, 2}; }

 private:
  int level_ = 2;  // guarded by mutex_
};

TEST_F(WidgetTest, CustomComponentDrawsCellByCell) {
  auto meter = std::make_shared<Meter>();
  showAlone(meter);
  EXPECT_EQ(text(0, 0, 6), "██····");
  EXPECT_EQ(screen().cell(0, 0).style, (Style{Color::BrightGreen, Color::Black, true}));
  EXPECT_EQ(screen().cell(1, 0).style, (Style{Color::BrightGreen, Color::Black, false}));
  EXPECT_EQ(screen().cell(2, 0).style.foreground, Color::BrightBlack);
  EXPECT_EQ(screen().cell(0, 1).character, TextWidth::replacement);
  EXPECT_EQ(screen().cursor(), std::nullopt);  // focused, but it shows no cursor
  press(Key::of(KeyKind::WheelUp));
  EXPECT_EQ(text(0, 0, 6), "███···");
}

}  // namespace
}  // namespace quorvel::tui::testing
