// The desktop back end: painting in memory, and a real window under Xvfb. The window tests
// run this test binary again as the child that opens the window (with DISPLAY set for it
// alone) and records the keys it reads, while the test looks at the window with xdotool and
// xwd and types into it.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "TempDir.h"
#include "TestFiles.h"
#include "tui/DesktopSession.h"
#include "tui/toolkit/CellPainter.h"
#include "tui/toolkit/DesktopTerminal.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"

using namespace quorvel::tui;
using namespace quorvel::tui::testing;

namespace {

constexpr const char* childFolderVariable = "QUORVEL_DESKTOP_CHILD";
constexpr const char* windowTitle = "Desktop Smoke";

// A 32 by 32 checkered PNG.
const std::string iconPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x20\x00\x00"
    "\x00\x20\x08\x06\x00\x00\x00\x73\x7a\x7a\xf4\x00\x00\x00\x43\x49\x44\x41\x54\x78\xda\xed"
    "\xd4\xa1\x11\x00\x20\x0c\x03\xc0\x0e\x51\xdd\xfd\x47\x61\x2b\xd8\x00\x04\xc7\x55\xf0\x22"
    "\x32\x97\x57\x89\xcc\x9c\xbb\x8c\xaa\x6d\x6e\xfb\x01\x00\x00\xd0\x0e\x78\x3d\x70\xea\x03"
    "\x00\x00\xf4\x03\x3c\x21\x00\x00\x80\x27\x04\x00\xf8\x1e\xb0\x00\x7a\x49\x7c\x5b\xaa\x47"
    "\x78\x29\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    124);

/// The screen both the child's window and the test's expected frame show.
std::shared_ptr<TextBox> buildScreen(WindowSystem& gui) {
  auto background = Panel::vertical();
  background->setFill(Style{Color::White, Color::Black});
  auto bar = background->add(Panel::horizontal(), {.fill = true});
  bar->setFill(Style{Color::Black, Color::Red});
  auto title = bar->add(std::make_shared<Label>("TOP BAR"));
  title->setStyle(Style{Color::Black, Color::Red});
  gui.setBackground(background);

  auto window = std::make_shared<Window>("Smoke");
  window->setPlacement(Placement::Centered);
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("Hello from the desktop: 42 é ÄÖ 日本"));
  auto bold = panel->add(std::make_shared<Label>("bold bright"));
  bold->setStyle(Style{Color::BrightYellow, Color::Blue, true});
  auto box = panel->add(std::make_shared<TextBox>(12, "typed"));
  window->setContent(panel);
  window->setFocus(box);
  gui.addWindow(window);
  return box;
}

/// Keeps the frames the window system draws.
class CapturingTerminal final : public Terminal {
 public:
  explicit CapturingTerminal(Size size = {80, 24}) : size_(size) {}
  Size size() override { return size_; }
  void draw(const CellBuffer& frame) override { frame_ = frame; }
  void setCursor(std::optional<Point> position) override { cursor_ = position; }
  std::optional<Key> readKey() override { return std::nullopt; }
  void restore() override {}
  Size size_;
  CellBuffer frame_;
  std::optional<Point> cursor_;
};

/// The cells of the screen drawn at `size`, and the cursor.
std::pair<CellBuffer, std::optional<Point>> expectedFrame(Size size) {
  auto capture = new CapturingTerminal(size);
  WindowSystem gui{std::unique_ptr<Terminal>(capture)};
  buildScreen(gui);
  gui.update();
  return {capture->frame_, capture->cursor_};
}

/// The screen drawn at `size`, painted as the window paints it.
DesktopTerminal::Picture expectedPicture(Size size) {
  auto [frame, cursor] = expectedFrame(size);
  return DesktopTerminal::paint(frame, cursor);
}

/// Along the pixel row through the middle of the horizontal frame line that holds cells
/// (x, y) and (x + 1, y), the pixels that are not the line's colour.
int gapsInFrameLine(const DesktopTerminal::Picture& shot, Point origin, int x, int y,
                    std::uint32_t colour) {
  ScreenReader reader("─");
  const int w = reader.cellWidth(), h = reader.cellHeight();
  // The row of the two cells with the most pixels of the line's colour is the line's.
  int best = y * h, most = -1;
  for (int py = y * h; py < (y + 1) * h; ++py) {
    int n = 0;
    for (int px = x * w; px < (x + 2) * w; ++px)
      n += shot.at(origin.x + px, origin.y + py) == colour;
    if (n > most) best = py, most = n;
  }
  int gaps = 0;
  for (int px = x * w; px < (x + 2) * w; ++px)
    gaps += shot.at(origin.x + px, origin.y + best) != colour;
  return gaps;
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

/// This binary as the child that opens the window: the test DesktopTerminalChild.`name`.
std::unique_ptr<ChildProcess> startChild(const std::filesystem::path& folder,
                                         std::vector<std::string> environment,
                                         const std::string& name = "Run") {
  environment.push_back(std::string(childFolderVariable) + "=" + folder.string());
  return std::make_unique<ChildProcess>(
      self(), std::vector<std::string>{"--gtest_filter=DesktopTerminalChild." + name},
      folder / "child", environment);
}

/// Differing pixels between the expected picture and the shot at `origin`.
int differences(const DesktopTerminal::Picture& expected, const DesktopTerminal::Picture& shot,
                Point origin) {
  if (shot.width < origin.x + expected.width || shot.height < origin.y + expected.height)
    return expected.width * expected.height;
  int count = 0;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x)
      count += expected.at(x, y) != shot.at(origin.x + x, origin.y + y);
  return count;
}

