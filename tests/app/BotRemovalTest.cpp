// A bot removed from the registry while it waits for the model, or while one of its tools
// runs, finishes that work and is then destroyed; nothing touches it or the application
// afterwards (the sanitizer builds watch for it).

#include <gtest/gtest.h>

#include <future>

#include "AppFixture.h"
#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/SharedObject.h"
#include "model/FakeResponsesApi.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;

namespace {

constexpr const char* kKey = "sk-removal-key";

std::string answer(const std::string& text) { return FakeResponsesApi::answer(text, 3, 2); }

// The tests hold the bot only through weak pointers, so that its expiry shows that the registry
// and all threads have let go of it.
class BotRemovalTest : public ::testing::Test {
 protected:
  /// Launches the bot with its extra settings and waits until it is in #room with ann.
  std::weak_ptr<Quorvel> launch(json::Object extra) {
    json::Object settings{{"nickname", "kestrel"},
                          {"server", "127.0.0.1"},
                          {"port", server.port()},
                          {"channels", json::Object{{"#room", json::Object{{"join", true}}}}},
                          {"model", "gpt-4o"},
                          {"responsesApiUrl", api.url()}};
    // Applied last, so an entry in extra replaces a default of the same name.
    for (const auto& m : extra) settings.set(m.key, m.value);
    // Ann must be in the channel before the bot starts, or she could miss its JOIN; 366 ends the
    // names list that answers her own JOIN.
    ann.registerAs();
    ann.send("JOIN #room");
    ann.expect([](const Message& m) { return m.command == "366"; });
    auto bot = fixture.app->launchBot("kestrel", std::make_shared<json::SharedObject>(settings));
    ann.expect([](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; },
               10s);
    return bot;
  }

  /// Removes the running bot and waits until the last reference to it is gone.
  void removeAndWaitForTheEnd(std::weak_ptr<Quorvel> weak) {
    // The locked pointer lives only for this call. The registry must forget the bot at once, while
    // unfinished work may keep it alive for a while longer.
    fixture.app->removeBot(weak.lock());
    EXPECT_EQ(fixture.app->getBotbyIdentifier("kestrel"), nullptr);
    EXPECT_TRUE(eventually([&] { return weak.expired(); }, 10s));
  }

  // Members are destroyed in reverse order, so the application goes before the API and the IRC
  // server it talks to.
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeResponsesApi api{kKey};
  AppFixture fixture{json::Object{{"openAiKey", kKey}}};
  RawIrcPeer ann{server.port(), "ann"};
};

}  // namespace

TEST_F(BotRemovalTest, RemovedWhileTheModelAnswers) {
  auto bot = launch({{"gptTools", json::Array{}}});
  FakeResponsesApi::Scripted late;
  late.body = answer("late answer");
  // Holds the answer back so that the removal falls between the request, awaited below, and its
  // reply.
  late.delay = 300ms;
  api.script(late);
  ann.send("PRIVMSG #room :kestrel: are you there?");
  ASSERT_TRUE(eventually([&] { return api.requests().size() == 1; }));
  removeAndWaitForTheEnd(bot);
}

TEST_F(BotRemovalTest, RemovedWhileAToolRuns) {
  // Declared before the service, whose destructor joins the worker that uses them. toolCalled can
  // be set once only, so the handler is good for a single request.
  std::promise<void> toolCalled, release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackHttpServer service([&](const LoopbackHttpServer::Request&) {
    toolCalled.set_value();
    released.wait();
    LoopbackHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.body = "sunny";
    return reply;
  });
  auto bot = launch({{"gptTools", json::Array{}},
                     {"toolUrls", json::Array{json::Object{{"url", service.url("/weather")},
                                                           {"purpose", "weather"},
                                                           {"method", "GET"},
                                                           {"params", json::Object{}}}}}});
  // The first scripted reply makes the bot call its weather URL; the second answers the request
  // that carries the tool's result.
  api.scriptJson(R"({"output": [{"type": "function_call", "id": "fc_1", "call_id": "call_A",
      "name": "url_0_weather", "arguments": "{}", "status": "completed"}],
      "usage": {"input_tokens": 3, "output_tokens": 2, "total_tokens": 5}})");
  api.scriptJson(answer("It is sunny."));
  ann.send("PRIVMSG #room :kestrel: what is the weather?");
  ASSERT_EQ(toolCalled.get_future().wait_for(10s), std::future_status::ready);

  // removeBot has to return while the tool is still blocked, since release is set only afterwards;
  // on its own thread, a removal that waits shows up as a timeout.
  auto removal = std::async(std::launch::async, [&] { fixture.app->removeBot(bot.lock()); });
  ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
  removal.get();
  release.set_value();
  EXPECT_TRUE(eventually([&] { return bot.expired(); }, 10s));
  // The second request shows that the removed bot still took the tool's result back to the model.
  EXPECT_EQ(api.requests().size(), 2u);
}
