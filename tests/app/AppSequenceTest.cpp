// The application's own sequence against real web servers and a real IRC server: writes over
// the API while the web port is switched, a switch while a provider call is held open, the
// application destroyed while clients read, and an invitation whose save is stalled.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "core/JsonFiles.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "model/FakeResponsesApi.h"
#include "web/APIWebServer.h"
#include "web/WebProcess.h"
#include "web/WebTestClient.h"

using namespace quorvel;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr const char* kKey = "sk-sequence-key";
// Room for a sanitizer build on a loaded machine; a run that needs it has hung.
constexpr auto kLimit = 60s;
constexpr auto kRequestLimit = 20s;

json::Object enabledOn(int port) {
  return json::Object{{"apiServer", true}, {"apiPort", port}, {"apiPassword", "pw"}};
}

/// How one request ended: answered (any status), refused or closed by a stopped server, or
/// not at all within the limit.
enum class Outcome { Answered, Refused, TimedOut };

Outcome attempt(int port, const std::string& raw, int* status = nullptr) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(kRequestLimit);
  auto ended = [](const beast::error_code& ec) {
    return ec == beast::error::timeout || ec == asio::error::would_block ? Outcome::TimedOut
                                                                         : Outcome::Refused;
  };
  asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                             static_cast<unsigned short>(port));
  if (auto ec = webtest::step(io, [&](auto h) { stream.async_connect(ep, h); })) return ended(ec);
  if (auto ec = webtest::step(io, [&](auto h) { asio::async_write(stream, asio::buffer(raw), h); }))
    return ended(ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  if (auto ec = webtest::step(io, [&](auto h) { http::async_read(stream, buffer, parser, h); }))
    return ended(ec);
  if (status) *status = static_cast<int>(parser.get().result_int());
  return Outcome::Answered;
}

std::string postRequest(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n" +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n" +
         "Connection: close\r\n\r\n";
}

/// Waits for the future within the limit. A call that never ends leaves nothing that could
/// be torn down (the application would wait for it too), so the run ends here as failed.
template <typename T>
void requireEnds(std::future<T>& f, const char* what) {
  if (f.wait_for(kLimit) == std::future_status::ready) return;
  std::fprintf(stderr, "%s did not end within the limit: hung\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

/// A free port other than `other`.
int freePortBut(int other) {
  int port = webtest::freePort();
  while (port == other) port = webtest::freePort();
  return port;
}

}  // namespace

TEST(AppSequence, WritersAreAnsweredWhileTheWebPortSwitches) {
  const int p1 = webtest::freePort(), p2 = freePortBut(p1);
  AppFixture f(enabledOn(p1));
  ASSERT_TRUE(f.app->isApiServerRunning());
  std::atomic<int> port{p1};
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, refused{0}, timedOut{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&, w] {
      const std::string body =
          R"({"action": "saveApiUrls", "apiUrls": {"modelsApiUrl": "http://127.0.0.1:9/)" +
          std::to_string(w) + R"("}})";
      while (!stop) {
        switch (attempt(port, postRequest("/quorvel/api/master/", body))) {
          case Outcome::Answered:
            ++answered;
            break;
          case Outcome::Refused:
            ++refused;
            break;
          case Outcome::TimedOut:
            ++timedOut;
            return;
        }
      }
    });
  ASSERT_TRUE(eventually([&] { return answered >= 6; }, kLimit));

  auto switching = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) {
      const int next = i % 2 == 0 ? p2 : p1;
      f.app->updateApiSettings(true, next, std::nullopt);
      port = next;
      // Every server gets writes before it is replaced.
      const int before = answered;
      eventually([&] { return answered > before + 2 || timedOut > 0; }, kLimit);
    }
  });
  requireEnds(switching, "switching the web port");
  switching.get();
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(timedOut.load(), 0);
  EXPECT_GT(answered.load(), 40);
  EXPECT_TRUE(f.app->isApiServerRunning());
  EXPECT_EQ(f.app->webServer()->port(), p1);
  EXPECT_TRUE(webtest::listening(p1));
  EXPECT_FALSE(webtest::listening(p2));
}

