#pragma once
// One HTTP connection of the web server: reads requests one at a time within the limits
// of the server's tuning, canonicalises the path, hands control API requests to its own
// sequence on the API pool, serves files, answers the rest, and hands a WebSocket upgrade
// under "/quorvel/" over to an event-stream session. Kept alive by its pending operations and
// queued jobs; its socket state is used only on its strand (checked), run, refuse, close and
// closeIfIdle may be called from any thread.

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "util/SerialExecutor.h"
#include "util/StrandChecker.h"
#include "web/ApiServlet.h"
#include "web/SignInThrottle.h"
#include "web/WebConnection.h"

namespace quorvel {

class HttpServer;

class HttpSession final : public WebConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<HttpServer> server);
  ~HttpSession() override;

  void run();
  /// Answers 503 without reading a request, then closes (the server has no room).
  void refuse();
  void close() override;
  void closeIfIdle() override;
  /// The peer's PeerKey ("" when the socket has no peer address).
  const std::string& peerKey() const noexcept { return key_; }

 private:
  void doRead();
  void onHeader(boost::beast::error_code ec);
  void readBody();
  void onBody(boost::beast::error_code ec);
  /// Answers a failed read: a parse error or a limit with its status, anything else (the
  /// peer left, the read timed out) by closing.
  void onReadFailure(boost::beast::error_code ec);
  void handle(Request request);
  void handleApi(Request request, std::string routePath, std::string query);
  /// Holds the API request back until its sign-in turn, reading on meanwhile so that a
  /// client that leaves gives its place back at once.
  void awaitTurn(SignInThrottle::Ticket ticket, std::shared_ptr<const ApiServlet::Call> call,
                 std::shared_ptr<const ApiServlet::Checked> checked);
  void armTurn();
  void onTurn(boost::beast::error_code ec);
  /// Reads what the client sends while its request waits (kept for the next request).
  void watch();
  void onWatch(boost::beast::error_code ec, std::size_t bytes);
  /// The turn has come: the held request runs.
  void proceed();
  void runApi(std::shared_ptr<const ApiServlet::Call> call,
              std::shared_ptr<const ApiServlet::Checked> checked);
  void answerApi(std::optional<ApiServlet::Reply> reply);
  void upgrade(Request request);
  void respond(Response response, bool closeAfter);
  void respondEmpty(unsigned status, bool closeAfter, const char* allow = nullptr);
  void shutdown();
  void lingerClose();
  void drainMore();

  // First, so that it goes last: the server counts this connection until it is gone.
  std::shared_ptr<HttpServer> server_;
  // The control API requests, one at a time. Its tasks hold this session, so it is
  // destroyed idle or from its own task, and never waits.
  std::unique_ptr<SerialExecutor> jobs_;
  boost::beast::tcp_stream stream_;
  StrandChecker strand_;  // everything below is used on the socket's strand
  std::string key_;       // the peer's PeerKey
  // At most the header limit: what the parser must hold whole (the header block, a chunk's
  // size line, the trailer) never outgrows it; bodies pass through in pieces.
  boost::beast::flat_buffer buffer_;
  bool idle_ = false;               // waiting for a next request on a kept-alive connection
  bool served_ = false;             // an answer was written on this connection
  bool busyAtAnswer_ = false;       // the server was nearly full when the last answer began
  bool closeAfterAnswer_ = false;   // the server ran out of room while an answer was written
  bool requested_ = false;          // a first request was read whole
  boost::asio::steady_timer turn_;  // holds an API request back until its sign-in turn
  // The request that waits for its turn, and its place under the throttle (after server_,
  // which owns the throttle). watching_: a read is pending meanwhile; ready_: its turn came.
  std::optional<SignInThrottle::Ticket> ticket_;
  std::shared_ptr<const ApiServlet::Call> heldCall_;
  std::shared_ptr<const ApiServlet::Checked> heldChecked_;
  bool watching_ = false;
  bool ready_ = false;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  std::shared_ptr<Response> pending_;  // the answer being written
  std::shared_ptr<std::array<char, 4096>> drain_;
};

}  // namespace quorvel
