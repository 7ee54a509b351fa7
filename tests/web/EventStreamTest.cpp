// The WebSocket event stream of the running program, with a real IRC server and people in
// the channel causing the bot events.

#include <gtest/gtest.h>

#include <fstream>

#include "TestFiles.h"
#include "WebProcess.h"
#include "WebTestClient.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"

using namespace quorvel;
using namespace webtest;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;

namespace {

/// A session's messages until `until` matches one (included), or until nothing more came.
std::vector<json::Object> readUntil(WsClient& ws,
                                    const std::function<bool(const json::Object&)>& until) {
  // The loop also ends when read() yields nothing, so the last element is not necessarily a match.
  // Callers check that the result is not empty and then test its last message.
  std::vector<json::Object> out;
  while (auto text = ws.read()) {
    out.push_back(json::Parser::parseObject(*text));
    if (until(out.back())) break;
  }
  return out;
}

bool is(const json::Object& m, const std::string& action) { return m.getText("action") == action; }

/// Sends ping and returns everything up to its pong (the pong excluded): what the session
/// had been sent before.
std::vector<json::Object> beforePong(WsClient& ws) {
  // The ping works as a fence: a test can show that something was not sent without waiting for a
  // timeout, because the pong ends the reading.
  ws.send(R"({"command":"ping"})");
  auto got = readUntil(ws, [](const json::Object& m) { return is(m, "pong"); });
  // ASSERT macros need a function returning void, so this one records the failure and still
  // returns what it read, dropping the last message only if it is the pong.
  EXPECT_FALSE(got.empty() || !is(got.back(), "pong")) << "no pong";
  if (!got.empty() && is(got.back(), "pong")) got.pop_back();
  return got;
}

std::vector<json::Object> withAction(const std::vector<json::Object>& all,
                                     const std::string& action) {
  std::vector<json::Object> out;
  for (const auto& m : all)
    if (is(m, action)) out.push_back(m);
  return out;
}

// The tests share one running program, one IRC server and one log folder, so what a test changes
// is still there for the next. A test that launches a bot must remove it again, since the sign-in
// test expects exactly one botAdded, and kestrel must be left enabled.
class EventStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = new Shared(); }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  struct Shared {
    // The order matters: the configuration is on disk before the program starts, and the watcher
    // is in #room before the bot, because only a member of the channel is told of the bot's JOIN.
    Shared() {
      std::filesystem::create_directories(conf);
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // well before the program reads it.
      std::ofstream(conf / "quorvel.json")
          << json::Value(json::Object{{"openAiKey", "sk-event-stream-key"},
                                      {"apiServer", true},
                                      {"apiPort", port},
                                      {"apiPassword", "pw"},
                                      {"logPath", logs.string()}})
                 .pretty();
      std::ofstream(conf / "kestrel.json")
          << json::Value(
                 json::Object{{"nickname", "kestrel"},
                              {"server", "127.0.0.1"},
                              {"port", irc.port()},
                              {"gptEnabled", false},
                              {"privateMessages", true},
                              {"channels", json::Object{{"#room", json::Object{{"join", true}}}}}})
                 .pretty();
      watcher = std::make_unique<RawIrcPeer>(irc.port(), "watcher");
      watcher->registerAs();
      watcher->send("JOIN #room");
      // Numeric 366 ends the list of names that follows a JOIN, so the watcher is known to be in
      // the channel from here on.
      watcher->expect([](const Message& m) { return m.command == "366"; });
      program = std::make_unique<ProcessRunner>(
          QUORVEL_BINARY, std::vector<std::string>{"-h", "-f", conf.string()}, dir.path());
      watcher->expect(
          [](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; },
          std::chrono::seconds(10));
      // The bot's arrival on IRC says nothing about the web port, and the tests open their
      // sessions on it at once, so the port is waited for separately.
      eventually([&] { return listening(port); });
    }
    // Members are built in this order and destroyed in reverse. The folder must come before the
    // two paths derived from it, and the program, declared last, goes before the watcher, the IRC
    // server and the folder it uses.
    TempDir dir;
    std::filesystem::path conf = dir.path() / "conf";
    std::filesystem::path logs = dir.path() / "logs";
    int port = freePort();
    IrcTestServer irc{IrcTestServer::Kind::Ngircd};
    std::unique_ptr<RawIrcPeer> watcher;
    std::unique_ptr<ProcessRunner> program;
  };
  static Shared* shared;

  /// A session that signed in, with the sign-in messages read.
  std::unique_ptr<WsClient> signedIn() {
    auto ws = std::make_unique<WsClient>(shared->port);
    EXPECT_TRUE(ws->open());
    ws->send(R"({"command":"auth","password":"pw"})");
    // With a single bot, its botAdded is the last message of the snapshot. Reading up to it means
    // that a later wait for botAdded can only be met by a newly launched bot.
    auto got = readUntil(*ws, [](const json::Object& m) { return is(m, "botAdded"); });
    EXPECT_FALSE(got.empty());
    return ws;
  }
};
EventStream::Shared* EventStream::shared = nullptr;

}  // namespace