TEST(AppSequence, ASwitchAndASaveDoNotWaitForAHeldProviderCall) {
  FakeResponsesApi api{kKey};
  api.setModels(200, R"({"data": [{"id": "gpt-a"}]})");
  const int p1 = webtest::freePort(), p2 = freePortBut(p1);
  json::Object initial = enabledOn(p1);
  initial.set("openAiKey", kKey);
  initial.set("modelsApiUrl", api.modelsUrl());
  AppFixture f(initial);
  std::weak_ptr<APIWebServer> first = f.app->webServer();

  api.holdModels();
  auto models = std::async(std::launch::async,
                           [&] { return attempt(p1, getRequest("/quorvel/api/models/")); });
  ASSERT_TRUE(eventually([&] { return api.modelRequests() == 1; }));

  auto switching =
      std::async(std::launch::async, [&] { f.app->updateApiSettings(true, p2, std::nullopt); });
  auto saving = std::async(std::launch::async, [&] { f.app->saveSettings(); });
  const bool switched = switching.wait_for(kLimit) == std::future_status::ready;
  const bool saved = saving.wait_for(kLimit) == std::future_status::ready;
  // The old server's job still waits for the provider.
  auto old = first.lock();
  const bool stillHeld = old && !old->idle();
  api.releaseModels();
  EXPECT_TRUE(switched);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(stillHeld) << "the switch and the save waited for the provider call";
  switching.get();
  saving.get();
  requireEnds(models, "the held models request");
  // The stopped server closed the connection; its job ends once the provider answers.
  EXPECT_EQ(models.get(), Outcome::Refused);
  EXPECT_TRUE(eventually([&] { return old && old->idle(); }, kLimit));
  int status = 0;
  EXPECT_EQ(attempt(p2, getRequest("/quorvel/api/models/"), &status), Outcome::Answered);
  EXPECT_EQ(status, 200);

  // The replaced server is kept while its job runs and let go at a switch once idle.
  old.reset();
  f.app->updateApiSettings(true, p1, std::nullopt);
  EXPECT_TRUE(first.expired());
}

TEST(AppSequence, DestroyedWhileClientsReadTheBots) {
  const int port = webtest::freePort();
  auto f = std::make_unique<AppFixture>(enabledOn(port));
  for (int i = 0; i < 20; ++i)
    f->app->launchBot("b" + std::to_string(i),
                      std::make_shared<json::SharedObject>(json::Object{{"enabled", false}}));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, timedOut{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        int status = 0;
        switch (attempt(port, getRequest("/quorvel/api/bots/"), &status)) {
          case Outcome::Answered:
            if (status == 200) ++answered;
            break;
          case Outcome::Refused:
            break;
          case Outcome::TimedOut:
            ++timedOut;
            return;
        }
      }
    });
  ASSERT_TRUE(eventually([&] { return answered >= 12; }, kLimit));
  auto teardown = std::async(std::launch::async, [&] { f->app.reset(); });
  requireEnds(teardown, "destroying the application");
  EXPECT_FALSE(webtest::listening(port));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(timedOut.load(), 0);
}

TEST(AppSequence, AnInvitationDoesNotWaitForItsSave) {
  irc::test::IrcTestServer server{irc::test::IrcTestServer::Kind::Ngircd};
  std::atomic<bool> stall{false};
  std::promise<void> stalled, release;
  std::shared_future<void> released = release.get_future().share();
  AppFixture f({}, [&](QuorvelMain::Setup& setup) {
    setup.beforeSave = [&] {
      if (!stall.exchange(false)) return;
      stalled.set_value();
      released.wait_for(kLimit);
    };
  });
  auto bot = f.app->launchBot(
      "kestrel", std::make_shared<json::SharedObject>(json::Parser::parseObject(
                     R"({"server": "127.0.0.1", "port": )" + std::to_string(server.port()) +
                     R"(, "nickname": "kestrel", "acceptInvites": true, "channels": {}})")));
  ASSERT_TRUE(eventually([&] {
    auto c = bot->client();
    return c && c->isRegistered();
  }));
  irc::test::RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  auto joinOf = [](const char* channel) {
    return [channel](const irc::Message& m) {
      return m.command == "JOIN" && m.source().nick == "kestrel" && m.param(0) == channel;
    };
  };
  for (const char* channel : {"#first", "#second"}) {
    alice.send(std::string("JOIN ") + channel);
    alice.expect([](const irc::Message& m) { return m.command == "366"; });
  }

  stall = true;
  alice.send("INVITE kestrel #first");
  ASSERT_TRUE(alice.waitFor(joinOf("#first"), 10s));
  ASSERT_EQ(stalled.get_future().wait_for(kLimit), std::future_status::ready);
  // The first save is stalled on the application's sequence; the bot goes on with its events.
  alice.send("INVITE kestrel #second");
  const bool joinedMeanwhile = alice.waitFor(joinOf("#second"), 10s).has_value();
  release.set_value();
  EXPECT_TRUE(joinedMeanwhile);
  EXPECT_TRUE(eventually([&] {
    return JsonFiles::read(f.root() / "kestrel.json").at("channels") ==
           json::Parser::parse(R"({"#first": {"join": true}, "#second": {"join": true}})");
  }));
}
