#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "app/AppFixture.h"
#include "bot/Quorvel.h"
#include "core/JsonFiles.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "tui/BotWindow.h"
#include "util/Errors.h"

using namespace quorvel;
using quorvel::irc::test::IrcTestServer;
using quorvel::irc::test::RawIrcPeer;
namespace fs = std::filesystem;

namespace {

std::string botSettings(int port, const std::string& extra) {
  return R"({"server":"127.0.0.1","port":)" + std::to_string(port) + R"(,"nickname":"qbot")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// A bot on a FakeBotHost whose IRC client traces every line it sends.
struct IrcBot {
  struct Lines {
    std::mutex m;
    std::vector<std::string> sent;
  };
  IrcBot(int port, const std::string& extra)
      : lines(std::make_shared<Lines>()),
        host(dir.path() / "logs"),
        live(std::make_shared<json::SharedObject>(
            json::Parser::parseObject(botSettings(port, extra)))) {
    // The client may trace a closing connection after this fixture is gone.
    host.tuning.trace = [lines = lines](bool outgoing, const std::string& line) {
      if (!outgoing) return;
      std::lock_guard lock(lines->m);
      lines->sent.push_back(line);
    };
    // Made only after the trace is installed, so no line the bot sends can be missed.
    bot = std::make_shared<Quorvel>("qbot", live, host);
  }
  ~IrcBot() { releaseBot(bot); }
  // Returns the matching lines in the order they were sent. The lock is needed because the client
  // may still be appending while a test reads.
  std::vector<std::string> sentStartingWith(const std::string& prefix) {
    std::lock_guard lock(lines->m);
    std::vector<std::string> out;
    for (const auto& l : lines->sent)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Fetches the client once, so the null check and the lookup use the same one. Before the bot has
  // started there is no client, which counts as not being in the channel.
  bool inChannel(const std::string& name) {
    auto c = bot->client();
    return c && c->channel(name) != nullptr;
  }
  std::string exceptions() { return slurp(dir.path() / "logs" / "qbot" / "exceptions.log"); }

  std::shared_ptr<Lines> lines;
  // Members are built in this order and destroyed in reverse: the host needs the folder's path,
  // and the bot must go before the host it refers to.
  TempDir dir;
  FakeBotHost host;
  std::shared_ptr<json::SharedObject> live;
  std::shared_ptr<Quorvel> bot;
};

}  // namespace

TEST(QuorvelIrc, ConnectsJoinsInKeyOrderAndReconnects) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  // The entry "0" is there to be refused: in IRC, "JOIN 0" means leaving all channels, so it must
  // never reach the server. "#c" says not to join and "#d" says nothing, which also means no join.
  IrcBot b(server.port(), R"("channels":{"#b":{"join":true},"0":{"join":true},"#a":{"join":true},
                                          "#c":{"join":false},"#d":{},"#k":{"join":true,"key":"kk"}})");
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Disconnected);
  b.bot->start();
  ASSERT_TRUE(
      eventually([&] { return b.inChannel("#a") && b.inChannel("#b") && b.inChannel("#k"); }));
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Connected);
  EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()).text, "  CONNECTED   ");
  // The order is that of the settings text, "#b" before "#a", not the alphabet. A key follows its
  // channel name on the same line.
  EXPECT_EQ(b.sentStartingWith("JOIN"),
            (std::vector<std::string>{"JOIN #b", "JOIN #a", "JOIN #k kk"}));
  EXPECT_FALSE(b.inChannel("#c"));
  // The bad entry was reported as an engine error and did not stop the others.
  EXPECT_EQ(b.bot->errorCount(), 1u);
  EXPECT_NE(b.exceptions().find("Enter a channel name such as #lobby."), std::string::npos);

  json::Object status = b.bot->views().toJSONObject();
  EXPECT_EQ(status.keys(),
            (std::vector<std::string>{"id", "nickname", "status", "enabled", "gptEnabled", "model",
                                      "ircServer", "messagesHandled", "messagesSeen", "errorCount",
                                      "channels"}));
  EXPECT_EQ(status.at("channels").asArray().size(), 3u);
  // The last figure is the one error from the "0" entry; no message has arrived yet.
  EXPECT_EQ(b.bot->views().getStatusLine(), "CONNECTED 0/0/1");

  RawIrcPeer peer(server.port(), "Zed");
  peer.registerAs();
  peer.send("JOIN #a");
  peer.send("TOPIC #a :the topic");
  peer.send("PRIVMSG #a :hello bot");
  // The message is the last thing the peer sent, so once it is counted the join and the topic
  // before it are expected to be in the view, and the checks below need no further waiting.
  ASSERT_TRUE(eventually([&] { return b.bot->messagesSeen() == 1; }));
  // Asked for as "#A" but answered with the name "#a": the lookup ignores case.
  json::Object view = b.bot->views().getChannelView("#A");
  EXPECT_EQ(view.at("name").asString(), "#a");
  EXPECT_EQ(
      view.at("roster"),
      json::Parser::parse(R"([{"nickname":"qbot","prefix":"@"},{"nickname":"Zed","prefix":""}])"));
  EXPECT_TRUE(view.at("rosterComplete").asBool());
  EXPECT_TRUE(view.at("botIsOp").asBool());
  for (const char* key : {"messages", "historyDate", "historyTruncated", "topic"})
    EXPECT_TRUE(view.contains(key)) << key;
  EXPECT_EQ(view.keys(),
            (std::vector<std::string>{"messages", "historyDate", "historyTruncated", "name",
                                      "topic", "roster", "rosterComplete", "botIsOp"}));
  EXPECT_EQ(view.at("messages").asArray().size(), 1u);
  EXPECT_EQ(b.bot->views().getChannelView("#a").at("topic").asString(), "the topic");
  try {
    b.bot->views().getChannelView("#gone");
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "The bot is no longer in #gone.");
  }
  // Nicknames are matched without regard to case, so "zed" finds "Zed". For someone who is not in
  // the channel the answer is false, not an exception.
  EXPECT_TRUE(b.bot->giveOp("#a", "zed"));
  EXPECT_FALSE(b.bot->giveOp("#a", "nobody"));
  peer.expect([](const irc::Message& m) { return m.command == "MODE" && m.param(1) == "+o"; });

  // Parting removes the entry without a key; leaving keeps a keyed one with join false.
  b.bot->partChannel("#b");
  b.bot->leaveChannel("#k");
  EXPECT_EQ(
      b.live->get("channels"),
      json::Parser::parse(R"({"0":{"join":true},"#a":{"join":true},"#c":{"join":false},"#d":{},
                                    "#k":{"join":false,"key":"kk"}})"));

  server.stop();
  ASSERT_TRUE(eventually([&] { return b.bot->status() == Quorvel::Status::Disconnected; }));
  EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()).text, " DISCONNECTED ");
  server.start();
  // The bot reconnects by itself here, as nothing calls start or connect again. Waiting for "#a"
  // as well shows that the channels are joined anew.
  ASSERT_TRUE(eventually(
      [&] { return b.bot->status() == Quorvel::Status::Connected && b.inChannel("#a"); }));
  // Parting removed "#b" from the settings, so the reconnection must not bring it back.
  EXPECT_FALSE(b.inChannel("#b"));

  b.bot->facade().setEnabled(false);
  // Checked without waiting: the status has to change before the call that disables the bot
  // returns.
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(b.bot->views().toJSONObject().at("enabled"), json::Value(false));
}

