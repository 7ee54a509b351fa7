#include "web/HttpServer.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <vector>

#include "util/Errors.h"
#include "util/IoPool.h"
#include "util/Threads.h"
#include "util/WorkPools.h"
#include "web/HttpSession.h"
#include "web/ServerWork.h"
#include "web/WebConnection.h"

namespace quorvel {
namespace asio = boost::asio;
using asio::ip::tcp;

HttpServer::HttpServer(ControlHost& app, std::weak_ptr<APIWebServer> owner, WebTuning tuning,
                       std::shared_ptr<ServerWork> work)
    : owner_(std::move(owner)),
      tuning_(tuning),
      work_(std::move(work)),
      api_(app),
      throttle_(tuning),
      acceptor_(IoPool::shared().context()),
      acceptRetry_(IoPool::shared().context()) {}

HttpServer::~HttpServer() { stop(); }

std::unique_ptr<SerialExecutor> HttpServer::connectionSequence(const char* name) {
  return std::make_unique<SerialExecutor>(name, Threads::FailureHandler{},
                                          &WorkPools::shared().api());
}

void HttpServer::listen(std::uint16_t port) {
  std::lock_guard lock(acceptorMutex_);
  try {
    boost::system::error_code ec;
    acceptor_.open(tcp::v6(), ec);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (!ec) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    } else {
      acceptor_.open(tcp::v4());
      endpoint = tcp::endpoint(tcp::v4(), port);
    }
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw IoError("Unable to listen on port " + std::to_string(port) + ": " + e.code().message());
  }
  acceptLocked();
}

void HttpServer::acceptLocked() {
  // Each connection on a strand of its own; the handler is never run from in here.
  acceptor_.async_accept(
      asio::make_strand(IoPool::shared().context()),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
          std::lock_guard lock(self->acceptorMutex_);
          if (self->acceptor_.is_open()) self->retryAcceptLocked();
          return;
        }
        {  // the session is let go of before the accept lock is taken
          auto session = std::make_shared<HttpSession>(std::move(socket), self);
          switch (self->admit(session, session->peerKey(), true)) {
            case Admission::Admitted:
              session->run();
              break;
            case Admission::Full:
              session->refuse();
              break;
            case Admission::Stopped:
              break;
          }
        }
        std::lock_guard lock(self->acceptorMutex_);
        if (self->acceptor_.is_open()) self->acceptLocked();
      });
}

void HttpServer::retryAcceptLocked() {
  acceptRetry_.expires_after(tuning_.acceptRetryDelay);
  acceptRetry_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    std::lock_guard lock(self->acceptorMutex_);
    if (self->acceptor_.is_open()) self->acceptLocked();
  });
}

void HttpServer::stop() {
  std::vector<std::shared_ptr<WebConnection>> open;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [key, entry] : connections_)
      if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  }
  {
    // The port is free once this returns; the accept under way ends as aborted.
    std::lock_guard lock(acceptorMutex_);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
  }
  for (auto& c : open) c->close();
}

HttpServer::Admission HttpServer::admit(const std::shared_ptr<WebConnection>& connection,
                                        const std::string& key, bool awaitsRequest) {
  std::vector<std::shared_ptr<WebConnection>> open;
  std::shared_ptr<WebConnection> evicted;
  bool admitted = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Admission::Stopped;
    const auto fromPeer = perPeer_.find(key);
    const bool room =
        fromPeer == perPeer_.end() || fromPeer->second < tuning_.maxConnectionsPerPeer;
    bool full = connections_.size() >= tuning_.maxConnections;
    if (full && room && !waiting_.empty()) {
      // A client with a request in hand is served before one that has sent none for longest.
      auto it = connections_.find(waiting_.begin()->second);
      evicted = it->second.connection.lock();
      eraseLocked(it);
      full = connections_.size() >= tuning_.maxConnections;
    }
    if (!full && room) {
      ++perPeer_[key];  // looked up again: making room may have erased the peer's count
      Open entry{connection, key, 0};
      if (awaitsRequest) {
        entry.waiting = ++admitted_;
        waiting_.emplace(entry.waiting, connection.get());
      }
      connections_[connection.get()] = std::move(entry);
      admitted = true;
    } else if (full) {
      for (auto& [ptr, entry] : connections_)
        if (auto c = entry.connection.lock()) open.push_back(std::move(c));
    }
  }
  if (evicted) evicted->close();
  if (admitted) return Admission::Admitted;
  // Out of room: the connections that only wait for a next request make room for the next
  // client (the refused one is told to try again).
  for (auto& c : open) c->closeIfIdle();
  return Admission::Full;
}

