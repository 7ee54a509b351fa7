// The server object inside the application: replacement on a settings change, its running
// state, the process-wide instance, and the limits of its tuning.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestFiles.h"
#include "WebProcess.h"
#include "WebTestClient.h"
#include "app/AppFixture.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "web/APIWebServer.h"

using namespace quorvel;
using namespace webtest;

namespace {

/// Builds the application with this tuning for its web servers.
std::function<void(QuorvelMain::Setup&)> tuned(const WebTuning& t) {
  return [t](QuorvelMain::Setup& setup) { setup.webTuning = t; };
}

json::Object enabledOn(int port) {
  return json::Object{{"apiServer", true}, {"apiPort", port}, {"apiPassword", "pw"}};
}

}  // namespace

TEST(APIWebServer, MovesToAnotherPortAndBack) {
  WebTuning t;
  t.closeTimeout = std::chrono::milliseconds(100);  // the test reads only afterwards
  const int p1 = freePort();
  int p2 = freePort();
  while (p2 == p1) p2 = freePort();
  AppFixture f(enabledOn(p1), tuned(t));
  auto first = f.app->webServer();
  ASSERT_TRUE(first->isRunning());
  EXPECT_EQ(APIWebServer::instance(), first);
  WsClient session(p1);
  ASSERT_TRUE(session.open());

  f.app->updateApiSettings(true, p2, std::nullopt);
  auto second = f.app->webServer();
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->isRunning());
  EXPECT_TRUE(second->isRunning());
  EXPECT_EQ(APIWebServer::instance(), second);
  EXPECT_FALSE(listening(p1));
  EXPECT_EQ(get(p2, "/quorvel/api/x/?apiPassword=pw").body, "{}\n");
  EXPECT_FALSE(session.read());  // the old server's session was closed
  EXPECT_TRUE(session.closed());

  f.app->updateApiSettings(true, p1, std::nullopt);  // the port used a moment ago
  EXPECT_TRUE(f.app->webServer()->isRunning());
  EXPECT_FALSE(second->isRunning());
  EXPECT_FALSE(listening(p2));
  EXPECT_EQ(get(p1, "/quorvel/api/x/?apiPassword=pw").body, "{}\n");

  f.app->updateApiSettings(false, p1, std::nullopt);
  EXPECT_FALSE(f.app->webServer()->isRunning());
  EXPECT_FALSE(listening(p1));
}

TEST(APIWebServer, StartsOnceStopsQuietlyAndNeedsAPassword) {
  const int port = freePort();
  AppFixture f(json::Object{{"apiPort", port}, {"apiPassword", "pw"}});
  auto server = std::make_shared<APIWebServer>(*f.app);
  EXPECT_EQ(APIWebServer::instance(), server);
  server->setState(false);  // never started: nothing happens
  EXPECT_FALSE(server->isRunning());
  server->setState(true);
  server->setState(true);
  EXPECT_TRUE(server->isRunning());
  EXPECT_EQ(get(port, "/theme.css").status, 200);
  server->setState(false);
  server->setState(false);
  EXPECT_FALSE(server->isRunning());
  EXPECT_FALSE(listening(port));

  f.settings->set("apiPassword", "");
  auto empty = std::make_shared<APIWebServer>(*f.app);
  empty->setState(true);
  EXPECT_FALSE(empty->isRunning());
  EXPECT_FALSE(listening(port));
  empty.reset();
  EXPECT_EQ(APIWebServer::instance(), nullptr);  // the newest is gone
}

