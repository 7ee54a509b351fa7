// A bot's status window, its channel list and its notes end to end: build/quorvel in a tmux
// pane on a temporary configuration folder, its bot on an ngIRCd started on loopback and
// answering through the fake Responses API, keys sent with tmux and the screen read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "TempDir.h"
#include "TestFiles.h"
#include "TmuxSession.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "json/Value.h"
#include "model/FakeResponsesApi.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
using test::TmuxSession;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "sk-tmux-key";

std::string answer(const std::string& text) { return FakeResponsesApi::answer(text, 10, 2); }

class BotWindowTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }

  fs::path conf() const { return dir.path() / "conf"; }
  fs::path logs() const { return dir.path() / "logs"; }
  fs::path notes() const { return logs() / "qbot" / "notes"; }

  /// Starts the program with one bot "qbot" on the test server and opens its status window.
  void start(bool enabled = true, const std::string& extra = "") {
    fs::create_directories(conf());
    std::ofstream(conf() / "quorvel.json")
        << json::Value(json::Object{{"openAiKey", kKey}, {"logPath", logs().string()}}).pretty();
    std::ofstream(conf() / "qbot.json")
        << R"({"nickname":"qbot","server":"127.0.0.1","port":)" << server.port() << R"(,"enabled":)"
        << (enabled ? "true" : "false")
        << R"(,"model":"gpt-4o","gptTools":[],"privateMessages":true,"responsesApiUrl":")"
        << api.url() << "\"" << extra << "}";
    tmux = std::make_unique<TmuxSession>(dir.path() / "tmux",
                                         std::string(QUORVEL_BINARY) + " -f " + conf().string());
    ASSERT_TRUE(tmux->waitFor("Loaded Bots")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->waitFor("< Shutdown Bot >")) << tmux->screen();
  }
  /// The pane with its colours, as escape sequences.
  std::string coloured() { return tmux->run({"capture-pane", "-p", "-e", "-t", "t"}); }
  /// Whether the text is shown with this text colour (SGR 91 bright red, 92 bright green,
  /// 93 bright yellow) on black.
  bool shownIn(const std::string& text, const std::string& colour) {
    std::string all = coloured();
    std::size_t at = all.find(text);
    if (at == std::string::npos) return false;
    // The escape sequences right before the text.
    std::vector<std::string> codes;
    std::size_t end = at;
    while (end > 0 && all[end - 1] == 'm') {
      std::size_t start = all.rfind("\x1b[", end - 1);
      if (start == std::string::npos) break;
      codes.push_back(all.substr(start + 2, end - 1 - (start + 2)));
      end = start;
    }
    auto has = [&](const std::string& code) {
      return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    return has(colour) && has("40");
  }
  /// Moves the focus `down` buttons on and presses the button there. "Channels" has the
  /// focus when the window opens; "Server" is above it.
  void button(int down) {
    std::vector<std::string> keys;
    for (int i = 0; i < down; ++i) keys.push_back("Down");
    keys.push_back("Enter");
    tmux->keys(keys);
  }
  json::Object botFile() { return json::Parser::parseObject(slurp(conf() / "qbot.json")); }
  std::string toolsLog() { return slurp(logs() / "qbot" / "tools.log"); }
  std::unique_ptr<RawIrcPeer> person(const std::string& nick) {
    auto p = std::make_unique<RawIrcPeer>(server.port(), nick);
    p->registerAs();
    return p;
  }

  TempDir dir;
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeResponsesApi api{kKey};
  std::unique_ptr<TmuxSession> tmux;
};

constexpr int reconnect = 3, shutdownBot = 4;
constexpr const char *brightRed = "91", *brightGreen = "92", *brightYellow = "93";

}  // namespace

TEST_F(BotWindowTmux, StateLabelFollowsTheConnectionInTmux) {
  start(false);
  EXPECT_TRUE(tmux->shows(" LAUNCHING ")) << tmux->screen();
  EXPECT_TRUE(shownIn(" LAUNCHING ", brightRed)) << coloured();
  EXPECT_TRUE(tmux->shows("Joined Channels: 0"));
  EXPECT_TRUE(tmux->shows("AI Tokens: 0 | Est. USD: $0 | Unpriced: 0 | Untracked: 0"));

  button(reconnect);
  ASSERT_TRUE(tmux->waitFor("  CONNECTED   ")) << tmux->screen();
  EXPECT_TRUE(shownIn("  CONNECTED   ", brightGreen)) << coloured();

  // A line answered through the model moves the counters and the usage.
  api.scriptJson(answer("Hello ann!"));
  auto ann = person("ann");
  ann->send("PRIVMSG qbot :hello there");
  ann->expect([](const Message& m) { return m.command == "PRIVMSG" && m.param(1) == "Hello ann!"; },
              10s);
  EXPECT_TRUE(tmux->waitFor("Messages Handled: 1 / 1")) << tmux->screen();
  EXPECT_TRUE(tmux->waitFor("AI Tokens: 12 | Est. USD: $")) << tmux->screen();

  server.stop();
  ASSERT_TRUE(tmux->waitFor(" DISCONNECTED ")) << tmux->screen();
  EXPECT_TRUE(shownIn(" DISCONNECTED ", brightRed)) << coloured();

  button(0);  // "Reconnect" again: the port is closed now
  ASSERT_TRUE(tmux->waitFor("  * ERROR *   ")) << tmux->screen();
  EXPECT_TRUE(shownIn("  * ERROR *   ", brightYellow)) << coloured();
}

