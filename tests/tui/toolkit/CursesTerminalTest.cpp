// The ncursesw back end on a real terminal: a tmux pane runs this test binary as the child
// that draws a window and records the keys it reads, while the test sends keys with tmux.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"

using namespace quorvel::tui;

namespace {

constexpr const char* childFolderVariable = "QUORVEL_TOOLKIT_CHILD";

/// Runs tmux on its own server socket and gives its standard output.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& folder)
      : folder_(folder), socket_("quorvel-toolkit-" + std::to_string(::getpid())) {}
  ~Tmux() { run({"kill-server"}); }

  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    auto out = folder_ / ("tmux" + std::to_string(calls_++));
    std::filesystem::create_directories(out);
    ProcessRunner tmux("/usr/bin/tmux", args, out);
    tmux.wait();
    return slurp(out / "stdout.txt");
  }
  std::string screen(const std::string& session) {
    return run({"capture-pane", "-p", "-t", session});
  }

 private:
  std::filesystem::path folder_;
  std::string socket_;
  int calls_ = 0;
};

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace

// The child: draws a window on the terminal it was started on and records every key.
TEST(CursesTerminalChild, Run) {
  const char* folderText = std::getenv(childFolderVariable);
  if (!folderText) GTEST_SKIP() << "runs inside tmux for CursesTerminalTest";
  std::filesystem::path folder(folderText);
  std::unique_ptr<Terminal> terminal;
  try {
    terminal = std::make_unique<CursesTerminal>();
  } catch (const std::exception& e) {
    std::ofstream(folder / "failure.txt") << e.what();
    return;
  }
  WindowSystem gui(std::move(terminal));
  auto window = std::make_shared<Window>("Smoke");
  window->setPlacement(Placement::Centered);
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("wide 日本語 end"));
  auto box = panel->add(std::make_shared<TextBox>(12));
  window->setContent(panel);
  gui.addWindow(window);
  std::ofstream keys(folder / "keys.txt");
  bool done = false;
  gui.setKeyFilter([&](const Key& key) {
    keys << key.toString() << "\n" << std::flush;
    done = key == Key::functionKey(10);
    return done;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    gui.update();
    if (!ready) std::ofstream(folder / "ready.txt") << "ready";
    ready = true;
    gui.processPendingKeys();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gui.restore();
  std::ofstream(folder / "text.txt") << box->text();
}

TEST(CursesTerminalTest, RefusesStandardInputThatIsNotATerminal) {
  int saved = dup(STDIN_FILENO);
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
  EXPECT_EQ(failure([] { CursesTerminal terminal; }), "Standard input or output is not a terminal");
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// Needs tmux; waits in real time for the terminal's Escape delay between keys.
TEST(CursesTerminalTest, KeysDrawingAndRestoreInTmux) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux tmux(dir.path());
  std::string d = dir.path().string();
  std::string child = "stty -g > " + d + "/before; env " + childFolderVariable + "=" + d +
                      " TERM=xterm-256color LANG=C.UTF-8 " + self() +
                      " --gtest_filter=CursesTerminalChild.Run 2> " + d +
                      "/stderr.txt; echo EXIT=$?; stty -g > " + d + "/after; sleep 60";
  tmux.run({"new-session", "-d", "-s", "s", "-x", "80", "-y", "24", child});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "ready.txt"); }));
  ASSERT_TRUE(eventually([&] {
    return tmux.screen("s").find("wide 日本語 end") != std::string::npos;
  })) << tmux.screen("s");
  EXPECT_NE(tmux.screen("s").find("┌─ Smoke ─"), std::string::npos) << tmux.screen("s");

  auto send = [&](std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "s"});
    tmux.run(keys);
    // Keys apart by more than the Escape delay, so Escape is never read as Alt.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  };
  send({"F2"});
  send({"S-F2"});
  send({"a"});
  send({"C-a"});
  send({"M-x"});
  send({"Up"});
  send({"BTab"});
  send({"-H", "1b", "5b", "39", "39", "7a"});  // an escape sequence no terminal defines
  send({"b"});

  // A resize redraws at the new size: the window is centred again. It comes right after an
  // Escape, which is still read as Escape.
  auto titleColumn = [&] {
    std::string screen = tmux.screen("s");
    std::size_t at = screen.find("┌─ Smoke ─");
    if (at == std::string::npos) return std::string::npos;
    std::size_t lineStart = screen.rfind('\n', at);
    return at - (lineStart == std::string::npos ? 0 : lineStart + 1);
  };
  EXPECT_EQ(titleColumn(), 31u) << tmux.screen("s");
  send({"Escape", ";", "resize-window", "-t", "s", "-x", "60", "-y", "20"});
  EXPECT_TRUE(eventually([&] { return titleColumn() == 21u; })) << tmux.screen("s");
  send({"F10"});
  ASSERT_TRUE(eventually([&] { return tmux.screen("s").find("EXIT=0") != std::string::npos; }))
      << tmux.screen("s");
  EXPECT_EQ(slurp(dir.path() / "keys.txt"),
            "F2\nShift+F2\na\nCtrl+a\nAlt+x\nUp\nShift+Tab\nb\nEscape\nF10\n");
  EXPECT_EQ(slurp(dir.path() / "text.txt"), "ab");

  // Restored: the normal screen is back, the cursor shows and the modes are as before.
  std::string after = tmux.screen("s");
  EXPECT_EQ(after.find("wide 日本語 end"), std::string::npos) << after;
  EXPECT_EQ(tmux.run({"display-message", "-p", "-t", "s", "#{cursor_flag}"}), "1\n");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "after"); }));
  EXPECT_EQ(slurp(dir.path() / "before"), slurp(dir.path() / "after"));
  EXPECT_EQ(slurp(dir.path() / "stderr.txt"), "");

  // A terminal that cannot position the cursor is refused.
  std::string dumb = "env " + std::string(childFolderVariable) + "=" + d + " TERM=dumb " + self() +
                     " --gtest_filter=CursesTerminalChild.Run; sleep 60";
  tmux.run({"new-session", "-d", "-s", "dumb", "-x", "80", "-y", "24", dumb});
  // The child creates the file before it writes the text: wait for the text.
  EXPECT_TRUE(eventually([&] { return !slurp(dir.path() / "failure.txt").empty(); }));
  EXPECT_EQ(slurp(dir.path() / "failure.txt"), "The terminal cannot position the cursor");
}