TEST(QuorvelIrc, FailedAttemptShowsError) {
  const int port = irc::test::freePort();
  IrcBot b(port, "");
  b.bot->start();
  ASSERT_TRUE(
      eventually([&] { return BotWindow::labelFor(b.bot->linkState()).text == "  * ERROR *   "; }));
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Error);
}

TEST(QuorvelIrc, InvitationsFollowTheSetting) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  AppFixture app;
  auto accepting =
      app.app->launchBot("qbot", std::make_shared<json::SharedObject>(json::Parser::parseObject(
                                     botSettings(server.port(), R"("acceptInvites":true)"))));
  auto refusing =
      app.app->launchBot("other", std::make_shared<json::SharedObject>(json::Parser::parseObject(
                                      R"({"server":"127.0.0.1","port":)" +
                                      std::to_string(server.port()) + R"(,"nickname":"obot"})")));
  // Connected comes before the welcome; an invitation before it would go to no one.
  ASSERT_TRUE(eventually([&] {
    auto a = accepting->client(), r = refusing->client();
    return a && r && a->isRegistered() && r->isRegistered();
  }));
  RawIrcPeer peer(server.port(), "alice");
  peer.registerAs();
  peer.send("JOIN #inv");
  peer.expect([](const irc::Message& m) { return m.command == "366"; });
  peer.send("INVITE qbot #inv");
  peer.send("INVITE obot #inv");
  // The refusal of a private message is sent while that message is handled, so it leaves
  // after any JOIN the invitation before it could have caused; alice is in #inv and would see
  // that JOIN first.
  peer.send("PRIVMSG obot :marker");
  ASSERT_TRUE(eventually([&] { return accepting->client()->channel("#inv") != nullptr; }));
  // The invitation's save is queued, so the file may follow the join a moment later.
  const json::Value invited = json::Parser::parse(R"({"#inv":{"join":true}})");
  EXPECT_TRUE(eventually([&] {
    try {
      return JsonFiles::read(app.root() / "qbot.json").at("channels") == invited;
    } catch (...) {
      return false;  // not written yet
    }
  }));
  peer.expect(
      [](const irc::Message& m) { return m.command == "PRIVMSG" && m.source().nick == "obot"; });
  EXPECT_TRUE(std::none_of(peer.received.begin(), peer.received.end(), [](const std::string& line) {
    return line.rfind(":obot!", 0) == 0 && line.find(" JOIN ") != std::string::npos;
  }));
  EXPECT_EQ(refusing->client()->channel("#inv"), nullptr);
  EXPECT_EQ(refusing->settings()->get("channels"), json::Value(json::Object()));
}