TEST_F(EventStream, SignInComesFirstThenTheSnapshot) {
  WsClient ws(shared->port);
  ASSERT_TRUE(ws.open());
  struct Case {
    const char* sent;
    const char* answer;
  } before[] = {
      {R"({"command":"enable","id":"kestrel"})",
       R"({"action":"enable","error":"You must first authenticate before issuing commands"})"},
      {R"({"command":"auth"})",
       R"({"action":"auth","error":"You must first authenticate before issuing commands"})"},
      {R"({"command":"ping"})",
       R"({"action":"ping","error":"You must first authenticate before issuing commands"})"},
      {R"({"command":"auth","password":"PW"})",
       R"({"action":"authFail","error":"Invalid Password!"})"},
      {R"({"command":"auth","password":""})",
       R"({"action":"authFail","error":"Invalid Password!"})"},
  };
  // Nothing is sent before the client speaks: the first message is the answer to its first.
  for (const auto& c : before) {
    // The five refusals use one connection, which must stay open: the correct password is sent
    // over it afterwards.
    ASSERT_TRUE(ws.send(c.sent));
    auto text = ws.read();
    ASSERT_TRUE(text) << c.sent;
    EXPECT_EQ(json::Parser::parseObject(*text), json::Parser::parseObject(c.answer)) << c.sent;
  }
  ws.send(R"({"command":"auth","password":"pw"})");
  // A bot's statistics broadcast (botStats, then usageTotals) may reach the session as soon
  // as it is signed in, between the snapshot's messages: those are set aside here.
  std::vector<json::Object> got;
  // Only the first usageTotals is kept as the snapshot's own. For example authOk, usageTotals,
  // botStats, usageTotals, botAdded is reduced to authOk, usageTotals, botAdded, so the fixed
  // positions below hold.
  bool totalsSeen = false;
  for (auto& m : beforePong(ws)) {
    if (is(m, "botStats") || (is(m, "usageTotals") && totalsSeen)) continue;
    totalsSeen = totalsSeen || is(m, "usageTotals");
    got.push_back(std::move(m));
  }
  ASSERT_GE(got.size(), 3u);
  EXPECT_TRUE(is(got[0], "authOk"));
  EXPECT_TRUE(is(got[1], "usageTotals"));
  EXPECT_TRUE(got[1].at("usage").isObject());
  auto added = withAction(got, "botAdded");
  // The folder holds quorvel.json and kestrel.json, so a single botAdded also shows that the main
  // configuration is not taken for a bot.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].getText("id"), "kestrel");
  EXPECT_EQ(added[0].getText("preamble", "<none>"), "");
  EXPECT_EQ(added[0].at("stats").asObject().getText("nickname"), "kestrel");
  EXPECT_TRUE(is(got[2], "botAdded"));

  // Signed in: "auth" again, non-JSON text and commands naming no bot get no answer.
  for (const char* quiet :
       {R"({"command":"auth","password":"pw"})", "not json", "[1]",
        R"({"command":"disable","id":"nobody"})", R"({"command":"subscribe","id":"nobody"})",
        R"({"command":"disable"})", R"({"command":"disable","id":null})", R"({"id":"kestrel"})",
        R"({"command":"unknown","id":"kestrel"})"}) {
    ws.send(quiet);
    auto answered = beforePong(ws);
    for (const auto& m : answered)
      EXPECT_TRUE(is(m, "botStats") || is(m, "usageTotals"))
          << quiet << " -> " << m.getText("action");
  }
  // The fixture writes no "enabled" member, hence the default of true. A stored false would mean
  // that one of the disable commands above, which name no existing bot, had reached kestrel.
  EXPECT_TRUE(eventually([&] {
    auto bots = json::Parser::parseObject(slurp(shared->conf / "kestrel.json"));
    return bots.getBool("enabled", true);
  }));
}

