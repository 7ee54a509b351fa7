// The IRC and mode tools with a real IRC client on a real ngIRCd, a second client checking
// the wire, and a fake server that never ends its channel list.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "FakeToolHost.h"
#include "TestFiles.h"
#include "bot/ScriptedIrcServer.h"
#include "irc/EventRecorder.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "irc/TestTuning.h"
#include "json/Parser.h"
#include "model/IrcTools.h"
#include "model/ListCollector.h"
#include "model/ModeTools.h"
#include "util/Errors.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
using test::FakeToolHost;

json::Object args(const std::string& text) { return json::Parser::parseObject(text); }

// Connects a real client as "quorvel" and a raw peer as "alice", both in #chan. The host records
// what the tools log, so a test can compare the wire with the records. The server must be declared
// before alice, who needs its port, and the host before the two contexts built on it.
class IrcToolsTest : public ::testing::Test {
 protected:
  // The bot joins first and so holds operator status in #chan, which the kick and mode tests rely
  // on. The number 7 among the operators shows that an entry that is not text does no harm to the
  // lookups.
  void SetUp() override {
    host.settingsObject = args(R"({"botOps":["Carol", 7]})");
    connect(server.port());
    join("#chan");
    alice.registerAs();
    alice.send("JOIN #chan");
    waitFor([&] {
      auto c = host.client->channel("#chan");
      return c && c->member("alice");
    });
  }
  // The listener is added before connecting; otherwise the "registered" event could pass before
  // anyone records it.
  void connect(int port) {
    host.client = std::make_shared<irc::IrcClient>(
        irc::ClientConfig{"quorvel", "q", "quorvel", "127.0.0.1", port, false, {}},
        [](std::exception_ptr) {}, irc::test::fastTuning());
    host.client->addListener(events);
    host.client->connect();
    ASSERT_TRUE(events->waitFor("registered", 10s));
  }
  // Waits for the names and then for the modes, because whether a channel is restricted can be
  // told only once its modes are known.
  void join(const std::string& channel, const std::string& key = "") {
    key.empty() ? host.client->join(channel) : host.client->join(channel, key);
    ASSERT_TRUE(events->waitFor("names " + channel));
    waitFor([&] {
      auto c = host.client->channel(channel);
      return c && c->modesKnown;
    });
  }
  static void waitFor(const std::function<bool()>& condition) {
    ASSERT_TRUE(eventually(condition));
  }
  // The lists can grow on another thread, so they are read under the host's mutex. A line must
  // match in full, which lets tests prove that nothing was appended to it.
  bool has(const std::vector<std::string>& lines, const std::string& line) {
    std::lock_guard lock(host.mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeToolHost host;
  std::shared_ptr<irc::test::EventRecorder> events = std::make_shared<irc::test::EventRecorder>();
  RawIrcPeer alice{server.port(), "alice"};
  ToolContext inChannel{host, "#chan"};
  ToolContext withAlice{host, "alice"};
};

// Output to the current conversation leaves three traces: the channel's log file, the history and
// the chat log. Output to another target is written to that target's log file but not to this
// conversation's chat log.
TEST_F(IrcToolsTest, NoticeWithoutTargetGoesToTheConversationAndIsRecorded) {
  IrcTools tools(inChannel);
  EXPECT_EQ(tools.sendNotice(args(R"({"message":"hello all"})")), "notice sent to #chan");
  auto m = alice.expect([](const Message& m) { return m.command == "NOTICE"; });
  EXPECT_EQ(m.params, (std::vector<std::string>{"#chan", "hello all"}));
  EXPECT_TRUE(has(host.appended, "#chan.log | (TOOL) quorvel: (NOTICE) hello all"));
  EXPECT_TRUE(has(host.history, "#chan <quorvel> (notice) hello all"));
  EXPECT_TRUE(has(host.chatLog, "#chan <quorvel> #chan: (notice) hello all"));

  EXPECT_EQ(tools.sendAction(args(R"({"action":"waves","target":"alice"})")),
            "action performed in alice");
  // An action travels as a PRIVMSG framed by 0x01 bytes. The literal is split because the A and C
  // of ACTION are hex digits and would otherwise be read as part of the escape.
  m = alice.expect([](const Message& m) { return m.command == "PRIVMSG"; });
  EXPECT_EQ(m.param(1),
            "\x01"
            "ACTION waves\x01");
  EXPECT_TRUE(has(host.appended, "alice.log | (TOOL) quorvel: * waves"));
  EXPECT_FALSE(has(host.chatLog, "#chan <quorvel> alice: /me waves"))
      << "another target is not the conversation";
}

TEST_F(IrcToolsTest, PrivateMessagesGoToNicknamesOnly) {
  IrcTools tools(withAlice);
  EXPECT_EQ(tools.sendPrivateMessage(args(R"({"nickname":"#chan","message":"x"})")),
            "error: send_private_message requires a nickname, not a channel");
  // The line break becomes a space, so the text stays one IRC message. The log file takes the
  // spelling the model used, while the chat log entry is filed under the conversation's own name,
  // alice.
  EXPECT_EQ(tools.sendPrivateMessage(args(R"({"nickname":"ALICE","message":"psst\nthere"})")),
            "private message sent to ALICE");
  auto m = alice.expect([](const Message& m) { return m.command == "PRIVMSG"; });
  EXPECT_EQ(m.param(1), "psst there");
  EXPECT_TRUE(has(host.appended, "ALICE.log | (TOOL) quorvel: psst there"));
  EXPECT_TRUE(has(host.chatLog, "alice <quorvel> ALICE: psst there"));
  // This and the next case throw instead of returning an "error: " text, so the checks read the
  // exception's message. A nickname also names a log file, so one with path separators is refused.
  EXPECT_EQ(
      failure([&] { tools.sendPrivateMessage(args(R"({"nickname":"../../x","message":"m"})")); }),
      "'../../x' cannot be used as a log file name");
  EXPECT_EQ(failure([&] { tools.sendNotice(args(R"({"target":"a\u0000b","message":"m"})")); }),
            "target must not contain CR, LF or NUL");
}

// Names are compared without regard to case in each of the checks: the bot itself, protected
// operators and membership.
TEST_F(IrcToolsTest, KicksOnlyUnprotectedMembers) {
  IrcTools tools(inChannel);
  EXPECT_EQ(tools.kickUser(args(R"({"nickname":"QuorVel"})")), "error: the bot cannot kick itself");
  EXPECT_EQ(tools.kickUser(args(R"({"nickname":"carol"})")),
            "error: carol is a protected bot operator and cannot be kicked");
  EXPECT_EQ(tools.kickUser(args(R"({"nickname":"nobody"})")), "error: nobody is not in #chan");
  EXPECT_EQ(tools.kickUser(args(R"({"nickname":"Alice","reason":"calm\r\ndown "})")),
            "kick requested for Alice in #chan");
  // The relayed kick carries the nickname as the server knows it, while the bot's log keeps
  // "Alice" as typed. CR and LF each become a space, so the reason has two spaces inside and none
  // at the end.
  auto kick = alice.expect([](const Message& m) { return m.command == "KICK"; });
  EXPECT_EQ(kick.params, (std::vector<std::string>{"#chan", "alice", "calm  down"}));
  EXPECT_TRUE(has(host.appended, "#chan.log | (TOOL) quorvel: (KICK) Alice - calm  down"));
  EXPECT_TRUE(has(host.history, "#chan <quorvel> /kick Alice calm  down"));
  // In a private conversation the target is a person, so no joined channel matches it and the kick
  // stops there.
  EXPECT_EQ(failure([&] { IrcTools(withAlice).kickUser(args(R"({"nickname":"bob"})")); }),
            "bot is not in channel alice");
}

TEST_F(IrcToolsTest, BlankKickReasonSendsAKickWithoutReason) {
  EXPECT_EQ(IrcTools(inChannel).kickUser(args(R"({"nickname":"alice","reason":" \r\n "})")),
            "kick requested for alice in #chan");
  // A reason of blanks and line breaks counts as none. The text that arrives is therefore the
  // server's own, and the log lines below end right after the nickname.
  auto kick = alice.expect([](const Message& m) { return m.command == "KICK"; });
  EXPECT_EQ(kick.param(1), "alice");
  EXPECT_NE(kick.param(2), "") << "the server fills in its own reason";
  EXPECT_TRUE(has(host.appended, "#chan.log | (TOOL) quorvel: (KICK) alice"));
  EXPECT_TRUE(has(host.history, "#chan <quorvel> /kick alice"));
}

TEST_F(IrcToolsTest, InvitesAndNamesRespectRestrictedChannels) {
  join("#keyed");
  // The key is set after joining, so the client has to see the MODE come back before it treats the
  // channel as restricted; hence the wait.
  host.client->sendRawLine("MODE #keyed +k sekrit");
  waitFor([&] { return host.client->channel("#keyed")->hasMode('k'); });
  RawIrcPeer dave(server.port(), "dave");
  dave.registerAs();
  IrcTools privately(withAlice);
  // Asked for as #KEYED, the channel is found regardless of case and named in the answer by its
  // own spelling.
  EXPECT_EQ(privately.inviteUser(args(R"({"nickname":"dave","channel":"#KEYED"})")),
            "error: invites to #keyed can only be sent from inside that channel");
  EXPECT_EQ(privately.getNames(args(R"({"channel":"#keyed"})")),
            "error: the names list of #keyed cannot be shared outside that channel");
  // A private conversation has no current channel to fall back on, which makes the channel
  // argument required.
  EXPECT_EQ(failure([&] { privately.getNames(args("{}")); }),
            "missing required argument 'channel'");
  EXPECT_EQ(failure([&] { privately.getNames(args(R"({"channel":"#elsewhere"})")); }),
            "bot is not in channel #elsewhere");
  // The nickname is checked before the channel's restriction: #keyed is still off limits here, yet
  // the complaint is about the space in the name.
  EXPECT_EQ(privately.inviteUser(args(R"({"nickname":"da ve","channel":"#keyed"})")),
            "error: invalid nickname 'da ve'");

  // The same invite succeeds from within #keyed, so it is the conversation that decides and not
  // the channel alone.
  IrcTools inside(ToolContext(host, "#keyed"));
  EXPECT_EQ(inside.inviteUser(args(R"({"nickname":"dave"})")), "invite sent to dave for #keyed");
  auto invite = dave.expect([](const Message& m) { return m.command == "INVITE"; });
  EXPECT_EQ(invite.param(1), "#keyed");
  EXPECT_TRUE(has(host.appended, "#keyed.log | (TOOL) quorvel: (INVITE) dave"));
  EXPECT_EQ(IrcTools(inChannel).inviteUser(args(R"({"nickname":"ALICE"})")),
            "error: ALICE is already in #chan");

  EXPECT_EQ(IrcTools(inChannel).getNames(args("{}")),
            R"({"channel":"#chan","count":2,"users":["@quorvel","alice"]})");
  // An unknown scope falls back to "joined". The bot is in two channels, but from a private
  // conversation the keyed one is left out without a word.
  auto joined =
      json::Parser::parseObject(privately.listChannels(args(R"({"scope":"everything"})")));
  EXPECT_EQ(joined.getText("scope"), "joined");
  EXPECT_EQ(joined.at("channels").dump(), R"([{"channel":"#chan","users":2,"topic":""}])")
      << "#keyed is hidden";
}

// Member counts are set up to test the order: #big has 3 users, #mid 2, #chan 2 with the bot and
// alice, and #small 1.
TEST_F(IrcToolsTest, ServerListingIsSortedLimitedAndCounted) {
  RawIrcPeer bob(server.port(), "bob"), carol(server.port(), "carol");
  bob.registerAs();
  carol.registerAs();
  for (auto* p : {&alice, &bob, &carol}) p->send("JOIN #big");
  for (auto* p : {&alice, &bob}) p->send("JOIN #mid");
  alice.send("JOIN #small");
  alice.send("TOPIC #small :Tiny BIG topic");
  // The server handles the commands of one connection in order, so seeing its own last message
  // come back proves that a peer's earlier joins are done. Bob and carol do the same with a
  // message to themselves.
  alice.expect([](const Message& m) { return m.command == "TOPIC"; });
  bob.send("PRIVMSG bob :sync");
  bob.expect([](const Message& m) { return m.command == "PRIVMSG"; });
  carol.send("PRIVMSG carol :sync");
  carol.expect([](const Message& m) { return m.command == "PRIVMSG"; });
  IrcTools tools(inChannel);
  // The scope is trimmed and lowered, and a limit given as text is accepted. The total counts
  // every match before the limit of 3 cuts the rows.
  auto all =
      json::Parser::parseObject(tools.listChannels(args(R"({"scope":" Server ","limit":"3"})")));
  EXPECT_EQ(all.getText("scope"), "server");
  EXPECT_EQ(all.getInt("totalMatching", 0), 5) << "ngIRCd also lists &SERVER";
  // A note would mean the list was cut short, so its absence shows the end of the list arrived in
  // time.
  EXPECT_FALSE(all.contains("note"));
  std::vector<std::string> names;
  for (const auto& c : all.at("channels").asArray())
    names.push_back(c.asObject().getText("channel"));
  ASSERT_EQ(names.size(), 3u);
  // #big comes first with the most users. #mid and #chan tie at two, so either order is accepted.
  EXPECT_EQ(names[0], "#big");
  EXPECT_TRUE((names[1] == "#mid" && names[2] == "#chan") ||
              (names[1] == "#chan" && names[2] == "#mid"));
  // The match ignores case and looks at topics too, so #big counts by name and #small by its
  // topic. A limit of 0 still returns one row, while the total stays 2.
  auto matched = json::Parser::parseObject(
      tools.listChannels(args(R"({"scope":"server","match":"BIG","limit":0})")));
  EXPECT_EQ(matched.getInt("totalMatching", 0), 2);
  EXPECT_EQ(matched.at("channels").dump(), R"([{"channel":"#big","users":3,"topic":""}])");
}

// Registers any client and answers LIST with one row but never with its end.
class EndlessListServer {
 public:
  // The zeroed address asks for port 0, so the system picks a free port, which is read back and
  // converted from network order. Listening starts before the thread does, so a client may connect
  // before the accept call is reached.
  EndlessListServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set first, then the shutdown wakes a thread still blocked in accept. The
  // descriptor is closed only after the join, so the thread cannot use it once closed.
  ~EndlessListServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port = 0;

 private:
  // Serves a single connection. The 50 ms poll keeps the loop from blocking for good on a silent
  // client, so the stop flag is noticed soon.
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string buffer;
    char data[4096];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, data, sizeof data, 0);
      if (n <= 0) break;
      // TCP keeps no line borders: one read may hold several lines or only part of one. Complete
      // lines are cut from the front, and the rest waits for the next read.
      buffer.append(data, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = buffer.find("\r\n")) != std::string::npos) {
        std::string line = buffer.substr(0, at);
        buffer.erase(0, at + 2);
        std::string reply;
        // The welcome is sent on USER, the point at which a client has sent its half of the
        // registration. Other commands get no reply.
        if (line.rfind("USER", 0) == 0) reply = ":fake 001 quorvel :Welcome\r\n";
        // The header and one row are sent without numeric 323, so the client can never learn that
        // the list has ended.
        if (line == "LIST")
          reply =
              ":fake 321 quorvel Channel :Users Name\r\n:fake 322 quorvel #only many :a topic\r\n";
        if (!reply.empty()) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    ::close(c);
  }
  int fd_;
  // Written by the destroying thread and read by the serving one, so it has to be atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(IrcToolsListTest, UnfinishedServerListAnswersAfterTheDeadlineWithANote) {
  EXPECT_EQ(IrcTools::kListTimeout, 15s) << "the production deadline";
  EndlessListServer fake;
  FakeToolHost host;
  auto events = std::make_shared<irc::test::EventRecorder>();
  host.client = std::make_shared<irc::IrcClient>(
      irc::ClientConfig{"quorvel", "q", "quorvel", "127.0.0.1", fake.port, false, {}},
      [](std::exception_ptr) {});
  host.client->addListener(events);
  host.client->connect();
  ASSERT_TRUE(events->waitFor("registered", 10s));
  ToolContext context(host, "#chan");
  // Passed in place of the 15 second default, which keeps the test quick; the default itself is
  // pinned above.
  const auto deadline = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto result = json::Parser::parseObject(
      IrcTools(context, deadline).listChannels(args(R"({"scope":"server"})")));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the tool really waited for the end of the list, and the upper one
  // that it gave up, with 2 seconds of slack for a busy machine.
  EXPECT_GE(took, deadline);
  EXPECT_LE(took, deadline + 2s);
  EXPECT_EQ(result.getText("note"),
            "the server did not finish the channel list in time; results may be partial");
  // The row received before the deadline is kept. Its user count, "many", is not a number and
  // becomes 0.
  EXPECT_EQ(result.at("channels").dump(), R"([{"channel":"#only","users":0,"topic":"a topic"}])");
}

TEST(IrcToolsListTest, ListingsOnOneConnectionTakeTurnsAndKeepTheirOwnRows) {
  test::ScriptedIrcServer server;
  FakeToolHost host;
  auto events = std::make_shared<irc::test::EventRecorder>();
  host.client = std::make_shared<irc::IrcClient>(
      irc::ClientConfig{"quorvel", "q", "quorvel", "127.0.0.1", server.port(), false, {}},
      [](std::exception_ptr) {}, irc::test::fastTuning());
  host.client->addListener(events);
  host.client->connect();
  ASSERT_TRUE(events->waitFor("registered", 10s));
  ToolContext context(host, "#chan");
  auto listing = [&] {
    return json::Parser::parseObject(
        IrcTools(context, 10s).listChannels(args(R"({"scope":"server"})")));
  };
  auto answer = [&](const std::string& channel) {
    server.send(":srv 321 quorvel Channel :Users Name");
    server.send(":srv 322 quorvel " + channel + " 3 :topic");
    server.send(":srv 323 quorvel :End of LIST");
  };
  auto lists = [&] { return server.linesStartingWith("LIST").size(); };

  auto first = std::async(std::launch::async, listing);
  ASSERT_TRUE(server.waitForLine("LIST"));
  auto second = std::async(std::launch::async, listing);
  // The second one waits for its turn holding no lock: the connection serves everyone else.
  host.client->sendMessage("alice", "meanwhile");
  ASSERT_TRUE(server.waitForLine("PRIVMSG alice :meanwhile"));
  EXPECT_EQ(host.client->channels().size(), 0u);
  answer("#first");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().at("channels").dump(),
            R"([{"channel":"#first","users":3,"topic":"topic"}])");
  ASSERT_TRUE(eventually([&] { return lists() == 2; }));
  std::vector<std::string> order;
  for (const auto& line : server.received())
    if (line == "LIST" || line == "PRIVMSG alice :meanwhile") order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{"LIST", "PRIVMSG alice :meanwhile", "LIST"}))
      << "the second LIST goes out once the first listing is over";
  answer("#second");
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().at("channels").dump(),
            R"([{"channel":"#second","users":3,"topic":"topic"}])");
}

TEST(ListCollectorTest, ReadsRowsDefensively) {
  ListCollector collector;
  // Feeds numerics straight into the collector, with no server, in the layout of a real reply: own
  // nickname, channel, user count, topic.
  auto numeric = [&](int n, std::vector<std::string> p) {
    collector.onNumeric(irc::NumericEvent{n, std::move(p), {}});
  };
  // Counts may have blanks or a plus sign around them, and text or a value too large for the
  // counter becomes 0. A row without a count (#d) is dropped, as is any numeric other than 322
  // (#f).
  numeric(322, {"me", "#a", " 12 ", "topic"});
  numeric(322, {"me", "#b", "+7"});
  numeric(322, {"me", "#c", "lots"});
  numeric(322, {"me", "#d"});
  numeric(322, {"me", "#e", "99999999999"});
  numeric(401, {"me", "#f", "1"});
  EXPECT_EQ(json::Value(collector.rows()).dump(),
            R"([{"channel":"#a","users":12,"topic":"topic"},{"channel":"#b","users":7,"topic":""},)"
            R"({"channel":"#c","users":0,"topic":""},{"channel":"#e","users":0,"topic":""}])");
  // Four rows are already held, and rows beyond the cap are discarded so that a huge list cannot
  // grow without limit.
  for (int i = 0; i < 10010; ++i) numeric(322, {"me", "#x", "1"});
  EXPECT_EQ(collector.rows().size(), ListCollector::kMaxRows);
  // Reaching the cap does not count as the end of the list; only numeric 323 completes the wait.
  EXPECT_FALSE(collector.await(10ms));
  numeric(323, {"me", "End"});
  EXPECT_TRUE(collector.await(10ms));
}

// Without a client the tools throw. The kick without a nickname shows that the required argument
// is checked before the connection is.
TEST(IrcToolsOfflineTest, ToolsNeedAClient) {
  FakeToolHost host;
  ToolContext context(host, "#chan");
  IrcTools tools(context);
  EXPECT_EQ(failure([&] { tools.sendNotice(args(R"({"message":"m"})")); }), "bot is not connected");
  EXPECT_EQ(failure([&] { tools.listChannels(args("{}")); }), "bot is not connected");
  EXPECT_EQ(failure([&] { tools.kickUser(args(R"({"nickname":"x"})")); }), "bot is not connected");
  EXPECT_EQ(failure([&] { tools.kickUser(args("{}")); }), "missing required argument 'nickname'");
  EXPECT_EQ(failure([&] { ModeTools(context).setModes(args(R"({"modes":"+m"})"), false); }),
            "bot is not connected");
}

// ---- mode tools -----------------------------------------------------------------------

TEST(ModeToolsSyntaxTest, ModeStringsAndArguments) {
  // Each sign must be followed by at least one letter, and the string must open with a sign.
  // Repeats such as "+m+m" are allowed, but "+m-" and "++m" leave a sign without letters.
  for (const char* good : {"+m", "-i", "+kl", "+m-i", "-i+m", "+m+m"})
    EXPECT_TRUE(ModeTools::isModeString(good)) << good;
  for (const char* bad : {"m", "+", "+m1", "+ m", "", "+m-", "+é", "++m"})
    EXPECT_FALSE(ModeTools::isModeString(bad)) << bad;
  // The values cover what would break an IRC line: an empty argument vanishes, a leading colon
  // starts the trailing text, and spaces split it. The number shows that only JSON strings are
  // accepted, unlike arguments elsewhere that are turned into text.
  json::Object values =
      args(R"({"ok":"k3y","empty":"","colon":":x","space":"a b","tab":"a\tb","nbsp":"a\u00a0b",
      "ideographic":"a\u3000b","control":"a\u0085b","number":25})");
  EXPECT_EQ(ModeTools::modeArgument(values.find("ok"), "k"), "k3y");
  EXPECT_EQ(ModeTools::modeArgument(values.find("nbsp"), "k"), "a\u00a0b")
      << "no-break spaces are allowed";
  for (const char* key :
       {"empty", "colon", "space", "tab", "ideographic", "control", "number", "missing"})
    EXPECT_EQ(failure([&] { ModeTools::modeArgument(values.find(key), "parameter"); }),
              "'parameter' must be a single nonempty IRC argument")
        << key;
}

TEST_F(IrcToolsTest, ChannelModesAreCheckedSentAndRecordedWithTheKeyHidden) {
  ModeTools modes(inChannel);
  // k takes the first parameter and l the second. The key reaches the server as given but is
  // masked in both records.
  EXPECT_EQ(modes.setModes(args(R"({"modes":"+kl","parameters":["k3y","25"]})"), false),
            "mode change requested for #chan; IRC server acceptance is not confirmed");
  auto relayed = alice.expect([](const Message& m) { return m.command == "MODE"; });
  EXPECT_EQ(relayed.params, (std::vector<std::string>{"#chan", "+kl", "k3y", "25"}));
  EXPECT_TRUE(has(host.appended, "#chan.log | (TOOL) quorvel: (MODE #chan +kl [redacted] 25)"));
  EXPECT_TRUE(has(host.history, "#chan <quorvel> /MODE #chan +kl [redacted] 25"));
  // Waiting until the client has seen +l gives meaning to the later wait for its removal, which
  // would otherwise pass at once.
  waitFor([&] { return host.client->channel("#chan")->hasMode('l'); });

  struct Case {
    const char* arguments;
    const char* message;
  };
  // Whether a mode takes a parameter depends on its sign: +l needs one and -l takes none, while -k
  // needs one as well. User privileges such as o belong to the other tool.
  for (const Case& c : std::vector<Case>{
           {R"({"modes":"-l","parameters":["5"]})", "too many mode parameters"},
           {R"({"modes":"-k"})", "missing parameter for mode 'k'"},
           {R"({"modes":"+l","parameters":[25]})",
            "'parameter' must be a single nonempty IRC argument"},
           {R"({"modes":"+o","parameters":["alice"]})", "use set_user_mode for user privileges"},
           {R"({"modes":"+Z"})", "unsupported channel mode 'Z'"},
           {R"({"modes":"m"})", "'modes' must contain signed mode letters, such as '+m-i'"},
           {R"({"modes":"+m","parameters":"x"})", "'parameters' must be an array"},
           {R"({"modes":""})", "'modes' must be a single nonempty IRC argument"},
       })
    EXPECT_EQ(failure([&] { modes.setModes(args(c.arguments), false); }), c.message) << c.arguments;
  // An IRC line may hold 512 bytes with its CR LF. "MODE #chan +b *!*@" takes 18, so the 500
  // character mask brings the line to 518 before the ending.
  std::string mask(500, 'x');
  EXPECT_EQ(failure([&] {
              modes.setModes(args(R"({"modes":"+b","parameters":["*!*@)" + mask + R"("]})"), false);
            }),
            "MODE request exceeds the IRC line length limit");
  // A very long mode string must end in the same plain error, which shows that checking its syntax
  // copes with about 600,000 letters.
  std::string huge = "+" + std::string(600 * 1024, 'm');
  EXPECT_EQ(failure([&] { modes.setModes(args(R"({"modes":")" + huge + R"("})"), false); }),
            "MODE request exceeds the IRC line length limit");
  modes.setModes(args(R"({"modes":"-l"})"), false);
  waitFor([&] { return !host.client->channel("#chan")->hasMode('l'); });
  EXPECT_EQ(relayed.params.size(), 4u);
}

// The true flag switches to user modes: the nickname replaces the parameter list and must name a
// member of the current channel.
TEST_F(IrcToolsTest, UserModesApplyToOneMemberAndProtectTheBot) {
  ModeTools modes(inChannel);
  EXPECT_EQ(modes.setModes(args(R"({"nickname":"ALICE","modes":"+ov"})"), true),
            "mode change requested for #chan user alice; IRC server acceptance is not confirmed");
  auto relayed = alice.expect([](const Message& m) { return m.command == "MODE"; });
  // Each letter needs its own parameter, so "+ov" sends the nickname twice, in the spelling the
  // channel has for it and not the "ALICE" that was typed.
  EXPECT_EQ(relayed.params, (std::vector<std::string>{"#chan", "+ov", "alice", "alice"}));
  waitFor([&] { return host.client->channel("#chan")->member("alice")->modes.size() == 2; });
  // Alice now holds both operator and voice, but only the higher prefix is shown.
  EXPECT_EQ(IrcTools(inChannel).getNames(args("{}")),
            R"({"channel":"#chan","count":2,"users":["@quorvel","@alice"]})");
  // From here on alice is a protected operator; the tools read the replaced settings on their next
  // call.
  host.settingsObject = args(R"({"botOps":["alice"]})");
  struct Case {
    const char* arguments;
    const char* message;
  };
  // One removal anywhere in the string is enough to refuse it, so "+o-v" fails as a whole. Names
  // with a space or a leading colon fail the general argument check, before the nickname check
  // that catches "a,b" and "#chan".
  for (const Case& c : std::vector<Case>{
           {R"({"nickname":"alice","modes":"+o-v"})",
            "cannot remove modes from the bot or a protected bot operator"},
           {R"({"nickname":"Quorvel","modes":"-o"})",
            "cannot remove modes from the bot or a protected bot operator"},
           {R"({"nickname":"alice","modes":"+m"})", "use set_channel_mode for channel settings"},
           {R"({"nickname":"bob","modes":"+v"})", "user is not in the current channel"},
           {R"({"nickname":"a,b","modes":"+v"})", "invalid nickname"},
           {R"({"nickname":"#chan","modes":"+v"})", "invalid nickname"},
           {R"({"nickname":":alice","modes":"+v"})",
            "'nickname' must be a single nonempty IRC argument"},
           {R"({"nickname":"al ice","modes":"+v"})",
            "'nickname' must be a single nonempty IRC argument"},
       })
    EXPECT_EQ(failure([&] { modes.setModes(args(c.arguments), true); }), c.message) << c.arguments;
  // Protection covers removals only, so giving the bot an extra mode is still allowed.
  EXPECT_EQ(modes.setModes(args(R"({"nickname":"quorvel","modes":"+v"})"), true),
            "mode change requested for #chan user quorvel; IRC server acceptance is not confirmed");
}

}  // namespace
}  // namespace quorvel
