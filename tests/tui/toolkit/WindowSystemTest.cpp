// Windows on the in-memory screen: placement, focus, the cursor, modal windows, clipping,
// resizing and the keys no component used.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ToolkitFixture.h"

namespace quorvel::tui::testing {
namespace {

class WindowSystemTest : public ToolkitFixture {
 protected:
  /// A centred window titled "Bot" holding three buttons under each other.
  std::shared_ptr<Window> buttonsWindow() {
    auto window = std::make_shared<Window>("Bot");
    window->setPlacement(Placement::Centered);
    auto panel = Panel::vertical();
    for (auto name : {"Server", "Channels", "Notes"})
      buttons.push_back(panel->add(std::make_shared<Button>(name)));
    window->setContent(panel);
    return window;
  }
  std::vector<std::shared_ptr<Button>> buttons;
};

TEST_F(WindowSystemTest, CentredWindowHasAFrameWithItsTitle) {
  gui.addWindow(buttonsWindow());
  // 12 columns of buttons and the frame: 14 by 5, centred on 80 by 24.
  EXPECT_EQ(cells(9, 47).substr(33), "┌─ Bot ──────┐");
  EXPECT_EQ(cells(10, 47).substr(33), "│< Server >  │");
  EXPECT_EQ(cells(13, 47).substr(33), "└────────────┘");
  EXPECT_EQ(screen().cell(0, 0).style, gui.theme().background);
}

TEST_F(WindowSystemTest, TabAndArrowsMoveTheFocusAndTheCursorFollows) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  gui.update();
  EXPECT_EQ(window->focused(), buttons[0]);  // the first component has the focus
  EXPECT_EQ(screen().cursor(), (Point{36, 10}));
  struct Step {
    Key key;
    int focused;
  };
  for (const Step& s : std::vector<Step>{
           {Key::of(KeyKind::Tab), 1},
           {Key::of(KeyKind::Tab), 2},
           {Key::of(KeyKind::Tab), 0},  // wraps around
           {Key::shiftTab(), 2},
           {Key::of(KeyKind::Up), 1},
           {Key::of(KeyKind::Down), 2},
           {Key::of(KeyKind::Down), 2},  // arrows stop at the end
           {Key::of(KeyKind::Left), 1},
           {Key::of(KeyKind::Right, {.ctrl = true}), 1},
       }) {
    press(s.key);
    EXPECT_EQ(window->focused(), buttons[static_cast<std::size_t>(s.focused)]) << s.key.toString();
    EXPECT_EQ(screen().cursor(), (Point{36, 10 + s.focused})) << s.key.toString();
  }
  EXPECT_EQ(screen().cell(34, 11).style, gui.theme().buttonFocused);
  EXPECT_EQ(screen().cell(34, 10).style, gui.theme().button);

  // A disabled button is passed over; the focus leaves a component that left the window.
  buttons[2]->setEnabled(false);
  press(Key::of(KeyKind::Tab));
  EXPECT_EQ(window->focused(), buttons[0]);
  std::static_pointer_cast<Panel>(window->content())->remove(buttons[0]);
  EXPECT_EQ(window->focused(), buttons[1]);
}

TEST_F(WindowSystemTest, KeysGoToTheTopWindowAndListenersSeeUnusedOnes) {
  std::vector<std::string> heard;
  auto lower = buttonsWindow();
  gui.addWindow(lower);
  auto view = std::make_shared<Window>("#lobby");
  view->setPlacement(Placement::FullScreen);
  view->setDecorated(false);
  int backPressed = 0;
  auto back = std::make_shared<Button>("Back", [&] { ++backPressed; });
  view->setContent(back);
  view->addKeyListener([&](const Key& key) {
    heard.push_back(key.toString());
    if (!key.is(KeyKind::Escape)) return false;
    view->close();
    return true;
  });
  gui.addWindow(view);
  EXPECT_EQ(gui.activeWindow(), view);
  EXPECT_EQ(cells(0, 8), "< Back >");  // undecorated and full screen: no frame

  EXPECT_TRUE(gui.handleKey(Key::of(KeyKind::Enter)));  // the button uses it
  EXPECT_FALSE(gui.handleKey(Key::ofChar(U'q')));
  EXPECT_TRUE(gui.handleKey(Key::of(KeyKind::Escape)));
  EXPECT_EQ(backPressed, 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"q", "Escape"}));
  EXPECT_FALSE(view->isShown());
  EXPECT_EQ(gui.activeWindow(), lower);

  // Adding a shown window again brings it to the front.
  auto other = buttonsWindow();
  gui.addWindow(other);
  gui.addWindow(lower);
  EXPECT_EQ(gui.windows(), (std::vector<std::shared_ptr<Window>>{other, lower}));
}