TEST_F(EventStream, ChannelAndPrivateLinesReachSubscribersOnce) {
  auto subscriber = signedIn();
  auto bystander = signedIn();
  subscriber->send(R"({"command":"subscribe","id":"kestrel"})");
  // Subscribing twice is deliberate. The list in the reply keeps both entries, yet a line must
  // still be delivered once.
  subscriber->send(R"({"command":"subscribe","id":"kestrel"})");
  auto replies = withAction(beforePong(*subscriber), "subscribed");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].at("subscriptions"), json::Value(json::Array{"kestrel", "kestrel"}));
  EXPECT_EQ(replies[1].getText("id"), "kestrel");

  RawIrcPeer person(shared->irc.port(), "robin");
  person.registerAs();
  person.send("JOIN #room");
  person.expect([](const Message& m) { return m.command == "366"; });
  person.send("PRIVMSG #room :hello there, caf\xC3\xA9");
  auto got = readUntil(*subscriber, [](const json::Object& m) { return is(m, "channel"); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            json::Parser::parseObject(R"({"action":"channel","id":"kestrel","from":"robin",)"
                                      R"("channel":"#room","message":"hello there, caf\u00e9"})"));
  EXPECT_TRUE(withAction(beforePong(*subscriber), "channel").empty());  // once, not twice
  // The bystander has read nothing since signing in, so whatever it was sent in the meantime would
  // appear before this pong.
  EXPECT_TRUE(withAction(beforePong(*bystander), "channel").empty());

  person.send("PRIVMSG kestrel :psst");
  got = readUntil(*subscriber, [](const json::Object& m) { return is(m, "privmsg"); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(),
            json::Parser::parseObject(
                R"({"action":"privmsg","id":"kestrel","from":"robin","message":"psst"})"));
  EXPECT_TRUE(withAction(beforePong(*bystander), "privmsg").empty());
}

TEST_F(EventStream, CommandsReachEverySignedInSession) {
  auto a = signedIn();
  auto b = signedIn();
  WsClient outsider(shared->port);  // connected, never signed in
  ASSERT_TRUE(outsider.open());

  a->send(R"({"command":"disable","id":"kestrel"})");
  for (WsClient* ws : {a.get(), b.get()}) {
    auto got = readUntil(*ws, [](const json::Object& m) {
      // The default of true makes a message without "enabled" fail to match, so earlier statistics
      // are skipped until one says false outright.
      return is(m, "botStats") && !m.at("stats").asObject().getBool("enabled", true);
    });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().getText("id"), "kestrel");
    // Its usage totals follow; other statistics notifications of the bot (it is also
    // disconnecting) run on threads of their own and may come in between.
    auto after = readUntil(*ws, [](const json::Object& m) { return is(m, "usageTotals"); });
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(is(after.back(), "usageTotals"));
    for (const auto& m : after) EXPECT_TRUE(is(m, "botStats") || is(m, "usageTotals"));
  }
  // Turns the shared bot back on for the other tests.
  a->send(R"({"command":"enable","id":"kestrel"})");

  a->send(R"({"command":"launch","id":"kestrel","botOptions":{"nickname":"x","server":"s"}})");
  auto refused = withAction(beforePong(*a), "launch");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].getText("error"), "Bot already exists: kestrel");
  // A refused launch is both answered to its sender and written to the log.
  EXPECT_NE(slurp(shared->logs / "exceptions.log").find("Bot already exists: kestrel"),
            std::string::npos);

  const std::string wren = R"({"command":"launch","id":"wren","botOptions":{"nickname":"wren",)"
                           R"("server":"127.0.0.1","enabled":false,"port":)" +
                           std::to_string(shared->irc.port()) + "}}";
  a->send(wren);
  for (WsClient* ws : {a.get(), b.get()}) {
    // signedIn has already consumed kestrel's botAdded in both sessions, so the next one has to be
    // wren's.
    auto got = readUntil(*ws, [](const json::Object& m) { return is(m, "botAdded"); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().getText("id"), "wren");
  }
  a->send(R"({"command":"preamble","id":"wren","preamble":"Be brief \u201cplease\u201d."})");
  for (WsClient* ws : {a.get(), b.get()}) {
    auto got = readUntil(*ws, [](const json::Object& m) { return is(m, "botPreamble"); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().getText("id"), "wren");
    EXPECT_EQ(got.back().getText("preamble"),
              "Be brief \xE2\x80\x9C"
              "please\xE2\x80\x9D.");
  }
  a->send(R"({"command":"remove","id":"wren"})");
  for (WsClient* ws : {a.get(), b.get()}) {
    auto got = readUntil(*ws, [](const json::Object& m) { return is(m, "botRemoved"); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().getText("id"), "wren");
  }
  // Both sessions have been told of the removal by now, so the bot's file must already be gone.
  // Removing wren also brings the suite back to one bot.
  EXPECT_FALSE(std::filesystem::exists(shared->conf / "wren.json"));
  // The session that never signed in heard none of it.
  outsider.send(R"({"command":"ping"})");
  // Messages arrive in the order sent, so any broadcast that had leaked to this session would be
  // read here ahead of the refusal of its own ping.
  auto first = outsider.read();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is(json::Parser::parseObject(*first), "ping")) << *first;
}

TEST_F(EventStream, FailedCommandsAreLoggedAndLaunchedOptionsAreChecked) {
  auto a = signedIn();
  const auto logged = [](const std::string& text) {
    // This searches the whole log, including what earlier tests wrote, so a match alone does not
    // prove that the current command was logged. The size comparison in the loop covers that.
    return slurp(shared->logs / "exceptions.log").find(text) != std::string::npos;
  };
  // A failing command is logged; only "launch" answers. The pong after each command shows
  // that it has been handled (a session's commands run one after another).
  struct Case {
    std::string command;
    // Left empty where the wording is not checked; the log must still grow. That is the privmsg
    // row, whose \n is a JSON escape, so the message really contains a line break.
    std::string failure;
    bool answered;
  };
  const std::string server = R"("server":"127.0.0.1","enabled":false)";
  const std::vector<Case> cases = {
      {R"({"command":"join","id":"kestrel","channel":"lobby"})",
       "Enter a channel name such as #lobby.", false},
      {R"({"command":"remove","id":"nobody"})", "Bot not found: nobody", false},
      {R"({"command":"privmsg","id":"kestrel","to":"watcher","message":"a\nb"})", "", false},
      {R"({"command":"launch","id":"plover","botOptions":{)" + server + R"(,"port":"x"}})",
       "port must be a whole number.", true},
      {R"({"command":"launch","id":"plover","botOptions":{)" + server +
           R"(,"channels":{"lobby":{}}}})",
       "Invalid channel name: lobby", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Taken before the command is sent, and compared only after the pong, when the command has
    // been handled and its failure written.
    const std::string before = slurp(shared->logs / "exceptions.log");
    a->send(c.command);
    auto got = beforePong(*a);
    if (c.answered) {
      auto launch = withAction(got, "launch");
      ASSERT_EQ(launch.size(), 1u);
      EXPECT_EQ(launch[0].getText("error"), c.failure);
    } else {
      EXPECT_TRUE(withAction(got, "launch").empty());
      EXPECT_EQ(got.size(), std::size_t(0)) << json::Value(got.front()).dump();
    }
    const std::string after = slurp(shared->logs / "exceptions.log");
    EXPECT_GT(after.size(), before.size()) << "nothing logged";
    if (!c.failure.empty()) {
      EXPECT_TRUE(logged(c.failure));
    }
  }
  // Both plover launches are refused for their options, and neither may leave a configuration file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(shared->conf / "plover.json"));
}