// Operator claiming on each kind of server: ngIRCd lets an IRC operator set the channel mode
// itself, ngIRCd without OperCanUseMode leaves no way (the hint is logged), InspIRCd goes
// through SAMODE.
TEST(QuorvelIrc, OperatorClaimsChannelOperatorOnEachServerKind) {
  // One kind of server with the settings for its bot. `check` runs right after the bot is started,
  // so it has to do its own waiting.
  struct Case {
    const char* name;
    IrcTestServer::Kind kind;
    bool operCanUseMode;
    const char* channel;
    const char* extra;
    std::function<void(IrcBot&, RawIrcPeer&)> check;
  };
  const Case cases[] = {
      {"ngIRCd", IrcTestServer::Kind::Ngircd, true, "#chan",
       R"("operatorName":" oper ","operatorPassword":" operpw ","channels":{"#chan":{"join":true}})",
       [](IrcBot& b, RawIrcPeer& peer) {
         // The order matters: asking for operator status throws while the bot has no client, so
         // membership is tested first.
         ASSERT_TRUE(eventually([&] { return b.inChannel("#chan") && b.bot->botIsOp("#chan"); }));
         EXPECT_TRUE(b.bot->connection().isIrcOperator());
         EXPECT_EQ(b.sentStartingWith("OPER"),
                   std::vector<std::string>{"OPER ***"});  // never traced in clear
         EXPECT_EQ(b.sentStartingWith("SAMODE"), std::vector<std::string>{});
         // Asks the server through alice, because the "@" in its names reply proves the status
         // independently of what the bot believes.
         peer.send("NAMES #chan");
         auto names = peer.expect([](const irc::Message& m) { return m.command == "353"; });
         EXPECT_NE(names.param(3).find("@qbot"), std::string::npos) << names.param(3);
       }},
      {"ngIRCd without OperCanUseMode", IrcTestServer::Kind::Ngircd, false, "#Chan",
       R"("operatorName":"oper","operatorPassword":"operpw","channels":{"#Chan":{"join":true}})",
       [](IrcBot& b, RawIrcPeer&) {
         // The channel is configured as "#Chan" but appears in lower case in this line. Matching
         // from "] " to the line break makes sure that nothing else stands in the message.
         const std::string line =
             "] Unable to become channel operator in #chan as an IRC operator: the server has no "
             "SAMODE command (on ngIRCd set OperCanUseMode = yes)\n";
         ASSERT_TRUE(eventually([&] { return b.exceptions().find(line) != std::string::npos; }))
             << b.exceptions();
         EXPECT_FALSE(b.bot->botIsOp("#chan"));
         EXPECT_EQ(b.exceptions().find("operpw"), std::string::npos);
         // The hint is written to the log but does not count as an error.
         EXPECT_EQ(b.bot->errorCount(), 0u);
       }},
      {"InspIRCd", IrcTestServer::Kind::Inspircd, true, "#chan",
       R"("operatorName":"oper","operatorPassword":"operpw","channels":{"#chan":{"join":true}})",
       [](IrcBot& b, RawIrcPeer&) {
         ASSERT_TRUE(eventually([&] { return b.inChannel("#chan") && b.bot->botIsOp("#chan"); }))
             << b.exceptions();
         // An ordinary MODE is tried first, and SAMODE follows it. Each goes out exactly once.
         EXPECT_EQ(b.sentStartingWith("MODE #chan +o"),
                   std::vector<std::string>{"MODE #chan +o qbot"});
         EXPECT_EQ(b.sentStartingWith("SAMODE"), std::vector<std::string>{"SAMODE #chan +o qbot"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    irc::test::IrcServerOptions options;
    options.operCanUseMode = c.operCanUseMode;
    // A new server for each case, so no channel or operator status is carried over from the one
    // before.
    IrcTestServer server(c.kind, options);
    RawIrcPeer peer(server.port(), "alice");
    peer.registerAs();
    peer.send(std::string("JOIN ") + c.channel);
    // Alice has to be in the channel before the bot starts. The first to join a new channel is
    // made its operator, and the bot would then have nothing to claim.
    peer.expect([](const irc::Message& m) { return m.command == "366"; });
    IrcBot b(server.port(), c.extra);
    b.bot->start();
    // A failed ASSERT inside `check` leaves only that function, so the remaining server kinds are
    // still tried.
    c.check(b, peer);
  }
}
