#pragma once
// One started run of the embedded HTTP server: the listening socket on all interfaces, the
// socket threads, the open connections and the control API framing they share. Made and
// stopped by APIWebServer; the connections and the API jobs keep it alive while they run.
// listen and stop from the owner's thread; the rest from any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/ApiServlet.h"
#include "web/SignInThrottle.h"
#include "web/WebTuning.h"

namespace quorvel {

class APIWebServer;
class ControlHost;
class WebConnection;

class HttpServer final : public std::enable_shared_from_this<HttpServer> {
 public:
  using Executor = boost::asio::any_io_executor;

  HttpServer(ControlHost& app, std::weak_ptr<APIWebServer> owner, WebTuning tuning);
  ~HttpServer();

  /// Binds the port (IPv6 and IPv4 where the system allows, address reuse on), starts the
  /// socket threads and accepts connections. Throws IoError when the port cannot be bound.
  void listen(std::uint16_t port);
  /// Closes the listening socket and every connection, then waits for the socket threads.
  /// Jobs still running on the API workers finish, but their answers are dropped.
  void stop();
  /// Waits until no API job of this server runs any more.
  void waitForJobs();

  enum class Admission { Admitted, Full, Stopped };
  /// Registers a connection from the peer address for closing at stop. Full (the connection
  /// is to be refused) when the cap or the peer's share of it is reached; reaching the cap
  /// also closes the connections that wait idle for a next request.
  Admission admit(const std::shared_ptr<WebConnection>& connection, const std::string& peer);
  void release(const WebConnection* connection);
  /// Whether so many connections are open that idle ones should not wait long.
  bool busy();

  /// Runs the job on the API workers, keeping this server alive meanwhile.
  void runJob(std::function<void()> job);
  /// Runs a job that waits on the model provider on the provider workers, like runJob.
  void runProviderJob(std::function<void()> job);
  /// Posts the handler onto the executor unless the server has stopped; false if dropped.
  bool deliver(const Executor& executor, std::function<void()> handler);

  ApiServlet& api() noexcept { return api_; }
  SignInThrottle& throttle() noexcept { return throttle_; }
  ControlHost& app() noexcept { return app_; }
  const WebTuning& tuning() const noexcept { return tuning_; }
  std::shared_ptr<APIWebServer> owner() const { return owner_.lock(); }

 private:
  void accept();
  void runCounted(bool provider, std::function<void()> job);

  ControlHost& app_;
  std::weak_ptr<APIWebServer> owner_;
  const WebTuning tuning_;
  ApiServlet api_;
  SignInThrottle throttle_;

  struct Open {
    std::weak_ptr<WebConnection> connection;
    std::string peer;
  };
  std::mutex mutex_;  // guards stopped_, connections_, perPeer_, jobs_
  std::condition_variable jobsDone_;
  bool stopped_ = false;
  std::unordered_map<const WebConnection*, Open> connections_;
  std::unordered_map<std::string, std::size_t> perPeer_;  // open connections by peer address
  std::size_t jobs_ = 0;

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
