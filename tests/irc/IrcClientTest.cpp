// The IRC client against real ngIRCd and InspIRCd servers on loopback.

#include "irc/IrcClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "EventRecorder.h"
#include "IrcTestServer.h"
#include "RawIrcPeer.h"
#include "util/Text.h"

namespace quorvel::irc {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::IrcTestServer;
using test::RawIrcPeer;

ClientTuning fastTuning() {
  ClientTuning t;
  t.reconnectDelay = 5000ms;
  return t;
}

struct Bot {
  Bot(int port, const std::string& nick, ClientTuning tuning = fastTuning(), std::optional<std::string> password = {},
      bool tls = false, std::string host = "127.0.0.1") {
    ClientConfig config{nick, "Quorvel test", nick, host, port, tls, std::move(password)};
    client = std::make_unique<IrcClient>(config, [this](std::exception_ptr e) {
      std::lock_guard lock(mutex);
      failures.push_back(ErrorText::message(e));
    }, std::move(tuning));
    client->addListener(events);
  }
  void connectAndRegister() {
    client->connect();
    ASSERT_TRUE(events->waitFor("registered", 10s)) << ::testing::PrintToString(events->lines());
  }
  ChannelPtr waitChannel(const std::string& name, const std::function<bool(const Channel&)>& pred,
                         std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto c = client->channel(name);
      if (c && pred(*c)) return c;
      std::this_thread::sleep_for(10ms);
    }
    return client->channel(name);
  }
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::mutex mutex;
  std::vector<std::string> failures;
  std::unique_ptr<IrcClient> client;
};

auto privmsgTo(const std::string& target) {
  return [target](const Message& m) { return m.command == "PRIVMSG" && m.param(0) == target; };
}

TEST(IrcClientTest, RegistersJoinsAndExchangesMessagesWithNgircd) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  Bot bot(server.port(), "quorvel");
  bot.client->join("#test");  // held until registration
  bot.connectAndRegister();
  auto lines = bot.events->lines();
  auto connected = std::find(lines.begin(), lines.end(), "connected");
  auto registered = std::find(lines.begin(), lines.end(), "registered quorvel");
  ASSERT_NE(connected, lines.end());
  ASSERT_NE(registered, lines.end());
  EXPECT_LT(connected, registered);
  EXPECT_EQ(bot.client->nickname(), "quorvel");

  bot.client->join("#test");
  ASSERT_TRUE(bot.events->waitFor("names #test"));
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #test");
  ASSERT_TRUE(bot.events->waitFor("join #test alice"));
  alice.send("PRIVMSG #test :hello quorvel");
  EXPECT_TRUE(bot.events->waitFor("message #test <alice> hello quorvel"));
  alice.send("PRIVMSG quorvel :psst");
  EXPECT_TRUE(bot.events->waitFor("private <alice> psst"));
  alice.send("NOTICE quorvel :a notice");
  alice.send("PRIVMSG quorvel :\x01VERSION\x01");
  EXPECT_TRUE(bot.events->waitFor("ctcp quorvel <alice> VERSION"));

  bot.client->sendMessage("#test", "hi alice");
  auto m = alice.expect(privmsgTo("#test"));
  EXPECT_EQ(m.param(1), "hi alice");
  EXPECT_EQ(m.source().nick, "quorvel");
  EXPECT_EQ(bot.events->count("private"), 1u) << "NOTICE and CTCP are no private messages";
}

}  // namespace
}  // namespace quorvel::irc
