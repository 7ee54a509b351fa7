// The web server's own work (API requests, provider calls, WebSocket commands, the listener
// notifications that read the application), against an application that holds a call open:
// stopping never waits for that work, draining waits for what runs and lets nothing reach the
// application afterwards, a session whose command cannot run or answer ends, and neither
// runs nor sessions start threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeBotHost.h"
#include "GatedControlHost.h"
#include "ProcessThreads.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WebProcess.h"
#include "WebTestClient.h"
#include "bot/Quorvel.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "util/WorkPools.h"
#include "web/APIWebServer.h"
#include "web/ServerWork.h"

using namespace quorvel;
using namespace webtest;
using namespace std::chrono_literals;

namespace {

const std::string kAnyRoute = "/quorvel/api/x/?apiPassword=pw";

/// A running server on a gated application (with a usage tracker for sign-ins, unless not
/// `signIns`).
struct Rig {
  explicit Rig(bool signIns = true)
      : port(freePort()),
        host(std::make_shared<GatedControlHost>(
            port, signIns ? folder.path() : std::filesystem::path())) {
    WebTuning tuning;
    tuning.closeTimeout = 100ms;  // a client that does not answer the close is not waited for
    server = std::make_shared<APIWebServer>(*host, tuning);
    server->setState(true);
  }
  ~Rig() {
    host->open();
    if (server) {
      server->setState(false);
      server->drain();  // the application outlives the server's work
    }
  }
  TempDir folder;
  const int port;
  std::shared_ptr<GatedControlHost> host;
  std::shared_ptr<APIWebServer> server;
};

/// A bot that is never started, for the listener calls.
struct IdleBot {
  FakeBotHost host;
  std::shared_ptr<Quorvel> bot = std::make_shared<Quorvel>(
      "b",
      std::make_shared<json::SharedObject>(
          json::Object{{"nickname", "b"}, {"server", "127.0.0.1"}, {"enabled", false}}),
      host);
};

std::string actionOf(const std::string& text) {
  return json::Parser::parseObject(text).getText("action");
}

/// Sends the sign-in and reads up to its last answer (the usage totals that follow "authOk");
/// the actions read.
std::vector<std::string> signIn(WsClient& ws) {
  std::vector<std::string> actions;
  ws.send(R"({"command":"auth","password":"pw"})");
  while (auto text = ws.read()) {
    actions.push_back(actionOf(*text));
    if (actions.back() == "usageTotals" || actions.back() == "authFail") break;
  }
  return actions;
}

/// The actions the session is sent until the server ends it; "<open>" last when it did not
/// within a few seconds.
std::vector<std::string> untilEnded(WsClient& ws) {
  std::vector<std::string> actions;
  for (int i = 0; i < 100; ++i) {
    auto text = ws.read();
    if (!text) break;
    actions.push_back(actionOf(*text));
  }
  if (!ws.closed()) actions.push_back("<open>");
  return actions;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

std::string joined(const std::vector<std::string>& all) {
  std::string out;
  for (const auto& s : all) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::string request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

}  // namespace

TEST(WebServerWork, DrainWaitsForTheWorkThatRunsThenNothingReachesTheApplication) {
  enum class Kind { Request, ProviderCall, Command };
  const struct {
    const char* name;
    Kind kind;
    const char* held;  // the application call the work is held in
  } cases[] = {
      {"API request", Kind::Request, "master"},
      {"provider call", Kind::ProviderCall, "model"},
      {"WebSocket command", Kind::Command, "master"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    IdleBot idle;
    WsClient watcher(rig.port);  // signed in before, and silent from then on
    ASSERT_TRUE(watcher.open());
    ASSERT_EQ(signIn(watcher).back(), "usageTotals");

    rig.host->arm(c.held);
    Connection http(rig.port);
    WsClient ws(rig.port);
    ASSERT_TRUE(ws.open());
    switch (c.kind) {
      case Kind::Request:
        ASSERT_TRUE(http.send(request(kAnyRoute)));
        break;
      case Kind::ProviderCall:
        ASSERT_TRUE(http.send(request("/quorvel/api/models/?apiPassword=pw")));
        break;
      case Kind::Command:
        ws.send(R"({"command":"auth","password":"pw"})");
        break;
    }
    ASSERT_TRUE(rig.host->waitHeld());
    EXPECT_FALSE(rig.server->idle());

    auto drained = std::async(std::launch::async, [&] { rig.server->drain(); });
    // Once the drain has begun, a new request is closed unanswered.
    EXPECT_TRUE(eventually([&] { return get(rig.port, kAnyRoute).status == 0; }));
    EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout) << "returned while work ran";
    EXPECT_FALSE(rig.server->idle());
    rig.host->open();
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(rig.server->idle());
    rig.host->seal();

    // The work that ran goes to its end and is answered: drain stops nothing under way.
    if (c.kind == Kind::Command) {
      auto answer = ws.read();
      EXPECT_EQ(answer ? actionOf(*answer) : "<none>", "authOk");
    } else {
      EXPECT_NE(http.read().status, 0);
    }

    // From here on nothing reaches the application: requests and sessions close unanswered,
    // files are still served, a notification leaves out what it would read from the
    // application.
    EXPECT_EQ(get(rig.port, kAnyRoute).status, 0);
    EXPECT_EQ(get(rig.port, "/quorvel/api/models/?apiPassword=pw").status, 0);
    EXPECT_EQ(get(rig.port, "/theme.css").status, 200);
    WsClient late(rig.port);
    ASSERT_TRUE(late.open());
    late.send(R"({"command":"auth","password":"pw"})");
    EXPECT_EQ(joined(untilEnded(late)), "");
    rig.server->onBotStats(*idle.bot);
    auto stats = watcher.read();
    EXPECT_EQ(stats ? actionOf(*stats) : "<none>", "botStats");
    watcher.send(R"({"command":"ping"})");
    EXPECT_EQ(joined(untilEnded(watcher)), "");  // no usage totals after the bot's stats
    EXPECT_EQ(joined(rig.host->lateCalls()), "");
  }
}

TEST(WebServerWork, StoppingReturnsAtOnceWhileAJobIsHeld) {
  // The application of a server that went while its job was held; the job may still be
  // finishing after the test, so the application stays.
  static std::vector<std::shared_ptr<GatedControlHost>> keptForLateWork;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "last reference dropped" : "setState(false)");
    Rig rig(false);
    rig.host->arm("master");
    Connection held(rig.port);
    ASSERT_TRUE(held.send(request(kAnyRoute)));
    ASSERT_TRUE(rig.host->waitHeld());

    auto stopped = std::async(std::launch::async, [&] {
      if (destroy)
        rig.server.reset();
      else
        rig.server->setState(false);
    });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready) << "it waited for the job";
    EXPECT_FALSE(listening(rig.port));
    EXPECT_TRUE(held.closedByServer(2s));  // closed while its job is still held
    rig.host->open();
    stopped.wait();
    if (destroy) {
      keptForLateWork.push_back(rig.host);
    } else {
      auto drained = std::async(std::launch::async, [&] { rig.server->drain(); });
      EXPECT_EQ(drained.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(rig.server->idle());
    }
  }
}

