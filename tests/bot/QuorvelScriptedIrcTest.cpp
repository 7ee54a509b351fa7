// The bot against a scripted IRC server: the exact lines of the operator login and the
// self-op requests, and the status across a reconnection.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "FakeBotHost.h"
#include "ScriptedIrcServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "json/Parser.h"
#include "tui/BotWindow.h"

using namespace quorvel;
using quorvel::test::ScriptedIrcServer;
namespace fs = std::filesystem;

namespace {

struct ScriptedBot {
  explicit ScriptedBot(const std::string& extra)
      : host(dir.path() / "logs"),
        live(std::make_shared<json::SharedObject>(json::Parser::parseObject(
            R"({"server":"127.0.0.1","nickname":"qbot","port":)" + std::to_string(server.port()) +
            (extra.empty() ? "" : "," + extra) + "}"))),
        bot(std::make_shared<Quorvel>("qbot", live, host)) {}
  ~ScriptedBot() { bot->detach(); }
  std::string exceptions() const { return slurp(dir.path() / "logs" / "qbot" / "exceptions.log"); }
  bool logged(const std::string& line) const {
    return eventually([&] { return exceptions().find("] " + line + "\n") != std::string::npos; });
  }
  // The bot joins a channel whose member list is `names`.
  void joined(const std::string& channel, const std::string& names) {
    server.send(":qbot!q@h JOIN " + channel);
    server.send(":srv 353 qbot = " + channel + " :" + names);
    server.send(":srv 366 qbot " + channel + " :End of NAMES list");
  }

  ScriptedIrcServer server;
  TempDir dir;
  FakeBotHost host;
  std::shared_ptr<json::SharedObject> live;
  std::shared_ptr<Quorvel> bot;
};

}  // namespace

TEST(QuorvelScriptedIrc, SelfOpRequestsFollowTheServersAnswers) {
  ScriptedBot b(R"("operatorPassword":"  pw  ")");
  b.bot->start();
  ASSERT_TRUE(b.server.waitForLine("OPER "));
  EXPECT_EQ(b.server.linesStartingWith("OPER "), std::vector<std::string>{"OPER qbot :pw"});

  b.joined("#chan", "qbot alice");
  b.joined("#adm", "&qbot alice");
  b.joined("#other", "qbot");
  b.server.send(":srv 381 qbot :You are now an IRC operator");
  ASSERT_TRUE(b.server.waitForLine("MODE #other +o qbot"));
  EXPECT_TRUE(b.bot->connection().isIrcOperator());
  // A second names list while the request is pending sends nothing more.
  b.server.send(":srv 353 qbot = #chan :qbot alice");
  b.server.send(":srv 366 qbot #chan :End of NAMES list");
  b.server.send(":srv 482 qbot");  // too few parameters: nothing
  b.server.send(":srv 482 qbot #Chan :You're not channel operator");
  ASSERT_TRUE(b.server.waitForLine("SAMODE "));
  std::vector<std::string> requests;
  for (const auto& line : b.server.linesStartingWith("MODE "))
    if (line.find(" +o ") != std::string::npos) requests.push_back(line);
  EXPECT_EQ(requests, (std::vector<std::string>{"MODE #chan +o qbot", "MODE #other +o qbot"}));
  EXPECT_EQ(b.server.linesStartingWith("SAMODE "),
            std::vector<std::string>{"SAMODE #Chan +o qbot"});

  // The server does not know SAMODE: the channel waiting for it gives up, the other waits on.
  b.server.send(":srv 421 qbot samode :Unknown command");
  EXPECT_TRUE(b.logged(
      "Unable to become channel operator in #chan as an IRC operator: the server has no SAMODE "
      "command (on ngIRCd set OperCanUseMode = yes)"));
  b.server.send(":srv 482 qbot #other :You're not channel operator");
  ASSERT_TRUE(b.server.waitForLine("SAMODE #other"));
  b.server.send(":srv 482 qbot #OTHER :You're not channel operator");
  EXPECT_TRUE(b.logged(
      "Unable to become channel operator in #OTHER as an IRC operator: the server refused SAMODE"));
  EXPECT_EQ(b.bot->errorCount(), 0u);

  EXPECT_FALSE(b.bot->giveOp("#chan", "nobody"));
  EXPECT_FALSE(b.bot->botIsOp("#nowhere"));
  EXPECT_TRUE(b.bot->botIsOp("#ADM"));
  EXPECT_EQ(b.exceptions().find("pw"), std::string::npos);
}

TEST(QuorvelScriptedIrc, NoLoginWithABlankPassword) {
  ScriptedBot b(R"("operatorName":"oper","operatorPassword":"   ")");
  b.bot->start();
  ASSERT_TRUE(b.server.waitForRegistrations(1));
  // The answer to a PING after the welcome shows the welcome was handled, and a line queued
  // after that leaves after anything the handling queued.
  b.server.send("PING :marker");
  ASSERT_TRUE(b.server.waitForLine("PONG"));
  b.bot->sendPrivateMessage("alice", "marker");
  ASSERT_TRUE(b.server.waitForLine("PRIVMSG alice :marker"));
  EXPECT_EQ(b.server.linesStartingWith("OPER"), std::vector<std::string>{});
}