TEST_F(WindowSystemTest, ModalWindowKeepsTheKeysWhenAnotherWindowOpens) {
  auto editor = buttonsWindow();
  gui.addWindow(editor);
  auto dialog = std::make_shared<Window>("Question");
  dialog->setModal(true);
  dialog->setContent(std::make_shared<Button>("OK"));
  gui.addWindow(dialog);
  auto picker = buttonsWindow();
  gui.addWindow(picker);
  EXPECT_EQ(gui.windows(), (std::vector<std::shared_ptr<Window>>{editor, picker, dialog}));
  EXPECT_EQ(gui.activeWindow(), dialog);
  dialog->close();
  EXPECT_EQ(gui.activeWindow(), picker);
}

TEST_F(WindowSystemTest, WindowLargerThanTheScreenIsClipped) {
  screen().resize({20, 6});
  auto window = std::make_shared<Window>("A title far wider than the screen");
  window->setPlacement(Placement::Centered);
  auto panel = Panel::vertical();
  auto box = panel->add(std::make_shared<TextBox>(30));
  for (int i = 0; i < 10; ++i) panel->add(std::make_shared<Label>("a日本語のテキストです"));
  window->setContent(panel);
  gui.addWindow(window);
  EXPECT_TRUE(gui.update());
  EXPECT_EQ(row(0), "┌─ A title far wid─┐");
  EXPECT_EQ(row(2), "│a日本語のテキスト │");  // cut, never split, at the right edge
  EXPECT_EQ(row(5), "└──────────────────┘");
  EXPECT_EQ(screen().cursor(), (Point{1, 1}));

  screen().resize({0, 0});
  EXPECT_TRUE(gui.update());
  screen().resize({1, 1});
  EXPECT_TRUE(gui.update());
  EXPECT_TRUE(gui.handleKey(Key::ofChar(U'x')));
  EXPECT_EQ(box->text(), "x");
}

TEST_F(WindowSystemTest, ResizeRedrawsAtTheNewSize) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  EXPECT_TRUE(gui.update());
  EXPECT_FALSE(gui.update());  // nothing changed
  int frames = screen().frames();
  screen().resize({40, 10});
  EXPECT_TRUE(gui.update());
  EXPECT_EQ(screen().frames(), frames + 1);
  EXPECT_EQ(cells(2, 27).substr(13), "┌─ Bot ──────┐");

  // A change from another thread is drawn by the next update.
  std::thread([&] { buttons[0]->setLabel("Srv"); }).join();
  EXPECT_TRUE(gui.update());
  EXPECT_EQ(text(14, 3, 7), "< Srv >");
}

TEST_F(WindowSystemTest, BackgroundDrawsBehindTheWindows) {
  auto background = Panel::border();
  auto top = background->add(Panel::horizontal(), {.region = Region::Top});
  top->setFill(Style{Color::Black, Color::Red});
  top->add(std::make_shared<Label>("QUORVEL"))->setStyle(Style{Color::Black, Color::Red});
  gui.setBackground(background);
  gui.addWindow(buttonsWindow());
  EXPECT_EQ(cells(0, 7), "QUORVEL");
  EXPECT_EQ(screen().cell(50, 0).style.background, Color::Red);
  EXPECT_EQ(screen().cell(50, 1).style.background, Color::Black);
}

TEST_F(WindowSystemTest, KeyFilterSeesPendingKeysFirst) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  std::vector<std::string> hot;
  gui.setKeyFilter([&](const Key& key) {
    if (key != Key::functionKey(2)) return false;
    hot.push_back(key.toString());
    return true;
  });
  screen().pushKey(Key::functionKey(2, {.shift = true}));
  screen().pushKey(Key::functionKey(2));
  screen().pushKey(Key::of(KeyKind::Tab));
  EXPECT_EQ(gui.processPendingKeys(), 3u);
  EXPECT_EQ(hot, (std::vector<std::string>{"F2"}));
  EXPECT_EQ(window->focused(), buttons[1]);
  EXPECT_EQ(gui.processPendingKeys(), 0u);
}

// Windows stay between reserved rows (the bars) and give up the rows of their growing parts
// when short of room; full-screen windows still cover everything.
TEST_F(WindowSystemTest, WindowsKeepClearOfTheReservedRows) {
  gui.setReservedRows(1, 1);
  auto tall = std::make_shared<Window>("Tall");
  tall->setPlacement(Placement::Centered);
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("head"));
  auto area = panel->add(std::make_shared<TextArea>(Size{20, 30}, "text"), {.grow = true});
  panel->add(std::make_shared<Button>("Save"));
  tall->setContent(panel);
  gui.addWindow(tall);
  // 22 columns by 34 rows wanted: 22 rows given, from row 1 to row 22.
  EXPECT_EQ(text(29, 1, 9), "┌─ Tall ─");
  EXPECT_EQ(text(29, 22, 3), "└──");
  EXPECT_EQ(text(30, 21, 8), "< Save >");  // the last row inside the frame
  EXPECT_EQ(area->screenArea().rows, 18);
  EXPECT_EQ(screen().cell(29, 0).character, U' ');
  EXPECT_EQ(screen().cell(29, 23).character, U' ');

  // The default placement cascades from the first free row, and stays above the bottom one.
  auto cascade = std::make_shared<Window>("Cascade");
  cascade->setContent(std::make_shared<Label>(std::string(5, 'x') +
                                              "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"));
  gui.addWindow(cascade);
  EXPECT_EQ(text(4, 1, 10), "┌─ Cascade");
  EXPECT_EQ(screen().cell(4, 23).character, U' ');

  auto full = std::make_shared<Window>();
  full->setPlacement(Placement::FullScreen);
  full->setDecorated(false);
  full->setContent(std::make_shared<Label>("top row"));
  gui.addWindow(full);
  EXPECT_EQ(cells(0, 7), "top row");

  // A screen with no rows to spare ignores the reservation.
  full->close();
  cascade->close();
  screen().resize({40, 4});
  EXPECT_EQ(text(9, 0, 7), "┌─ Tall");
}

