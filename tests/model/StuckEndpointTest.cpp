// Every bot's exchange runs on the one model worker: an endpoint that trickles its answer (a
// byte now and then, never quiet for as long as the inactivity limit) must not hold the
// other bots for longer than the request deadline. Two bots on a real ngIRCd share one fake
// Responses API; the first one's answer trickles.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "core/MasterSettings.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "model/ChatGPT.h"
#include "model/FakeResponsesApi.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "sk-test-stuck-endpoint";

std::shared_ptr<Quorvel> startBot(FakeBotHost& host, const IrcTestServer& server,
                                  const FakeResponsesApi& api, const std::string& nick,
                                  const std::string& channel) {
  auto settings = std::make_shared<json::SharedObject>(json::Parser::parseObject(
      R"({"server":"127.0.0.1","port":)" + std::to_string(server.port()) + R"(,"nickname":")" +
      nick + R"(","model":"gpt-4o","gptTools":[],"replyCooldownSeconds":0,"responsesApiUrl":")" +
      api.url() + R"(","channels":{")" + channel + R"(":{"join":true}}})"));
  auto bot = std::make_shared<Quorvel>(nick, settings, host);
  bot->start();
  return bot;
}

}  // namespace

TEST(StuckEndpoint, TricklingAnswerHoldsTheOtherBotNoLongerThanTheDeadline) {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  FakeResponsesApi api(kKey);
  FakeBotHost host(dir.path() / "logs");
  MasterSettings master;
  master.set("openAiKey", kKey);
  // The production proportions (an inactivity limit no longer than the deadline, a byte
  // well inside it), shortened.
  ChatGPT::Options options;
  options.readTimeout = 1500ms;
  options.requestDeadline = 1500ms;
  ChatGPT gpt(master, options);
  host.model = &gpt;

  auto alpha = startBot(host, server, api, "alpha", "#one");
  auto beta = startBot(host, server, api, "beta", "#two");
  RawIrcPeer ann(server.port(), "ann");
  ann.registerAs();
  for (const char* channel : {"#one", "#two"}) {
    ann.send(std::string("JOIN ") + channel);
    ann.expect([](const Message& m) { return m.command == "366"; });
  }
  for (const auto& [bot, channel] : {std::pair{alpha, "#one"}, std::pair{beta, "#two"}})
    ASSERT_TRUE(eventually([&, bot = bot, channel = channel] {
      auto c = bot->client();
      return c && c->channel(channel);
    }));

  // A byte every 100 ms: the whole answer would take a minute.
  FakeResponsesApi::Scripted trickle{200,
                                     FakeResponsesApi::answer("too late") + std::string(600, ' ')};
  trickle.trickleGap = 100ms;
  api.script(trickle);
  api.scriptJson(FakeResponsesApi::answer("beta is here"));
  ann.send("PRIVMSG #one :alpha: are you there?");
  ASSERT_TRUE(eventually([&] { return api.requests().size() == 1; }));
  const auto asked = Clock::now();
  ann.send("PRIVMSG #two :beta: are you there?");

  // Generous for a loaded machine, far short of the trickle's minute.
  const auto limit = options.requestDeadline + 8s;
  ann.expect(
      [](const Message& m) {
        return m.command == "PRIVMSG" && m.param(0) == "#one" && m.param(1) == ChatGPT::kApology;
      },
      limit);
  ann.expect(
      [](const Message& m) {
        return m.command == "PRIVMSG" && m.param(0) == "#two" && m.param(1) == "beta is here";
      },
      limit);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_LT(waited, limit);
  RecordProperty("secondBotWaitedMs", static_cast<int>(waited.count()));
  std::cout << "beta answered " << waited.count() << " ms after it was asked\n";
  EXPECT_NE(slurp(dir.path() / "logs" / "exceptions.log")
                .find("SocketTimeoutException: Responses API request to " + api.url() +
                      " timed out after "),
            std::string::npos)
      << slurp(dir.path() / "logs" / "exceptions.log");
  EXPECT_EQ(api.requests().size(), 2u);

  releaseBot(alpha);
  releaseBot(beta);
  for (const auto& violation : api.violations()) ADD_FAILURE() << violation;
}

}  // namespace quorvel