TEST(WebServerWork, ASessionWhoseCommandCannotRunOrAnswerEnds) {
  // A signed-in session is one the server would send bot events to; once it has ended it is
  // no longer there.
  for (const bool drainFirst : {false, true}) {
    SCOPED_TRACE(drainFirst ? "drained before the command comes" : "stopped while it runs");
    Rig rig;
    IdleBot idle;
    WsClient ws(rig.port);
    ASSERT_TRUE(ws.open());
    ASSERT_EQ(signIn(ws).back(), "usageTotals");
    ASSERT_TRUE(rig.server->wants(*idle.bot, QuorvelListener::Kind::BotAdded));
    if (drainFirst) {
      rig.server->drain();
      ws.send(R"({"command":"ping"})");
    } else {
      rig.host->arm("getBotbyIdentifier");
      ws.send(R"({"command":"shutdown","id":"b"})");
      ASSERT_TRUE(rig.host->waitHeld());
      rig.server->setState(false);  // the command's end can no longer be delivered
      rig.host->open();
    }
    EXPECT_TRUE(eventually([&] {
      return !rig.server->wants(*idle.bot, QuorvelListener::Kind::BotAdded);
    })) << "the session stayed registered";
    EXPECT_FALSE(contains(untilEnded(ws), "<open>"));
  }
}

namespace {

int total(const std::map<std::string, int>& names) {
  int n = 0;
  for (const auto& [name, count] : names) n += count;
  return n;
}

}  // namespace

TEST(WebServerWork, RunsAndSessionsStartNoThreads) {
  Rig rig;
  {
    // The process's pools are made by the first server's first work.
    WsClient first(rig.port);
    ASSERT_TRUE(first.open());
    ASSERT_EQ(signIn(first).back(), "usageTotals");
    ASSERT_EQ(get(rig.port, kAnyRoute).status, 200);
  }
  const int before = total(threadsByName());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    rig.server->setState(false);
    rig.server->setState(true);
    ASSERT_TRUE(rig.server->isRunning());
    std::vector<std::unique_ptr<WsClient>> sessions;
    for (int i = 0; i < 10; ++i) {
      sessions.push_back(std::make_unique<WsClient>(rig.port));
      ASSERT_EQ(signIn(*sessions.back()).back(), "usageTotals");
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get(rig.port, kAnyRoute).status, 200);
    const auto names = threadsByName();
    EXPECT_LE(total(names), before) << "threads grew with runs or sessions";
    EXPECT_EQ(names.count("Quorvel HTTP"), 0u);
    EXPECT_EQ(names.at("Quorvel API"), static_cast<int>(WorkPools::shared().api().threadCount()));
  }
}

#ifdef QUORVEL_SEQUENCE_CHECKS
TEST(WebServerWorkDeathTest, DrainFromTheServersOwnWorkAborts) {
  // It would wait for itself; a job that switches the server hands the drain to its owner.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto work = std::make_shared<ServerWork>();
  EXPECT_DEATH(work->run([&] { work->drain(); }), "from the server's own work");
}
#endif