TEST_F(BotWindowTmux, EscapeAndShutdownBotInTmux) {
  auto watcher = person("watcher");
  watcher->send("JOIN #room");
  watcher->expect([](const Message& m) { return m.command == "366"; });
  start(true, R"(,"channels":{"#room":{"join":true}})");
  ASSERT_TRUE(tmux->waitFor("  CONNECTED   ")) << tmux->screen();
  // The watcher sees the QUIT only of a bot in the room: "CONNECTED" can show before the JOIN.
  ASSERT_TRUE(watcher->waitFor(
      [](const Message& m) { return m.command == "JOIN" && m.source().nick == "qbot"; }, 3s));
  button(shutdownBot);
  EXPECT_TRUE(watcher->waitFor(
      [](const Message& m) { return m.command == "QUIT" && m.source().nick == "qbot"; }, 2s))
      << tmux->screen();
  tmux->keys({"Escape"});
  ASSERT_TRUE(eventually([&] { return !tmux->shows("< Shutdown Bot >"); })) << tmux->screen();
  // The bot stays in the list (and in the settings), stopped.
  EXPECT_TRUE(tmux->waitFor("qbot            [DISCONNECTED")) << tmux->screen();
  EXPECT_TRUE(fs::exists(conf() / "qbot.json"));
}

// The channel view's scrollback shows that it has the focus with the text cursor at the
// start of its lowest row; on a button the cursor moves there.
TEST_F(BotWindowTmux, ChannelViewShowsItsFocusInTmux) {
  start(true, R"(,"channels":{"#lobby":{"join":true}})");
  ASSERT_TRUE(tmux->waitFor("Joined Channels: 1")) << tmux->screen();
  tmux->keys({"Enter"});  // "Channels"
  ASSERT_TRUE(tmux->waitFor("(Join A Channel with Key)")) << tmux->screen();
  tmux->keys({"Enter"});  // #lobby
  ASSERT_TRUE(tmux->waitFor("< Set Operator >")) << tmux->screen();
  auto cursor = [&] {
    std::string at =
        tmux->run({"display-message", "-p", "-t", "t", "#{cursor_flag} #{cursor_x} #{cursor_y}"});
    return at.substr(0, at.find('\n'));
  };
  EXPECT_TRUE(eventually([&] { return cursor().rfind("1 0 ", 0) == 0; })) << cursor();
  const int row = std::stoi(cursor().substr(4));
  EXPECT_GE(row, 1);
  EXPECT_LT(row, 28);  // above the status bar and the buttons
  tmux->keys({"Tab"});
  EXPECT_TRUE(eventually([&] { return cursor() == "1 2 29"; })) << cursor();  // "Set Operator"
  tmux->keys({"Escape"});
  EXPECT_TRUE(eventually([&] { return !tmux->shows("< Set Operator >"); })) << tmux->screen();
}

TEST_F(BotWindowTmux, JoinFromTheChannelListInTmux) {
  auto op = person("op");
  op->send("JOIN #keyed");
  op->send("MODE #keyed +k sekrit");
  op->expect([](const Message& m) { return m.command == "MODE"; });
  start();
  ASSERT_TRUE(tmux->waitFor("  CONNECTED   ")) << tmux->screen();

  tmux->keys({"Enter"});  // "Channels"
  ASSERT_TRUE(tmux->waitFor("(Join A Channel with Key)")) << tmux->screen();
  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("Enter Channel Name")) << tmux->screen();
  tmux->type("#plain");
  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("Joined Channels: 1")) << tmux->screen();
  EXPECT_TRUE(eventually([&] {
    json::Object file = botFile();
    const json::Value* channels = file.find("channels");
    return channels && channels->asObject().contains("#plain");
  })) << slurp(conf() / "qbot.json");

  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("(Join A Channel with Key)")) << tmux->screen();
  tmux->keys({"Down", "Down", "Enter"});  // #plain, (Join A Channel), (... with Key)
  ASSERT_TRUE(tmux->waitFor("Enter Channel Name")) << tmux->screen();
  tmux->type("#keyed");
  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("Enter Channel Key")) << tmux->screen();
  tmux->type("sekrit");
  tmux->keys({"Enter"});
  EXPECT_TRUE(op->waitFor(
      [](const Message& m) {
        return m.command == "JOIN" && m.source().nick == "qbot" && m.param(0) == "#keyed";
      },
      2s));
  EXPECT_TRUE(tmux->waitFor("Joined Channels: 2")) << tmux->screen();
  json::Object channels = botFile().at("channels").asObject();
  EXPECT_EQ(channels.at("#plain"), json::Parser::parse(R"({"join":true})"));
  EXPECT_EQ(channels.at("#keyed"), json::Parser::parse(R"({"join":true,"key":"sekrit"})"));
}