TEST(APIWebServer, ClosesIdleTricklingAndSurplusConnections) {
  WebTuning t;
  t.readTimeout = std::chrono::milliseconds(200);
  t.headerLimit = 1024;
  t.maxConnections = 3;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));

  {
    Connection idle(port);
    EXPECT_TRUE(idle.closedByServer(std::chrono::seconds(2)));
  }
  {
    // A request that trickles in a byte at a time is cut at the same limit.
    Connection trickle(port);
    ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      closed = !trickle.send("X");
    }
    EXPECT_TRUE(closed || trickle.closedByServer(std::chrono::seconds(1)));
  }
  Answer big = get(port, "/", {{"X-Long", std::string(2000, 'a')}});
  EXPECT_EQ(big.status, 431);

  std::vector<std::unique_ptr<Connection>> held;
  // The closed connections above may still hold their places for a moment: three that are
  // served are surely in.
  EXPECT_TRUE(eventually([&] {
    auto c = std::make_unique<Connection>(port);
    if (!c->send("GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n") || c->read().status != 200)
      return false;
    held.push_back(std::move(c));
    return held.size() == 3;
  }));
  {
    Connection surplus(port);
    EXPECT_EQ(surplus.read().status, 503);  // told, then closed
    EXPECT_TRUE(surplus.closedByServer(std::chrono::seconds(1)));
  }
  held.clear();
  EXPECT_TRUE(eventually([&] { return get(port, "/theme.css").status == 200; }));

  // Event-stream sessions take the place of the connection they upgraded.
  std::vector<std::unique_ptr<WsClient>> sessions;
  for (int i = 0; i < 3; ++i) {
    // The closed connections above may still hold their places for a moment.
    EXPECT_TRUE(eventually([&] {
      auto ws = std::make_unique<WsClient>(port);
      if (!ws->open()) return false;
      sessions.push_back(std::move(ws));
      return true;
    }));
  }
  {
    Connection surplus(port);
    EXPECT_EQ(surplus.read().status, 503);
    EXPECT_TRUE(surplus.closedByServer(std::chrono::seconds(1)));
  }
}

namespace {

std::unique_ptr<WsClient> signedInSubscriber(int port, int receiveBuffer = 0) {
  auto ws = std::make_unique<WsClient>(port, "/quorvel/", receiveBuffer);
  EXPECT_TRUE(ws->open());
  ws->send(R"({"command":"auth","password":"pw"})");
  ws->send(R"({"command":"subscribe","id":"b"})");
  while (auto text = ws->read())
    if (json::Parser::parseObject(*text).getText("action") == "subscribed") break;
  return ws;
}

}  // namespace

TEST(APIWebServer, FloodClosesOnlyTheSessionThatStoppedReading) {
  const int port = freePort();
  AppFixture f(enabledOn(port));
  auto bot =
      f.app->launchBot("b", std::make_shared<json::SharedObject>(json::Object{
                                {"nickname", "b"}, {"server", "127.0.0.1"}, {"enabled", false}}));
  auto server = f.app->webServer();
  auto fast = signedInSubscriber(port);
  auto slow = signedInSubscriber(port, 4096);  // reads nothing from here on

  constexpr int kLines = 50000;
  const std::string filler(400, 'x');
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  std::thread reader([&] {
    while (received < kLines) {
      auto text = fast->read();
      if (!text) break;
      auto m = json::Parser::parseObject(*text);
      if (m.getText("action") != "channel") continue;
      if (m.getText("message") != filler + std::to_string(received.load())) inOrder = false;
      ++received;
    }
  });
  for (int i = 0; i < kLines; ++i) {
    server->onChannelMessage(*bot,
                             ChannelMessageEvent{"robin", "#room", filler + std::to_string(i)});
    if (i % 1000 == 999) {
      ASSERT_TRUE(eventually([&] { return received > i - 1000; }));
    }
  }
  reader.join();
  EXPECT_EQ(received, kLines);
  EXPECT_TRUE(inOrder);
  // The stalled session was dropped: what the kernel still holds drains, then it ends.
  int drained = 0;
  while (slow->read(std::chrono::seconds(2))) ++drained;
  EXPECT_TRUE(slow->closed());
  EXPECT_LT(drained, kLines);
}

TEST(APIWebServer, OversizedIncomingMessageClosesTheSession) {
  WebTuning t;
  t.messageLimit = 1024;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  WsClient ws(port);
  ASSERT_TRUE(ws.open());
  ws.send(R"({"command":"auth","password":")" + std::string(2000, 'p') + "\"}");
  EXPECT_FALSE(ws.read());
  EXPECT_TRUE(ws.closed());
  EXPECT_EQ(ws.closeCode(), 1009);  // message too big
  WsClient other(port);             // the server goes on
  ASSERT_TRUE(other.open());
  other.send(R"({"command":"auth","password":"pw"})");
  auto answer = other.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::Parser::parseObject(*answer).getText("action"), "authOk");
}
