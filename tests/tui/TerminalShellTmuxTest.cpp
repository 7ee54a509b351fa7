// The program's terminal interface end to end: build/quorvel in a tmux pane on a temporary
// configuration folder, its bot connected to an ngIRCd started on loopback, keys sent with
// tmux and the screen read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "core/JsonFiles.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "tui/ProgramTmuxTest.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
using test::TmuxSession;
namespace fs = std::filesystem;

namespace {

const std::string costTitle = "QUORVEL | Total Cost Estimate: $0 USD";
const std::string hotKeys = "F2: Launch Bot | F4: Destroy Bot | F10: Master Config | F12: Shutdown";

class TerminalShellTmux : public test::ProgramTmuxTest {
 protected:
  /// A bot that joins #room on the test server.
  void connectedBot(const std::string& id, const IrcTestServer& server) {
    write(id + ".json", R"({"nickname":")" + id + R"(","server":"127.0.0.1","port":)" +
                            std::to_string(server.port()) +
                            R"(,"channels":{"#room":{"join":true}},"enabled":true})");
  }
  /// Someone in #room who sees the bots come and go.
  std::unique_ptr<RawIrcPeer> watcher(const IrcTestServer& server) {
    auto peer = std::make_unique<RawIrcPeer>(server.port(), "watcher");
    peer->registerAs();
    peer->send("JOIN #room");
    peer->expect([](const Message& m) { return m.command == "366"; });
    return peer;
  }
  std::unique_ptr<TmuxSession> run(const std::string& options = {}) {
    return std::make_unique<TmuxSession>(dir.path() / ("tmux" + std::to_string(runs++)),
                                         command() + options);
  }
  static std::string heard(const RawIrcPeer& peer) {
    std::string all;
    for (const auto& line : peer.received) all += line + "\n";
    return all;
  }
  static bool joins(const Message& m, const std::string& nick) {
    return m.command == "JOIN" && m.source().nick == nick;
  }
  /// The bot's own QUIT (ngIRCd quotes a client's reason); a dropped link reads otherwise.
  static bool quits(const Message& m, const std::string& nick) {
    return m.command == "QUIT" && m.source().nick == nick && m.param(0) == "\"Quit\"";
  }

  int runs = 0;
};

}  // namespace

TEST_F(TerminalShellTmux, MainWindowF4AndF12InTmux) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  auto room = watcher(server);
  write("quorvel.json", R"({"openAiKey":"k"})");
  write("abcdefghijklmnopqrst.json", R"({"enabled":false})");
  connectedBot("helpbot", server);
  auto tmux = run();

  ASSERT_TRUE(tmux->waitFor("helpbot         [CONNECTED 0/0/0]")) << tmux->screen();
  ASSERT_TRUE(room->waitFor([](const Message& m) { return joins(m, "helpbot"); }, 3s));
  EXPECT_EQ(tmux->row(0), costTitle);
  EXPECT_EQ(tmux->row(29), hotKeys);
  EXPECT_TRUE(tmux->shows("Loaded Bots"));
  EXPECT_TRUE(tmux->shows("abcdefghijklmno [DISCONNECTED 0/0/0]"));
  EXPECT_FALSE(tmux->shows("abcdefghijklmnop"));

  // Shift+F2 is no hot key; the F4 after it offers the selected (first) bot.
  tmux->keys({"S-F2"});
  tmux->keys({"F4"});
  const std::string destroy = "Enter Bot Identifier to Delete: abcdefghijklmnopqrst";
  ASSERT_TRUE(tmux->waitFor(destroy)) << tmux->screen();
  EXPECT_FALSE(tmux->shows("Bot identifier (also used for its configuration filename)"));
  tmux->type("ABCDEFGHIJKLMNOPQRST");
  tmux->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return !tmux->shows(destroy); }));
  EXPECT_TRUE(tmux->shows("abcdefghijklmno [DISCONNECTED 0/0/0]"));
  tmux->keys({"F4"});
  ASSERT_TRUE(tmux->waitFor(destroy)) << tmux->screen();
  tmux->type("abcdefghijklmnopqrst");
  tmux->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return !tmux->shows("abcdefghijklmno ["); })) << tmux->screen();
  EXPECT_FALSE(fs::exists(conf() / "abcdefghijklmnopqrst.json"));
  EXPECT_TRUE(tmux->shows("helpbot         [CONNECTED 0/0/0]"));

  // Smaller than 80 by 24: everything redraws at the new size, the bars at the edges.
  tmux->run({"resize-window", "-t", "t", "-x", "60", "-y", "15"});
  ASSERT_TRUE(eventually([&] { return tmux->row(14) == hotKeys.substr(0, 60); })) << tmux->screen();
  EXPECT_EQ(tmux->row(0), costTitle);
  EXPECT_TRUE(tmux->shows("helpbot         [CONNECTED 0/0/0]")) << tmux->screen();

  tmux->keys({"F12"});
  EXPECT_EQ(tmux->waitForExit(), 0) << tmux->screen();
  EXPECT_TRUE(tmux->restored());
  EXPECT_FALSE(tmux->shows(costTitle)) << tmux->screen();
  EXPECT_TRUE(room->waitFor([](const Message& m) { return quits(m, "helpbot"); }, 2s))
      << heard(*room);
}

