/*
 * Accepts connections, keeps the register of open ones and passes work between the socket threads
 * and the API workers. admit and release keep the total and per-peer counts that decide whether a
 * new connection gets a place. Work handed to the workers is counted for waitForJobs and comes
 * back through deliver, which refuses once stop has set stopped_. One mutex guards the register,
 * the job count and that flag, and is not held while a connection is closed or destroyed.
 */
#include "web/HttpServer.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <iostream>

#include "util/Errors.h"
#include "util/Threads.h"
#include "web/ApiWorkers.h"
#include "web/HttpSession.h"
#include "web/WebConnection.h"

namespace quorvel {
namespace asio = boost::asio;
using asio::ip::tcp;

HttpServer::HttpServer(ControlHost& app, std::weak_ptr<APIWebServer> owner, WebTuning tuning)
    : app_(app),
      owner_(std::move(owner)),
      tuning_(tuning),
      api_(app),
      throttle_(tuning.signInFailures, tuning.signInWindow),
      acceptor_(asio::make_strand(io_)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::listen(std::uint16_t port) {
  try {
    boost::system::error_code ec;
    acceptor_.open(tcp::v6(), ec);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (!ec) {
      // A refusal here is not fatal: ec is not read again and the socket goes on with IPv6.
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
  // Keeps io_.run from returning while nothing is pending, until stop resets it.
  work_.emplace(io_.get_executor());
  accept();
  for (unsigned i = 0; i < std::max(1u, tuning_.ioThreads); ++i)
    threads_.push_back(Threads::start("Quorvel HTTP", [this] { io_.run(); }));
}

// The pending accept owns a reference to the server, so once listening, the destructor cannot run
// before stop has closed the acceptor and ended the chain.
void HttpServer::accept() {
  acceptor_.async_accept(
      asio::make_strand(io_),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (!ec) {
          auto session = std::make_shared<HttpSession>(std::move(socket), self);
          switch (self->admit(session, session->peer())) {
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
        self->accept();
      });
}

void HttpServer::stop() {
  // Holds the references past the lock: dropping the last one runs a destructor that calls
  // release, which takes mutex_ again.
  std::vector<std::shared_ptr<WebConnection>> open;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [key, entry] : connections_)
      if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  }
  if (acceptor_.is_open() || !threads_.empty()) {
    // Closed on the acceptor's own strand, where the accept handlers are started from, not on the
    // calling thread.
    asio::post(acceptor_.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
  }
  for (auto& c : open) c->close();
  open.clear();
  // The threads leave io_.run only once the work already posted is done, the closes above
  // included.
  work_.reset();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the last owner let go on a socket thread; it ends on its own
    else
      t.join();
  }
  threads_.clear();
}

void HttpServer::waitForJobs() {
  std::unique_lock lock(mutex_);
  jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

HttpServer::Admission HttpServer::admit(const std::shared_ptr<WebConnection>& connection,
                                        const std::string& peer) {
  std::vector<std::shared_ptr<WebConnection>> open;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Admission::Stopped;
    // Creates a zero entry for an unknown peer; a refusal erases it again below, so refused
    // addresses do not pile up.
    std::size_t& fromPeer = perPeer_[peer];
    const bool full = connections_.size() >= tuning_.maxConnections;
    if (!full && fromPeer < tuning_.maxConnectionsPerPeer) {
      ++fromPeer;
      connections_[connection.get()] = Open{connection, peer};
      return Admission::Admitted;
    }
    if (fromPeer == 0) perPeer_.erase(peer);
    if (full)
      for (auto& [key, entry] : connections_)
        if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  }
  // Out of room: the connections that only wait for a next request make room for the next
  // client (the refused one is told to try again).
  for (auto& c : open) c->closeIfIdle();
  return Admission::Full;
}

// Does nothing on a second call for the same connection, as when HttpSession releases early in
// shutdown and again in its destructor.
void HttpServer::release(const WebConnection* connection) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  auto peer = perPeer_.find(it->second.peer);
  if (peer != perPeer_.end() && --peer->second == 0) perPeer_.erase(peer);
  connections_.erase(it);
}

bool HttpServer::busy() {
  std::lock_guard lock(mutex_);
  return connections_.size() >= tuning_.busyConnections;
}

void HttpServer::runJob(std::function<void()> job) { runCounted(false, std::move(job)); }

void HttpServer::runProviderJob(std::function<void()> job) { runCounted(true, std::move(job)); }

void HttpServer::runCounted(bool provider, std::function<void()> job) {
  {
    // Counted before it is posted, so waitForJobs also waits for jobs still queued.
    std::lock_guard lock(mutex_);
    ++jobs_;
  }
  auto counted = [self = shared_from_this(), job = std::move(job)] {
    // Its destructor takes the job off the count even when the job throws.
    struct Done {
      HttpServer& server;
      ~Done() {
        std::lock_guard lock(server.mutex_);
        --server.jobs_;
        server.jobsDone_.notify_all();
      }
    } done{*self};
    job();
  };
  if (provider)
    ApiWorkers::postProviderCall(std::move(counted));
  else
    ApiWorkers::post(std::move(counted));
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
