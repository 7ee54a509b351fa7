#pragma once
// build/quorvel in a tmux pane on a temporary configuration folder: the folder, the program
// started in the pane, keys sent and the screen waited for. Suites of the terminal interface
// end to end derive from it; it skips where tmux is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "TmuxSession.h"
#include "model/FakeResponsesApi.h"

namespace quorvel::test {

class ProgramTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }

  std::filesystem::path conf() const { return dir.path() / "conf"; }
  /// Writes a file of the configuration folder.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(conf());
    std::ofstream(conf() / name) << text;
  }
  /// Starts the program on the configuration folder, in a pane of tmux's default size or of
  /// this one.
  virtual void start() { tmux = std::make_unique<TmuxSession>(dir.path() / "tmux", command()); }
  void start(int columns, int rows) {
    tmux = std::make_unique<TmuxSession>(dir.path() / "tmux", command(), columns, rows);
  }
  std::string command() const { return std::string(QUORVEL_BINARY) + " -f " + conf().string(); }
  /// Sends the keys, then waits until the screen shows the text.
  void step(std::vector<std::string> keys, const std::string& shown) {
    if (!keys.empty()) tmux->keys(std::move(keys));
    ASSERT_TRUE(tmux->waitFor(shown)) << "waiting for: " << shown << "\n" << tmux->screen();
  }
  /// Sends the keys, then waits until the screen no longer shows the text.
  void until(std::vector<std::string> keys, const std::string& gone) {
    tmux->keys(std::move(keys));
    ASSERT_TRUE(eventually([&] { return !tmux->shows(gone); }))
        << "waiting for the end of: " << gone << "\n"
        << tmux->screen();
  }
  /// Starts the program with the bot "relay" whose editor is on screen, and the fake API's
  /// models endpoint listing gpt-b and gpt-a after 250 ms: long enough for a redraw while the
  /// load runs, when the disabled load button lends the focus to the model box.
  void startWithSlowModelList(FakeResponsesApi& api, const std::string& key) {
    api.setModels(200, R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"}]})");
    api.setModelsDelay(std::chrono::milliseconds(250));
    write("quorvel.json",
          R"({"openAiKey":")" + key + R"(","modelsApiUrl":")" + api.modelsUrl() + R"("})");
    write("relay.json", R"({"enabled":true,"model":"my-model"})");
    start();
    step({}, "Edit relay");
  }
  /// F12 ends the program, which exits with status 0.
  void quit() {
    tmux->keys({"F12"});
    EXPECT_EQ(tmux->waitForExit(), 0) << tmux->screen();
  }

  TempDir dir;
  std::unique_ptr<TmuxSession> tmux;
};

}  // namespace quorvel::test
