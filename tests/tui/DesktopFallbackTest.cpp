// A start that asks for the desktop window (-g, or "guiMode" saved by an earlier run) where
// no display is reachable: one line on standard error, then the terminal interface on the
// terminal when there is one, headless otherwise; "guiMode" stays as it was saved.

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "TestFiles.h"
#include "TmuxSession.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "tui/DesktopSession.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNoDisplay{"DISPLAY", "WAYLAND_DISPLAY"};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

// Standard input and output are no terminal: the program goes on headless, and without a key
// it ends as a headless start does.
TEST(DesktopFallback, WithoutADisplayAndWithoutATerminalTheProgramRunsHeadless) {
  struct Case {
    const char* name;
    const char* master;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{"-g", "{}", {"-g"}}, Case{"saved guiMode", R"({"guiMode":true})", {}}}) {
    TempDir dir;
    const fs::path conf = dir.path() / "conf";
    writeFile(conf / "quorvel.json", c.master);
    std::vector<std::string> args{"-f", conf.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tui::testing::ChildProcess run(QUORVEL_BINARY, args, dir.path() / "run", kNoDisplay);
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 0) << c.name << ": " << run.err();
    const std::string err = run.err();
    const std::string first = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(first.rfind("Unable to open the desktop window: ", 0), 0u) << c.name << ": " << err;
    EXPECT_NE(first.find("; running headless.\n"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.substr(first.size()), "No OpenAI Key in config file!\n") << c.name;
    EXPECT_EQ(JsonFiles::read(conf / "quorvel.json"), json::Parser::parseObject(c.master))
        << c.name;
  }
}

// On a terminal the terminal interface opens there, and the saved "guiMode" is kept.
TEST(DesktopFallback, WithoutADisplayTheTerminalInterfaceOpensOnTheTerminalInTmux) {
  if (!test::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const fs::path conf = dir.path() / "conf";
  writeFile(conf / "quorvel.json", R"({"openAiKey":"k","guiMode":true})");
  const fs::path err = dir.path() / "stderr.txt";
  test::TmuxSession tmux(dir.path() / "tmux",
                         "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(QUORVEL_BINARY) +
                             " -f " + conf.string() + " 2>" + err.string(),
                         80, 24);
  ASSERT_TRUE(tmux.waitFor("Loaded Bots")) << tmux.screen();
  EXPECT_TRUE(tmux.shows("F2: Launch Bot | F4: Destroy Bot")) << tmux.screen();
  tmux.keys({"F12"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.screen();
  const std::string text = slurp(err);
  EXPECT_EQ(text.rfind("Unable to open the desktop window: ", 0), 0u) << text;
  EXPECT_NE(text.find("; using this terminal instead.\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(JsonFiles::read(conf / "quorvel.json").at("guiMode"), json::Value(true));
}