// A click gives the focus to the component under it; a click beside every component
// changes nothing.
TEST_F(WindowSystemTest, AClickFocusesTheComponentUnderIt) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  gui.update();
  Key click = Key::of(KeyKind::Click);
  click.position = {36, 12};  // "Notes"
  press(click);
  EXPECT_EQ(window->focused(), buttons[2]);
  EXPECT_EQ(screen().cursor(), (Point{36, 12}));
  click.position = {0, 0};
  press(click);
  EXPECT_EQ(window->focused(), buttons[2]);
}

// A focused button that disables itself gets the focus back once enabled, unless the focus
// was moved meanwhile.
TEST_F(WindowSystemTest, ADisabledButtonGetsTheFocusBackWhenEnabled) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  window->setFocus(buttons[1]);
  buttons[1]->setEnabled(false);
  gui.update();
  EXPECT_EQ(window->focused(), buttons[0]);
  buttons[1]->setEnabled(true);
  gui.update();
  EXPECT_EQ(window->focused(), buttons[1]);
  EXPECT_EQ(screen().cursor(), (Point{36, 11}));

  buttons[1]->setEnabled(false);
  gui.update();
  press(Key::of(KeyKind::Tab));  // the operator moves on: the focus stays where it went
  EXPECT_EQ(window->focused(), buttons[2]);
  buttons[1]->setEnabled(true);
  gui.update();
  EXPECT_EQ(window->focused(), buttons[2]);
}

TEST_F(WindowSystemTest, FocusSetWhileTheScreenIsDrawnIsNotLost) {
  // The drawing thread replaces a focus that cannot stay (here a component of no window)
  // with the first one; a focus set meanwhile by another thread must win.
  auto window = buttonsWindow();
  gui.addWindow(window);
  auto stray = std::make_shared<Button>("Stray");
  std::atomic<bool> stop{false};
  std::thread drawing([&] {
    while (!stop) window->focused();
  });
  int lost = 0;
  for (int i = 0; i < 20000; ++i) {
    window->setFocus(stray);
    // A pause of varying length that never gives up the processor: yielding would make the
    // test's time follow the machine's load.
    for (int spin = 0; spin < (i % 64) * 100; ++spin) (void)stop.load(std::memory_order_relaxed);
    window->setFocus(buttons[2]);
    if (window->focused() != buttons[2]) ++lost;
  }
  stop = true;
  drawing.join();
  EXPECT_EQ(lost, 0);
}

TEST_F(WindowSystemTest, EscapeRunsTheWindowsEscapeActionUnlessAComponentUsedIt) {
  auto window = buttonsWindow();
  gui.addWindow(window);
  int escapes = 0;
  window->onEscape([&] { ++escapes; });
  EXPECT_TRUE(gui.handleKey(Key::of(KeyKind::Escape)));
  EXPECT_FALSE(gui.handleKey(Key::of(KeyKind::Escape, {.shift = true})));
  EXPECT_EQ(escapes, 1);
}

TEST_F(WindowSystemTest, RestoreStopsDrawing) {
  gui.addWindow(buttonsWindow());
  gui.update();
  gui.restore();
  EXPECT_TRUE(screen().restored());
  buttons[0]->setLabel("changed");
  EXPECT_FALSE(gui.update());
  screen().pushKey(Key::of(KeyKind::Tab));
  EXPECT_EQ(gui.readKey(), std::nullopt);
}

TEST(KeyTest, ModifiersArePartOfTheKey) {
  EXPECT_NE(Key::functionKey(2, {.shift = true}), Key::functionKey(2));
  EXPECT_NE(Key::ctrl(U'a'), Key::ofChar(U'a'));
  EXPECT_EQ(Key::functionKey(12), Key::functionKey(12));
  EXPECT_EQ(Key::functionKey(2, {.ctrl = true, .alt = true, .shift = true}).toString(),
            "Ctrl+Alt+Shift+F2");
  EXPECT_EQ(Key::shiftTab().toString(), "Shift+Tab");
  EXPECT_EQ(Key::ofChar(U' ').toString(), "Space");
}

}  // namespace
}  // namespace quorvel::tui::testing
