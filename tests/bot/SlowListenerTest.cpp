// A listener that blocks does not hold the bot up: with delivery through the notifier thread
// as in the application, a bot on a real ngIRCd still logs its lines and answers through the
// fake Responses API while its listener waits on a latch the test releases at the end.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
#include "util/ProcessLog.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;

constexpr const char* kKey = "sk-test-slow-listener";

/// Blocks in every notification until released; counts the notifications it got.
class BlockingListener final : public QuorvelListener {
 public:
  void onBotAdded(Quorvel&) override { block(); }
  void onBotRemoved(Quorvel&) override { block(); }
  void onBotStats(Quorvel&) override { block(); }
  void onChannelMessage(Quorvel&, const ChannelMessageEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(event.message);
    }
    block();
  }
  void onPrivateMessage(Quorvel&, const PrivateMessageEvent&) override { block(); }
  void onPreambleChange(Quorvel&) override { block(); }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool blocked() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void block() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return released_; });
    --waiting_;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int waiting_ = 0;
  std::vector<std::string> messages_;
};

std::string answer(const std::string& text) { return FakeResponsesApi::answer(text); }

}  // namespace

TEST(SlowListener, BlockedListenerDelaysNeitherLogLinesNorReplies) {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  FakeResponsesApi api(kKey);
  FakeBotHost host(dir.path() / "logs");
  host.queued = true;
  MasterSettings master;
  master.set("openAiKey", kKey);
  ChatGPT gpt(master);
  host.model = &gpt;
  auto listener = std::make_shared<BlockingListener>();
  host.listeners.add(listener);

  auto settings = std::make_shared<json::SharedObject>(json::Parser::parseObject(
      R"({"server":"127.0.0.1","port":)" + std::to_string(server.port()) +
      R"(,"nickname":"qbot","model":"gpt-4o","gptTools":[],"replyCooldownSeconds":0,
          "responsesApiUrl":")" +
      api.url() + R"(","channels":{"#chan":{"join":true}}})"));
  auto bot = std::make_shared<Quorvel>("qbot", settings, host);
  bot->start();
  ASSERT_TRUE(eventually([&] {
    auto c = bot->client();
    return c && c->channel("#chan");
  }));
  ASSERT_TRUE(eventually([&] { return listener->blocked(); }));  // stuck on the first event

  RawIrcPeer ann(server.port(), "ann");
  ann.registerAs();
  ann.send("JOIN #chan");
  ann.expect([](const Message& m) { return m.command == "366"; });
  api.scriptJson(answer("welcome ann"));  // two people in the channel: every line is answered
  api.scriptJson(answer("hello ann"));
  ann.send("PRIVMSG #chan :just chatting");
  ann.send("PRIVMSG #chan :qbot: are you there?");
  ann.expect([](const Message& m) {
    return m.command == "PRIVMSG" && m.param(0) == "#chan" && m.param(1) == "hello ann";
  });
  const auto log = dir.path() / "logs" / "qbot" / "#chan.log";
  EXPECT_TRUE(eventually([&] {
    std::string text = slurp(log);
    return text.find("ann: just chatting\n") != std::string::npos &&
           text.find("] qbot: welcome ann\n") != std::string::npos &&
           text.find("] qbot: hello ann\n") != std::string::npos;
  })) << slurp(log);
  EXPECT_TRUE(listener->blocked());
  EXPECT_TRUE(listener->messages().empty());

  // Released, the listener gets the held events in the order they happened.
  listener->release();
  EXPECT_TRUE(eventually([&] { return listener->messages().size() == 2; }));
  EXPECT_EQ(listener->messages(),
            (std::vector<std::string>{"just chatting", "qbot: are you there?"}));
  releaseBot(bot);
  for (const auto& violation : api.violations()) ADD_FAILURE() << violation;
}

}  // namespace quorvel
