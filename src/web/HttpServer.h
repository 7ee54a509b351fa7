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
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/ApiServlet.h"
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

  /// Registers a connection for closing at stop. False (and the connection must close)
  /// once stopped, or when the connection cap is reached.
  bool admit(const std::shared_ptr<WebConnection>& connection);
  void release(const WebConnection* connection);

  /// Runs the job on the API workers, keeping this server alive meanwhile.
  void runJob(std::function<void()> job);
  /// Posts the handler onto the executor unless the server has stopped; false if dropped.
  bool deliver(const Executor& executor, std::function<void()> handler);

  ApiServlet& api() noexcept { return api_; }
  ControlHost& app() noexcept { return app_; }
  const WebTuning& tuning() const noexcept { return tuning_; }
  std::shared_ptr<APIWebServer> owner() const { return owner_.lock(); }

 private:
  void accept();

  ControlHost& app_;
  std::weak_ptr<APIWebServer> owner_;
  const WebTuning tuning_;
  ApiServlet api_;

  std::mutex mutex_;  // guards stopped_, connections_, jobs_
  std::condition_variable jobsDone_;
  bool stopped_ = false;
  std::unordered_map<const WebConnection*, std::weak_ptr<WebConnection>> connections_;
  std::size_t jobs_ = 0;

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
