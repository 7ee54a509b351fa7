// F10 in the real program inside tmux: the master configuration window's web interface
// settings, down to the main window's web button.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "TmuxSession.h"
#include "irc/IrcTestServer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TmuxSession;

TEST(MasterConfigTmux, WebInterfaceSettingsShowTheWebButtonInTmux) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  fs::create_directories(dir.path() / "conf");
  std::ofstream(dir.path() / "conf" / "quorvel.json") << R"({"openAiKey":"k"})";
  TmuxSession tmux(dir.path() / "tmux",
                   std::string(QUORVEL_BINARY) + " -f " + (dir.path() / "conf").string());
  ASSERT_TRUE(tmux.waitFor("F10: Master Config")) << tmux.screen();
  // Without this check, the button found at the end could have been there from the start.
  EXPECT_FALSE(tmux.shows("Open Web Interface"));

  tmux.keys({"F10"});
  ASSERT_TRUE(tmux.waitFor("Pricing updates require a preview and confirmation.")) << tmux.screen();
  tmux.keys({"Tab", "Enter"});
  ASSERT_TRUE(tmux.waitFor("API password (leave blank to keep the saved password)"))
      << tmux.screen();
  tmux.keys({"Tab"});
  tmux.type("ab-");  // refused by the port box
  // The box starts with a four-digit port, so four presses empty it, provided that none of the
  // three characters above was taken.
  tmux.keys({"BSpace", "BSpace", "BSpace", "BSpace"});
  const std::string port = std::to_string(irc::test::freePort());
  tmux.type(port);
  ASSERT_TRUE(tmux.waitFor(port)) << tmux.screen();
  EXPECT_FALSE(tmux.shows(port + "ab"));
  // Back to the check box to tick it, then past port and password to Save, with the password still
  // blank.
  tmux.keys({"BTab", "Space", "Tab", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(tmux.waitFor("Set an API password before enabling the web interface."))
      << tmux.screen();
  // Enter dismisses the message, which leaves the focus on Save; one step back is the password
  // box.
  tmux.keys({"Enter", "BTab"});
  tmux.type("secret");
  tmux.keys({"Tab", "Enter"});
  ASSERT_TRUE(tmux.waitFor("< Close >")) << tmux.screen();
  // The settings window must be gone before the next keys, or they would move the focus there
  // instead of in the master configuration.
  EXPECT_TRUE(eventually([&] { return !tmux.shows("API port"); }, std::chrono::seconds(2)));
  for (int i = 0; i < 5; ++i) tmux.keys({"Tab"});  // from Web Interface Settings to Close
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.waitFor("Open Web Interface")) << tmux.screen();
  // F12 must still end the program with 0 while the web interface is enabled.
  tmux.keys({"F12"});
  EXPECT_EQ(tmux.waitForExit(), 0) << tmux.screen();
}

}  // namespace
}  // namespace quorvel
