#pragma once
// One started run of the embedded HTTP server: the listening socket on all interfaces (on
// the process's I/O pool, every connection on a strand of it), the open connections, the
// control API framing they share and its provider calls. Made and stopped by
// APIWebServer; the connections and the queued jobs keep it alive while they last. Its jobs
// run on the process's API pool and are counted by the server's ServerWork. listen and stop
// from the owner's thread; the rest from any thread.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/SerialExecutor.h"
#include "web/ApiServlet.h"
#include "web/SignInThrottle.h"
#include "web/WebTuning.h"

namespace quorvel {

class APIWebServer;
class ControlHost;
class ServerWork;
class WebConnection;

class HttpServer final : public std::enable_shared_from_this<HttpServer> {
 public:
  using Executor = boost::asio::any_io_executor;
  using Job = std::function<void()>;
  /// Provider calls of one run that go on at once; more wait for their turn, in order.
  static constexpr std::size_t kProviderCalls = 4;

  /// A run whose jobs `work` counts (shared by every run of one server).
  HttpServer(ControlHost& app, std::weak_ptr<APIWebServer> owner, WebTuning tuning,
             std::shared_ptr<ServerWork> work);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Binds the port (IPv6 and IPv4 where the system allows, address reuse on) and accepts
  /// connections. Throws IoError when the port cannot be bound.
  void listen(std::uint16_t port);
  /// Closes the listening socket and every connection, each on its strand, and returns at
  /// once, never waiting for a job. Jobs still running or queued go on (unless the server is
  /// drained), but their answers are dropped.
  void stop();

  enum class Admission { Admitted, Full, Stopped };
  /// Registers a connection from the peer with PeerKey `key` for closing at
  /// stop; `awaitsRequest` when it has yet to complete a first request. At the cap, the
  /// connection that has waited longest for its first request is closed to make room. Full
  /// (the connection is to be refused) when the peer's share is reached, or the cap with no
  /// such connection; reaching the cap also closes the connections that wait idle for a next
  /// request.
  Admission admit(const std::shared_ptr<WebConnection>& connection, const std::string& key,
                  bool awaitsRequest);
  /// The connection has completed its first request: no longer closed to make room.
  void requestComplete(const WebConnection* connection);
  void release(const WebConnection* connection);
  /// Whether so many connections are open that idle ones should not wait long.
  bool busy();

  /// Takes `bytes` from what the sessions that have not signed in may have queued together;
  /// false (nothing taken) when they would exceed it.
  bool chargeUnsigned(std::size_t bytes) noexcept;
  void refundUnsigned(std::size_t bytes) noexcept;
  /// What the sessions that have not signed in have queued together.
  std::size_t unsignedQueued() const noexcept { return unsignedQueued_.load(); }

  /// Queues the job on a connection's sequence (on the API pool), counted as the server's
  /// work; once the server is drained the queued job runs `dropped` instead. False, with
  /// nothing queued, when the server is drained already or the sequence refuses.
  bool runJob(SerialExecutor& sequence, Job job, Job dropped = {});
  /// Queues a job that waits on the model provider, counted like runJob; at most
  /// kProviderCalls run at once (each a loop on the API pool), the rest wait in order.
  bool runProviderJob(Job job);
  /// Posts the handler onto the connection's executor unless the server has stopped; false
  /// (the handler dropped) once it has.
  bool deliver(const Executor& executor, std::function<void()> handler);

  /// A sequence for one connection's jobs, on the process's API pool.
  static std::unique_ptr<SerialExecutor> connectionSequence(const char* name);

  ApiServlet& api() noexcept { return api_; }
  SignInThrottle& throttle() noexcept { return throttle_; }
  const WebTuning& tuning() const noexcept { return tuning_; }
  std::shared_ptr<APIWebServer> owner() const { return owner_.lock(); }

 private:
  /// Starts the next accept (acceptorMutex_ held).
  void acceptLocked();
  /// Accepts again after a pause (acceptorMutex_ held): a failing accept must not spin.
  void retryAcceptLocked();
  /// One provider loop: runs the waiting provider calls until none waits.
  void runProviderCalls();

  std::weak_ptr<APIWebServer> owner_;
  const WebTuning tuning_;
  const std::shared_ptr<ServerWork> work_;
  ApiServlet api_;
  SignInThrottle throttle_;

  struct Open {
    std::weak_ptr<WebConnection> connection;
    std::string peer;           // its PeerKey
    std::uint64_t waiting = 0;  // its place in waiting_, 0 once its first request is complete
  };
  /// Forgets the entry (mutex_ held).
  void eraseLocked(std::unordered_map<const WebConnection*, Open>::iterator it);

  // Guards stopped_, connections_, perPeer_, waiting_, admitted_, providerWaiting_ and
  // providerLoops_.
  std::mutex mutex_;
  bool stopped_ = false;
  std::unordered_map<const WebConnection*, Open> connections_;
  std::unordered_map<std::string, std::size_t> perPeer_;  // open connections by PeerKey
  // The connections yet to complete their first request, the longest waiting first.
  std::map<std::uint64_t, const WebConnection*> waiting_;
  std::uint64_t admitted_ = 0;       // numbers the admissions
  std::deque<Job> providerWaiting_;  // counted provider calls, in order
  // Provider loops posted and not yet ended; each holds this server while it runs.
  std::size_t providerLoops_ = 0;
  std::atomic<std::size_t> unsignedQueued_{0};

  // Used under acceptorMutex_ (nothing else is locked under it, no handler runs under it),
  // so that stop closes the port before it returns.
  std::mutex acceptorMutex_;
  boost::asio::ip::tcp::acceptor acceptor_;  // on the process's I/O pool
  boost::asio::steady_timer acceptRetry_;    // likewise, and used under acceptorMutex_
};

}  // namespace quorvel