void HttpServer::requestComplete(const WebConnection* connection) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(connection);
  if (it == connections_.end() || it->second.waiting == 0) return;
  waiting_.erase(it->second.waiting);
  it->second.waiting = 0;
}

void HttpServer::eraseLocked(std::unordered_map<const WebConnection*, Open>::iterator it) {
  auto peer = perPeer_.find(it->second.peer);
  if (peer != perPeer_.end() && --peer->second == 0) perPeer_.erase(peer);
  if (it->second.waiting != 0) waiting_.erase(it->second.waiting);
  connections_.erase(it);
}

void HttpServer::release(const WebConnection* connection) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(connection);
  if (it != connections_.end()) eraseLocked(it);
}

bool HttpServer::busy() {
  std::lock_guard lock(mutex_);
  return connections_.size() >= tuning_.busyConnections;
}

bool HttpServer::chargeUnsigned(std::size_t bytes) noexcept {
  std::size_t queued = unsignedQueued_.load();
  do {
    if (bytes > tuning_.unsignedQueueBytes || queued > tuning_.unsignedQueueBytes - bytes)
      return false;
  } while (!unsignedQueued_.compare_exchange_weak(queued, queued + bytes));
  return true;
}

void HttpServer::refundUnsigned(std::size_t bytes) noexcept { unsignedQueued_ -= bytes; }

bool HttpServer::runJob(SerialExecutor& sequence, Job job, Job dropped) {
  auto ticket = work_->admit();
  if (!ticket) return false;
  return sequence.post([ticket = std::move(ticket), job = std::move(job),
                        dropped = std::move(dropped)] { ticket->work().run(job, dropped); });
}

bool HttpServer::runProviderJob(Job job) {
  auto ticket = work_->admit();
  if (!ticket) return false;
  {
    std::lock_guard lock(mutex_);
    providerWaiting_.push_back(
        [ticket = std::move(ticket), job = std::move(job)] { ticket->work().run(job); });
    if (providerLoops_ == kProviderCalls) return true;  // a running loop takes it in turn
    ++providerLoops_;
  }
  if (WorkPools::shared().api().post([self = shared_from_this()] { self->runProviderCalls(); }))
    return true;
  // The pool has stopped (the process ends): what waits is dropped, outside the lock.
  std::deque<Job> waiting;
  {
    std::lock_guard lock(mutex_);
    --providerLoops_;
    waiting.swap(providerWaiting_);
  }
  return false;
}

void HttpServer::runProviderCalls() {
  for (;;) {
    Job next;
    {
      std::lock_guard lock(mutex_);
      if (providerWaiting_.empty()) {
        --providerLoops_;
        return;
      }
      next = std::move(providerWaiting_.front());
      providerWaiting_.pop_front();
    }
    Threads::guard(next, {});  // a failure must not leave the loop counted
    next = nullptr;            // outside the lock: it may hold the last reference to a connection
  }
}

bool HttpServer::deliver(const Executor& executor, std::function<void()> handler) {
  {
    // stop sets stopped_ under the same lock before it resets work_, so a handler posted here
    // still gets its run on the socket threads.
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      asio::post(executor, std::move(handler));
      return true;
    }
  }
  return false;  // the handler is destroyed here, outside the lock
}

}  // namespace quorvel