bool haveDesktopTools() {
  return std::filesystem::exists("/usr/bin/Xvfb") && std::filesystem::exists("/usr/bin/xdotool") &&
         std::filesystem::exists("/usr/bin/xwd");
}

}  // namespace

// The child: opens the window, draws the screen and records every key until F10.
TEST(DesktopTerminalChild, Run) {
  const char* folderText = std::getenv(childFolderVariable);
  if (!folderText) GTEST_SKIP() << "runs on Xvfb for DesktopTerminalTest";
  std::filesystem::path folder(folderText);
  std::unique_ptr<Terminal> terminal;
  try {
    terminal = std::make_unique<DesktopTerminal>(
        DesktopTerminal::Options{.size = {80, 24},
                                 .title = windowTitle,
                                 .iconPng = iconPng,
                                 .position = {40, 40},
                                 .onClose = [folder] {
                                   std::ofstream(folder / "closed.txt") << "closed";
                                   std::_Exit(0);
                                 }});
  } catch (const quorvel::IoError& e) {
    std::ofstream(folder / "failure.txt") << e.what();
    return;
  }
  WindowSystem gui(std::move(terminal));
  auto box = buildScreen(gui);
  std::ofstream keys(folder / "keys.txt");
  bool done = false;
  gui.setKeyFilter([&](const Key& key) {
    keys << key.toString();
    if (key.is(KeyKind::WheelUp) || key.is(KeyKind::WheelDown))
      keys << "@" << key.position.x << "," << key.position.y;
    keys << "\n" << std::flush;
    done = key == Key::functionKey(10);
    return done;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    gui.update();
    gui.processPendingKeys();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gui.restore();
}

// The child: opens and closes windows while another thread sends them frames and the pointer
// moves over them, so that the event thread often wakes for the pointer while a wake-up sent
// for a frame is still on its way, and then closes the window.
TEST(DesktopTerminalChild, CloseWhileDrawing) {
  const char* folderText = std::getenv(childFolderVariable);
  if (!folderText) GTEST_SKIP() << "runs on Xvfb for DesktopTerminalTest";
  std::filesystem::path folder(folderText);
  std::atomic<bool> done{false};
  std::thread mover([&] { movePointerAbout(done); });
  for (int round = 0; round < 100; ++round) {
    auto terminal = std::make_unique<DesktopTerminal>(DesktopTerminal::Options{
        .size = {20, 5}, .title = windowTitle, .iconPng = {}, .position = {0, 0}, .onClose = {}});
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
      CellBuffer frame({20, 5});
      for (int i = 0; !stop; ++i) {
        Canvas(frame, {0, 0, 20, 5}).put(i % 20, 0, U'x', Style{});
        terminal->draw(frame);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    terminal->restore();
    stop = true;
    drawer.join();
    terminal.reset();
  }
  done = true;
  mover.join();
  std::ofstream(folder / "done.txt") << "done";
}

TEST(DesktopTerminalTest, PaintsColoursWideCharactersAndTheCursorInMemory) {
  CellBuffer cells({4, 2});
  Canvas canvas(cells, {0, 0, 4, 2});
  canvas.put(0, 0, U' ', Style{Color::Black, Color::Red});
  canvas.put(1, 0, U'日', Style{Color::White, Color::Blue});
  canvas.put(3, 0, U'A', Style{Color::BrightWhite, Color::Black});
  auto picture = DesktopTerminal::paint(cells, Point{0, 1});
  auto reader = ScreenReader("A ?");
  int w = reader.cellWidth(), h = reader.cellHeight();
  ASSERT_EQ(picture.width, 4 * w);
  ASSERT_EQ(picture.height, 2 * h);
  EXPECT_EQ(reader.background(picture, {0, 0}, 0, 0), 0xcd0000u);
  // The double-width character's background covers both of its cells.
  EXPECT_EQ(reader.background(picture, {0, 0}, 1, 0), 0x0000eeu);
  EXPECT_EQ(reader.background(picture, {0, 0}, 2, 0), 0x0000eeu);
  EXPECT_EQ(reader.character(picture, {0, 0}, 3, 0), U'A');
  int ink = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 3 * w; x < 4 * w; ++x) ink += picture.at(x, y) != 0;
  EXPECT_GT(ink, 10) << "the A leaves ink";
  // The cursor is a bar along the bottom of its cell in the text colour.
  EXPECT_EQ(picture.at(w / 2, 2 * h - 1), 0xe5e5e5u);
  EXPECT_EQ(picture.at(w / 2, h + 1), 0x000000u);
}

TEST(DesktopTerminalTest, WithoutADisplayTheWindowIsNotMade) {
  TempDir dir;
  auto child = startChild(dir.path(), {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(child->wait(desktopLimit), 0) << child->err();
  EXPECT_EQ(slurp(dir.path() / "failure.txt").rfind("No desktop display: ", 0), 0u)
      << slurp(dir.path() / "failure.txt");
}

TEST(DesktopTerminalTest, ShowsTheFrameAtItsPlaceWithTitleAndIconOnDesktop) {
  if (!haveDesktopTools()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
  TempDir dir;
  VirtualDisplay display(dir.path());
  ASSERT_TRUE(display.ready());
  auto child = startChild(dir.path(), display.environment());
  auto window = display.awaitWindow(windowTitle);
  ASSERT_TRUE(window) << slurp(dir.path() / "failure.txt") << child->err();
  EXPECT_TRUE(eventually([&] { return display.windows(windowTitle).size() == 1; }, desktopLimit))
      << child->err();

  auto expected = expectedPicture({80, 24});

  auto g = display.geometry(*window);
  EXPECT_EQ(g.x, 40);
  EXPECT_EQ(g.y, 40);
  EXPECT_EQ(g.width, expected.width);
  EXPECT_EQ(g.height, expected.height);
  EXPECT_EQ(expected.width % 80, 0);
  EXPECT_EQ(expected.height % 24, 0);
  EXPECT_TRUE(eventually(
      [&] {
        return display.iconSize(*window) == std::pair<long, long>{32, 32};
      },
      desktopLimit));

  DesktopTerminal::Picture shot;
  bool same = eventually(
      [&] {
        shot = display.screenshot(40, 40, expected.width, expected.height);
        return differences(expected, shot, {0, 0}) == 0;
      },
      desktopLimit);
  ASSERT_TRUE(same) << differences(expected, shot, {0, 0}) << " pixels differ in a shot of "
                    << shot.width << "x" << shot.height;
  // The red bar holds black text, read back from the pixels.
  ScreenReader reader("TOP BAR");
  EXPECT_EQ(reader.background(shot, {0, 0}, 79, 0), 0xcd0000u);
  EXPECT_EQ(reader.row(shot, {0, 0}, 0, 9), "TOP BAR  ");

  // The window's frame: its top line runs through two neighbouring cells without a gap.
  auto [frame, cursor] = expectedFrame({80, 24});
  std::optional<Point> line;
  for (int y = 0; y < 24 && !line; ++y)
    for (int x = 0; x + 1 < 80 && !line; ++x)
      if (frame.at(x, y).character == U'─' && frame.at(x + 1, y).character == U'─') line = {x, y};
  ASSERT_TRUE(line);
  EXPECT_EQ(gapsInFrameLine(shot, {0, 0}, line->x, line->y,
                            CellPainter::rgb(frame.at(line->x, line->y).style.foreground)),
            0);
}

// A larger window holds more cells, and the screen is laid out again for them.
TEST(DesktopTerminalTest, AResizedWindowHoldsMoreCellsOnDesktop) {
  if (!haveDesktopTools()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
  TempDir dir;
  VirtualDisplay display(dir.path());
  ASSERT_TRUE(display.ready());
  auto child = startChild(dir.path(), display.environment());
  auto window = display.awaitWindow(windowTitle);
  ASSERT_TRUE(window) << slurp(dir.path() / "failure.txt") << child->err();
  auto larger = expectedPicture({96, 28});
  display.xdotool(
      {"windowsize", *window, std::to_string(larger.width), std::to_string(larger.height)});
  DesktopTerminal::Picture shot;
  bool same = eventually(
      [&] {
        shot = display.screenshot(40, 40, larger.width, larger.height);
        return differences(larger, shot, {0, 0}) == 0;
      },
      desktopLimit);
  EXPECT_TRUE(same) << differences(larger, shot, {0, 0}) << " pixels differ";
}

TEST(DesktopTerminalTest, KeysTextAndWheelArriveAsToolkitKeysOnDesktop) {
  if (!haveDesktopTools()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
  TempDir dir;
  VirtualDisplay display(dir.path());
  ASSERT_TRUE(display.ready());
  auto child = startChild(dir.path(), display.environment());
  auto window = display.awaitWindow(windowTitle);
  ASSERT_TRUE(window) << slurp(dir.path() / "failure.txt") << child->err();
  ASSERT_TRUE(display.addKeySymbol("eacute"));
  // The window reads the keyboard's state (and its new key) when it gains the focus: only
  // once a first key has arrived may the next ones be pressed, or modifiers pressed later
  // would show on them. A busy machine may fail a tool now and then: focus and F5 are tried
  // again until one F5 has arrived.
  std::string arrived;
  ASSERT_TRUE(eventually(
      [&] {
        display.focus(*window);
        display.xdotool({"key", "F5"});
        return eventually([&] { return !(arrived = slurp(dir.path() / "keys.txt")).empty(); },
                          std::chrono::milliseconds(300));
      },
      desktopLimit));
  ASSERT_TRUE(arrived.starts_with("F5\n")) << arrived;

  // xdotool's key names, and what the toolkit must read for each.
  const std::vector<std::pair<std::string, std::string>> table{
      {"a", "a"},
      {"shift+a", "A"},
      {"space", "Space"},
      {"exclam", "!"},
      {"ctrl+a", "Ctrl+a"},
      {"ctrl+shift+a", "Ctrl+Shift+a"},
      {"alt+x", "Alt+x"},
      {"ctrl+alt+1", "Ctrl+Alt+1"},
      {"Return", "Enter"},
      {"KP_Enter", "Enter"},
      {"Escape", "Escape"},
      {"BackSpace", "Backspace"},
      {"Tab", "Tab"},
      {"shift+Tab", "Shift+Tab"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"Prior", "PageUp"},
      {"Next", "PageDown"},
      {"Up", "Up"},
      {"alt+Left", "Alt+Left"},
      {"ctrl+shift+Right", "Ctrl+Shift+Right"},
      {"F2", "F2"},
      {"shift+F2", "Shift+F2"},
      {"ctrl+F12", "Ctrl+F12"},
      {"alt+F4", "Alt+F4"},
      {"F12", "F12"},
  };
  std::vector<std::string> keys{"key", "--delay", "5"};
  display.xdotool({"key", "F6"});
  std::string expected;
  ASSERT_TRUE(eventually(
      [&] {
        expected = slurp(dir.path() / "keys.txt");
        return expected.ends_with("F6\n");
      },
      desktopLimit));
  for (auto& [name, read] : table) {
    keys.push_back(name);
    expected += read + "\n";
  }
  display.xdotool(keys);
  display.xdotool({"type", "--delay", "5", "Hé"});
  expected += "H\né\n";
  // Wheel steps at pixel (25, 45) of the window: cell (2, 2) with 10 by 19 pixel cells, say.
  ScreenReader reader(" ");
  int px = 2 * reader.cellWidth() + 5, py = 2 * reader.cellHeight() + 7;
  display.xdotool({"mousemove", "--window", *window, std::to_string(px), std::to_string(py),
                   "click", "4", "click", "5", "click", "5"});
  expected += "WheelUp@2,2\nWheelDown@2,2\nWheelDown@2,2\n";
  display.xdotool({"key", "F10"});
  expected += "F10\n";

  EXPECT_EQ(child->wait(desktopLimit), 0) << child->err();
  EXPECT_EQ(slurp(dir.path() / "keys.txt"), expected);
}

// A window closed while frames and wake-ups still arrive for it ends without an X error.
TEST(DesktopTerminalTest, ClosingWhileFramesArriveEndsCleanlyOnDesktop) {
  if (!haveDesktopTools()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
  TempDir dir;
  VirtualDisplay display(dir.path());
  ASSERT_TRUE(display.ready());
  auto child = startChild(dir.path(), display.environment(), "CloseWhileDrawing");
  EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0) << child->err();
  EXPECT_EQ(slurp(dir.path() / "done.txt"), "done") << child->err();
}

TEST(DesktopTerminalTest, TheCloseButtonRunsTheCloseActionOnDesktop) {
  if (!haveDesktopTools()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
  TempDir dir;
  VirtualDisplay display(dir.path());
  ASSERT_TRUE(display.ready());
  auto child = startChild(dir.path(), display.environment());
  auto window = display.awaitWindow(windowTitle);
  ASSERT_TRUE(window) << slurp(dir.path() / "failure.txt") << child->err();
  ASSERT_TRUE(display.requestClose(*window));
  EXPECT_EQ(child->wait(desktopLimit), 0) << child->err();
  EXPECT_EQ(slurp(dir.path() / "closed.txt"), "closed");
  EXPECT_TRUE(display.windows(windowTitle).empty());
}