TEST(QuorvelScriptedIrc, OldConnectionClosingLateLeavesTheNewOneAlone) {
  // The scripted server never closes after QUIT, so the replaced client gives up on its own
  // connection (after the host's short QUIT timeout) only after the new one is up and operator.
  ScriptedBot b(R"("operatorPassword":"pw")");
  b.bot->start();
  ASSERT_TRUE(b.server.waitForRegistrations(1));
  ASSERT_TRUE(eventually([&] { return b.bot->status() == Quorvel::Status::Connected; }));
  // Connected comes before the welcome: wait until the first connection has logged in.
  ASSERT_TRUE(eventually([&] { return b.server.linesStartingWith("OPER ").size() == 1; }));
  b.bot->connect();
  ASSERT_TRUE(b.server.waitForRegistrations(2));
  ASSERT_TRUE(eventually([&] { return b.server.linesStartingWith("OPER ").size() == 2; }));
  b.server.send(":srv 381 qbot :You are now an IRC operator");
  ASSERT_TRUE(eventually([&] { return b.bot->connection().isIrcOperator(); }));
  ASSERT_TRUE(b.server.waitForLine("QUIT"));
  ASSERT_TRUE(eventually([&] { return b.server.openConnections() == 1; })) << "the old one closed";
  // Its closing events reach the bot on the old client's own thread, with nothing after them
  // to wait for: allow them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Connected);
  EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()).text, "  CONNECTED   ");
  EXPECT_TRUE(b.bot->connection().isIrcOperator());
}

TEST(QuorvelScriptedIrc, OwnNoticesAndMessagesEnterTheChannelHistoryOnly) {
  ScriptedBot b("");
  b.bot->start();
  ASSERT_TRUE(b.server.waitForRegistrations(1));
  b.joined("#chan", "qbot alice");
  ASSERT_TRUE(eventually([&] { return b.bot->ircInChannel("#chan"); }));
  b.bot->sendNotice("#chan", "hi all");
  b.bot->sendNotice("alice", "psst");
  b.bot->sendPrivateMessage("#chan", "hello");
  ASSERT_TRUE(b.server.waitForLine("PRIVMSG #chan :hello"));
  EXPECT_EQ(b.server.linesStartingWith("NOTICE "),
            (std::vector<std::string>{"NOTICE #chan :hi all", "NOTICE alice :psst"}));
  std::vector<std::string> history;
  json::Object view = b.bot->views().getChannelView("#chan");
  for (const auto& m : view.at("messages").asArray())
    history.push_back(m.asObject().at("sender").asString() + ": " +
                      m.asObject().at("body").asString());
  EXPECT_EQ(history, (std::vector<std::string>{"qbot: (notice) hi all", "qbot: hello"}));
  EXPECT_EQ(b.bot->messagesSeen(), 0u);
  EXPECT_EQ(b.bot->messagesHandled(), 0u);
}

TEST(QuorvelScriptedIrc, DisablingShowsDisconnectedInTheStatusWindow) {
  const BotWindow::Label disconnected{" DISCONNECTED ", BotWindow::Colour::BrightRed,
                                      BotWindow::Colour::Black};
  for (const bool fromEditor : {false, true}) {
    SCOPED_TRACE(fromEditor ? "editor" : "control");
    ScriptedBot b("");
    b.bot->start();
    ASSERT_TRUE(b.server.waitForRegistrations(1));
    ASSERT_TRUE(eventually(
        [&] { return BotWindow::labelFor(b.bot->linkState()).text == "  CONNECTED   "; }));
    if (fromEditor) {
      b.bot->facade().updateEditorOptions(json::Parser::parseObject(
          R"({"model":"m","preamble":"","acceptInvites":false,"greet":false,"enabled":false,
              "privateMessages":false,"gptTools":[],"ignore":[],"aliases":[],"botOps":[]})"));
    } else {
      b.bot->facade().setEnabled(false);
    }
    EXPECT_EQ(b.bot->status(), Quorvel::Status::Disconnected);
    EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()), disconnected);
    // The connection's own closing events change nothing after that.
    ASSERT_TRUE(b.server.waitForLine("QUIT"));
    ASSERT_TRUE(eventually([&] { return b.server.openConnections() == 0; }));
    EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()), disconnected);
    EXPECT_EQ(b.bot->statusText(), "DISCONNECTED");
  }
}

TEST(QuorvelScriptedIrc, ADisableDuringAConnectComesLastAndWins) {
  ScriptedBot b("");
  b.bot->start();
  ASSERT_TRUE(b.server.waitForRegistrations(1));
  ASSERT_TRUE(eventually([&] { return b.bot->status() == Quorvel::Status::Connected; }));

  // The disable is asked for while the reconnection is half done. It may run only once that
  // connect is over; the short wait here gives a disable that does not wait its chance.
  std::atomic<bool> armed{true}, disabled{false};
  std::thread disabler;
  b.host.onTuning = [&] {
    if (!armed.exchange(false)) return;
    disabler = std::thread([&] {
      b.bot->facade().setEnabled(false);
      disabled = true;
    });
    eventually([&] { return disabled.load(); }, std::chrono::milliseconds(300));
  };
  b.bot->connect();
  disabler.join();
  EXPECT_FALSE(armed);
  // No connection stays: the old one quits, and so does the new one if it got that far.
  EXPECT_TRUE(eventually([&] {
    return b.server.openConnections() == 0 && !b.bot->client()->isRegistered();
  })) << b.server.registrations()
      << " registrations";
  EXPECT_EQ(b.server.linesStartingWith("QUIT").size(),
            static_cast<std::size_t>(b.server.registrations()));
  EXPECT_EQ(b.bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(BotWindow::labelFor(b.bot->linkState()).text, " DISCONNECTED ");
  b.host.onTuning = nullptr;
}