TEST_F(BotWindowTmux, NewNoteAndTheOverwriteQuestionInTmux) {
  start(false);
  button(2);  // "Notes"
  ASSERT_TRUE(tmux->waitFor("No notes yet")) << tmux->screen();
  tmux->keys({"Enter"});  // "(New Note)"
  ASSERT_TRUE(tmux->waitFor("─ New Note ─")) << tmux->screen();
  tmux->type("charlie.txt");
  tmux->keys({"Tab"});
  tmux->type("abc");
  tmux->keys({"Tab", "Enter"});  // "Save"
  ASSERT_TRUE(tmux->waitFor("1 note(s) in " + notes().string())) << tmux->screen();
  EXPECT_TRUE(tmux->shows("charlie.txt" + std::string(29, ' ') + " 4 B"));
  EXPECT_EQ(slurp(notes() / "charlie.txt"), "abc\n");
  EXPECT_NE(toolsLog().find("] (CONSOLE SAVE NOTE) charlie.txt\n"), std::string::npos);

  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("─ New Note ─")) << tmux->screen();
  tmux->type("charlie.txt");
  tmux->keys({"Tab"});
  tmux->type("other");
  tmux->keys({"Tab", "Enter"});
  ASSERT_TRUE(tmux->waitFor("A note named \"charlie.txt\" already exists. Overwrite it?"))
      << tmux->screen();
  tmux->keys({"Tab", "Enter"});  // "No"
  ASSERT_TRUE(eventually([&] { return !tmux->shows("Overwrite it?"); })) << tmux->screen();
  EXPECT_TRUE(tmux->shows("─ New Note ─"));
  EXPECT_EQ(slurp(notes() / "charlie.txt"), "abc\n");
}

TEST_F(BotWindowTmux, RefusedNotesAndTheDeleteQuestionInTmux) {
  fs::create_directories(notes());
  std::ofstream(notes() / "big") << std::string(65537, 'x');
  start(false);
  button(2);
  ASSERT_TRUE(tmux->waitFor("1 note(s) in ")) << tmux->screen();

  tmux->keys({"Enter"});
  ASSERT_TRUE(tmux->waitFor("─ New Note ─")) << tmux->screen();
  tmux->type("a/b");
  tmux->keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(tmux->waitFor("Unable to save: 'a/b' is not a valid note name")) << tmux->screen();
  tmux->keys({"Enter"});  // OK
  ASSERT_TRUE(eventually([&] { return !tmux->shows("Unable to save"); })) << tmux->screen();
  tmux->keys({"Tab", "Enter"});  // from Save: Cancel
  ASSERT_TRUE(eventually([&] { return !tmux->shows("─ New Note ─"); })) << tmux->screen();
  ASSERT_TRUE(tmux->waitFor("1 note(s) in ")) << tmux->screen();

  tmux->keys({"Down", "Enter"});  // "big"
  ASSERT_TRUE(tmux->waitFor("Note - big")) << tmux->screen();
  tmux->keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(tmux->waitFor("Unable to save: notes are limited to 65536 bytes")) << tmux->screen();
  tmux->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return !tmux->shows("Unable to save"); })) << tmux->screen();
  tmux->keys({"Tab", "Enter"});  // from Save: Delete
  ASSERT_TRUE(tmux->waitFor("Permanently delete the note \"big\"?")) << tmux->screen();
  tmux->keys({"Enter"});  // Yes
  ASSERT_TRUE(tmux->waitFor("No notes yet")) << tmux->screen();
  EXPECT_FALSE(fs::exists(notes() / "big"));
  EXPECT_EQ(toolsLog().find("SAVE NOTE"), std::string::npos);
  EXPECT_NE(toolsLog().find("] (CONSOLE DELETE NOTE) big\n"), std::string::npos);
}
