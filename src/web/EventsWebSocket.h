#pragma once
// One event-stream connection under "/quorvel/": completes the WebSocket upgrade, hands each
// incoming text message to its server's command interpreter (one at a time, in order, on
// the API workers) and sends queued texts one after another. The outgoing queue is bounded:
// a client that falls too far behind is dropped. Kept alive by its pending operations;
// socket work runs on its strand, send and close may be called from any thread.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "web/ApiWorkers.h"
#include "web/WebConnection.h"

namespace quorvel {

class HttpServer;

class EventsWebSocket final : public WebConnection,
                              public std::enable_shared_from_this<EventsWebSocket> {
 public:
  EventsWebSocket(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<HttpServer> server);
  ~EventsWebSocket() override;

  /// Answers the upgrade request and starts reading.
  void run(boost::beast::http::request<boost::beast::http::string_body> upgrade);
  /// Queues one text frame and returns at once. Dropped once the session is closing; a
  /// queue beyond the server's limits closes the session instead.
  void send(std::shared_ptr<const std::string> text);
  /// Closes the session with "going away" (the server stops).
  void close() override;
  /// Whether the session is open and not closing.
  bool isOpen() const;

 private:
  void onAccept(boost::beast::error_code ec);
  void doRead();
  void onRead(boost::beast::error_code ec);
  void writeNext();
  void drop();
  void ended();

  // First, so that it goes last: the socket below belongs to the server's I/O context.
  std::shared_ptr<HttpServer> server_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  ApiWorkers::Strand commands_;  // runs the incoming messages in order

  mutable std::mutex mutex_;                              // guards the fields below
  std::deque<std::shared_ptr<const std::string>> queue_;  // front is being written
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace quorvel
