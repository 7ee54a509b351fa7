// IRC clients on the shared I/O pool: how many threads many clients take, and that a client
// destroyed or stopped at an awkward moment lets go of everything it had running.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "IrcTestServer.h"
#include "ProcessThreads.h"
#include "TestFiles.h"
#include "TestTuning.h"
#include "irc/IrcClient.h"
#include "util/IoPool.h"

namespace quorvel::irc {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::fastTuning;
using test::IrcServerOptions;
using test::IrcTestServer;

/// Threads other than the clients' event and failure executors, which are counted apart.
int ioSideThreads() {
  int n = 0;
  for (const auto& [name, count] : threadsByName())
    if (name != "IRC events" && name != "IRC exceptions") n += count;
  return n;
}

ClientConfig local(const std::string& nick, int port) {
  return ClientConfig{nick, "Quorvel test", nick, "127.0.0.1", port, false, {}};
}

TEST(IrcClientPoolTest, FiftyConnectedClientsRunOnAFewSharedThreads) {
  IrcServerOptions options;
  options.connectionsPerAddress = 100;
  IrcTestServer server(IrcTestServer::Kind::Ngircd, options);

  constexpr int kClients = 50;
  std::vector<std::shared_ptr<EventRecorder>> events;
  std::vector<std::unique_ptr<IrcClient>> clients;
  auto add = [&](int i) {
    events.push_back(std::make_shared<EventRecorder>());
    clients.push_back(std::make_unique<IrcClient>(local("pool" + std::to_string(i), server.port()),
                                                  IrcClient::ExceptionCallback{}, fastTuning()));
    clients.back()->addListener(events.back());
    clients.back()->connect();
  };
  // One client first, so that the pool and everything started with it (the name resolver's
  // thread, a sanitizer's own) is there before the count.
  add(0);
  ASSERT_TRUE(events[0]->waitFor("registered", 20s));
  const int withOne = ioSideThreads();
  for (int i = 1; i < kClients; ++i) add(i);
  for (int i = 0; i < kClients; ++i) {
    if (i > 0) {
      ASSERT_TRUE(events[i]->waitFor("registered", 20s)) << "client " << i;
    }
    clients[i]->join("#pool" + std::to_string(i));
  }
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(events[i]->waitFor("names #pool" + std::to_string(i), 20s)) << "client " << i;

  EXPECT_EQ(ioSideThreads(), withOne) << "threads grew with the number of clients";
  const auto names = threadsByName();
  EXPECT_EQ(names.count("IRC io"), 0u);
  // The pool's threads and the one the name resolver starts (named after the pool thread that
  // started it).
  const int pool = static_cast<int>(IoPool::shared().threadCount());
  EXPECT_LE(pool, 4);
  EXPECT_GE(names.at("Quorvel IO"), pool);
  EXPECT_LE(names.at("Quorvel IO"), pool + 1);
}

/// A client whose exception callback holds a token: once the token is released, the client's
/// last handler and task are done and nothing of it can run any more.
struct WatchedClient {
  WatchedClient(ClientConfig config, ClientTuning tuning) {
    auto token = std::make_shared<int>(0);
    released = token;
    client = std::make_unique<IrcClient>(
        std::move(config), [token](std::exception_ptr) {}, std::move(tuning));
  }
  bool goneEntirely() {
    return eventually([&] { return released.expired(); }, 5s);
  }
  std::weak_ptr<int> released;
  std::unique_ptr<IrcClient> client;
};

/// Destroys the client it listens to from inside the event named by `trigger`.
class DestroyingListener final : public EventRecorder {
 public:
  DestroyingListener(std::string trigger) : trigger_(std::move(trigger)) {}
  /// Takes the client, then connects it: an event that comes at once waits until it is held.
  void holdAndConnect(std::unique_ptr<IrcClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
    client_->connect();  // only posts the attempt to the client's strand
  }
  void onRegistered(const RegisteredEvent& e) override {
    EventRecorder::onRegistered(e);
    if (trigger_ == "registered") destroy();
  }
  void onConnectionFailed(const ConnectionFailedEvent& e) override {
    EventRecorder::onConnectionFailed(e);
    if (trigger_ == "failed") destroy();
  }
  int destroyed() const { return destroyed_; }

 private:
  void destroy() {
    std::unique_ptr<IrcClient> client;
    {
      std::lock_guard lock(mutex_);
      client = std::move(client_);
    }
    if (client) ++destroyed_;
    client.reset();  // on the client's own event thread
  }
  const std::string trigger_;
  std::mutex mutex_;  // guards client_
  std::unique_ptr<IrcClient> client_;
  std::atomic<int> destroyed_{0};
};

TEST(IrcClientPoolTest, AClientDestroyedFromItsOwnEventLetsGoOfEverything) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  // "registered": a live connection that must QUIT; "failed": a refused one due to reconnect.
  struct Case {
    std::string trigger;
    int port;
  } cases[] = {{"registered", server.port()}, {"failed", test::freePort()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    auto tuning = fastTuning();
    tuning.reconnectDelay = 60s;  // a timer still set would keep the client for a minute
    WatchedClient watched(local("quorvel", c.port), tuning);
    auto listener = std::make_shared<DestroyingListener>(c.trigger);
    watched.client->addListener(listener);
    listener->holdAndConnect(std::move(watched.client));
    ASSERT_TRUE(listener->waitFor(c.trigger == "registered" ? "registered" : "failed", 10s));
    EXPECT_TRUE(watched.goneEntirely());
    EXPECT_EQ(listener->destroyed(), 1);
    EXPECT_EQ(listener->count("connected"), c.trigger == "registered" ? 1u : 0u);
  }
}

TEST(IrcClientPoolTest, AClientStoppedWhileWaitingToReconnectTriesNoMore) {
  // Nothing listens on the port: every attempt is refused and the client waits to retry.
  struct Case {
    const char* name;
    bool shutdownFirst;
  } cases[] = {{"shut down, then destroyed", true}, {"destroyed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tuning = fastTuning();
    tuning.reconnectDelay = 60s;  // never reached: the stop must cancel the wait
    WatchedClient watched(local("quorvel", test::freePort()), tuning);
    auto events = std::make_shared<EventRecorder>();
    watched.client->addListener(events);
    watched.client->connect();
    ASSERT_TRUE(events->waitFor("failed", 10s));
    if (c.shutdownFirst) watched.client->shutdown();
    watched.client.reset();
    EXPECT_TRUE(watched.goneEntirely());
    EXPECT_EQ(events->count("failed"), 1u);
    EXPECT_EQ(events->count("ended"), 1u);
  }
}

}  // namespace
}  // namespace quorvel::irc
