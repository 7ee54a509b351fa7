// The program's terminal interface in a desktop window, end to end: build/quorvel -g on a
// temporary configuration folder, on an Xvfb display the test starts, looked at with xdotool
// and xwd and typed into with xdotool.

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "TestFiles.h"
#include "core/JsonFiles.h"
#include "tui/DesktopSession.h"

using namespace quorvel::tui;
using namespace quorvel::tui::testing;
namespace fs = std::filesystem;

namespace {

// Compared with the start of the bottom row, so text after the hints does not matter to the test.
const std::string hotKeys = "F2: Launch Bot | F4: Destroy Bot | F10: Master Config | F12: Shutdown";
// Top left corner the window must have on the display; the screenshot is taken from the same
// point, so a window placed elsewhere also fails the picture checks.
constexpr Point origin{40, 40};

class DesktopWindow : public ::testing::Test {
 protected:
  fs::path conf() const { return dir.path() / "conf"; }
  void write(const std::string& text) {
    fs::create_directories(conf());
    std::ofstream(conf() / "quorvel.json") << text;
  }
  std::string settings() const { return slurp(conf() / "quorvel.json"); }
  // Takes the options by value because it adds -f with the temporary folder to them. The counter
  // gives each run a path of its own, run0 and then run1, so two runs in one test do not share it.
  std::unique_ptr<ChildProcess> run(std::vector<std::string> options,
                                    const std::vector<std::string>& environment) {
    options.insert(options.end(), {"-f", conf().string()});
    return std::make_unique<ChildProcess>(
        QUORVEL_BINARY, options, dir.path() / ("run" + std::to_string(runs++)), environment);
  }

  TempDir dir;
  int runs = 0;
};

class DesktopWindowOnXvfb : public DesktopWindow {
 protected:
  // The tools are checked before the display starts. A skip or a failed assertion here keeps the
  // test body from running, so the tests can use display without a null check.
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool") ||
        !fs::exists("/usr/bin/xwd"))
      GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    display = std::make_unique<VirtualDisplay>(dir.path());
    ASSERT_TRUE(display->ready());
  }
  // As a member of the derived fixture it is destroyed before dir, whose folder it was given.
  std::unique_ptr<VirtualDisplay> display;
};

}  // namespace

TEST_F(DesktopWindowOnXvfb, MainWindowThenF12SavesAndEndsOnDesktop) {
  // There is no "guiMode" in these settings, so finding it after F12 proves that the shutdown
  // wrote it.
  write(R"({"openAiKey":"k"})");
  auto quorvel = run({"-g"}, display->environment());
  auto window = display->awaitWindow("QUORVEL");
  ASSERT_TRUE(window) << quorvel->err() << slurp(conf() / "quorvel-logs" / "exceptions.log");
  EXPECT_TRUE(eventually([&] { return display->windows("QUORVEL").size() == 1; }, desktopLimit));

  ScreenReader reader(screenAlphabet);
  auto g = display->geometry(*window);
  EXPECT_EQ(g.x, origin.x);
  EXPECT_EQ(g.y, origin.y);
  // The window must fit 80 columns and 24 rows exactly: cells of 8 by 16 pixels, for example,
  // would make it 640 by 384.
  EXPECT_EQ(g.width, 80 * reader.cellWidth());
  EXPECT_EQ(g.height, 24 * reader.cellHeight());
  EXPECT_TRUE(eventually(
      [&] {
        return display->iconSize(*window) == std::pair<long, long>{32, 32};
      },
      desktopLimit));

  // The red bars are painted once the first pass of the UI loop has drawn the screen.
  DesktopTerminal::Picture shot;
  // Polls until the last column of the first and last rows, 0 and 23, is red. The size is compared
  // first, so the cells of a picture with other dimensions are not looked at.
  ASSERT_TRUE(eventually(
      [&] {
        shot = display->screenshot(origin.x, origin.y, g.width, g.height);
        return shot.width == g.width && shot.height == g.height &&
               reader.background(shot, {0, 0}, 79, 0) == 0xcd0000 &&
               reader.background(shot, {0, 0}, 79, 23) == 0xcd0000;
      },
      desktopLimit));
  auto rows = reader.rows(shot, {0, 0}, {80, 24});
  std::string screen;
  for (auto& r : rows) screen += r + "\n";
  // rfind with position 0 can match at the start alone, so a result of 0 means that the row begins
  // with the text.
  EXPECT_EQ(rows[0].rfind("QUORVEL ", 0), 0u) << screen;
  EXPECT_EQ(rows[23].rfind(hotKeys, 0), 0u) << screen;
  EXPECT_NE(screen.find("Loaded Bots"), std::string::npos) << screen;
  // The background between the bars is black.
  EXPECT_EQ(reader.background(shot, {0, 0}, 0, 12), 0x000000u);

  // Read before the key is sent, to show that starting with -g has not already saved the mode.
  EXPECT_FALSE(quorvel::JsonFiles::read(conf() / "quorvel.json").contains("guiMode"));
  // xdotool sends the key to the window that has the focus, so the focus must be set first.
  display->focus(*window);
  display->xdotool({"key", "F12"});
  EXPECT_EQ(quorvel->wait(desktopLimit), 0) << quorvel->err();
  // The shutdown saved the settings, with "guiMode" from the command line.
  EXPECT_TRUE(quorvel::JsonFiles::read(conf() / "quorvel.json").getBool("guiMode", false))
      << settings();
}

TEST_F(DesktopWindowOnXvfb, ClosingTheWindowEndsWithoutSavingOnDesktop) {
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> options;
  } cases[] = {{"-g", R"({"openAiKey":"k"})", {"-g"}},
               {"guiMode in the settings", R"({"guiMode":true,"openAiKey":"k"})", {}}};
  // Both cases use the same configuration folder; each overwrites the settings of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.settings);
    auto quorvel = run(c.options, display->environment());
    auto window = display->awaitWindow("QUORVEL");
    ASSERT_TRUE(window) << quorvel->err();
    // Taken once the window is up, so the later comparison covers just what closing does to the
    // file.
    std::string loaded = settings();
    ASSERT_TRUE(display->requestClose(*window));
    EXPECT_EQ(quorvel->wait(desktopLimit), 0) << quorvel->err();
    EXPECT_EQ(settings(), loaded);
    // The old window must be gone, or the next case could find it instead of its own.
    EXPECT_TRUE(display->windows("QUORVEL").empty());
  }
}

TEST_F(DesktopWindow, WithoutADisplayRunsWithoutTheTerminalInterface) {
  write("{}");
  auto quorvel = run({"-g"}, {"DISPLAY", "WAYLAND_DISPLAY"});
  // The missing display does not make the run fail: it ends by itself with 0, reports the absent
  // key on the error stream and leaves the display problem in exceptions.log.
  EXPECT_EQ(quorvel->wait(desktopLimit), 0) << quorvel->err();
  EXPECT_NE(quorvel->err().find("No OpenAI Key in config file!\n"), std::string::npos)
      << quorvel->err();
  EXPECT_NE(slurp(conf() / "quorvel-logs" / "exceptions.log").find("No desktop display"),
            std::string::npos);
}