TEST_F(TerminalShellTmux, OpenAiKeyDialogInTmux) {
  write("quorvel.json", "{}");
  {
    // A blank key is refused and nothing is saved.
    auto tmux = run();
    ASSERT_TRUE(tmux->waitFor("Enter a replacement key. Cancel keeps the saved key."))
        << tmux->screen();
    EXPECT_TRUE(tmux->shows("Edit OpenAI Key"));
    tmux->type("  ");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->waitFor("Unable to save: Enter a non-empty OpenAI key without line breaks."))
        << tmux->screen();
    EXPECT_TRUE(tmux->shows("OpenAI Key"));
    tmux->keys({"Enter"});
    ASSERT_TRUE(eventually([&] { return !tmux->shows("Unable to save"); }));
    tmux->keys({"F12"});
    EXPECT_EQ(tmux->waitForExit(), 0) << tmux->screen();
    EXPECT_TRUE(tmux->restored());
    EXPECT_FALSE(JsonFiles::read(conf() / "quorvel.json").contains("openAiKey"));
  }
  // The key is masked while typed, then saved for the owner only.
  auto tmux = run();
  ASSERT_TRUE(tmux->waitFor("Edit OpenAI Key")) << tmux->screen();
  tmux->type("sk-test-secret");
  ASSERT_TRUE(tmux->waitFor("**************")) << tmux->screen();
  EXPECT_FALSE(tmux->shows("sk-test"));
  tmux->keys({"Enter"});
  ASSERT_TRUE(eventually([&] {
    return JsonFiles::read(conf() / "quorvel.json").getText("openAiKey", "") == "sk-test-secret";
  }));
  struct stat st {};
  ASSERT_EQ(::stat((conf() / "quorvel.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  tmux->keys({"F12"});
  EXPECT_EQ(tmux->waitForExit(), 0);
}

// SIGTERM, SIGINT and SIGHUP, with and without the terminal interface, shut down like F12:
// the bot quits the server, the process ends with status 0 and the terminal is restored.
TEST_F(TerminalShellTmux, StopSignalsShutDownInTmux) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  auto room = watcher(server);
  write("quorvel.json", R"({"openAiKey":"k"})");
  connectedBot("sigbot", server);
  struct Case {
    int signal;
    bool headless;
  } cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.headless ? " headless" : ""));
    auto tmux = run(c.headless ? " -h" : "");
    ASSERT_TRUE(room->waitFor([](const Message& m) { return joins(m, "sigbot"); }, 3s));
    if (!c.headless) {
      ASSERT_TRUE(tmux->waitFor("sigbot          [CONNECTED 0/0/0]")) << tmux->screen();
    }
    ::kill(tmux->pid(), c.signal);
    EXPECT_EQ(tmux->waitForExit(), 0) << tmux->screen();
    EXPECT_TRUE(room->waitFor([](const Message& m) { return quits(m, "sigbot"); }, 2s))
        << heard(*room);
    EXPECT_TRUE(tmux->restored());
    EXPECT_FALSE(tmux->shows(costTitle));
  }
  // Ctrl+C on the terminal interface is SIGINT.
  // The room sees the QUIT only of a bot in it: "CONNECTED" can show before the JOIN.
  auto tmux = run();
  ASSERT_TRUE(room->waitFor([](const Message& m) { return joins(m, "sigbot"); }, 3s));
  ASSERT_TRUE(tmux->waitFor("sigbot          [CONNECTED 0/0/0]")) << tmux->screen();
  tmux->keys({"C-c"});
  EXPECT_EQ(tmux->waitForExit(), 0) << tmux->screen();
  EXPECT_TRUE(room->waitFor([](const Message& m) { return quits(m, "sigbot"); }, 2s))
      << heard(*room);
  EXPECT_TRUE(tmux->restored());
}
