#pragma once
// One event-stream connection under "/quorvel/": completes the WebSocket upgrade, hands each
// incoming text message to its server's command interpreter (one at a time, in order, on
// its own sequence on the API pool) and sends queued texts one after another. The outgoing
// queue is bounded: a client that falls too far behind is dropped. A session that has not
// signed in within the server's sign-in timeout is closed; a signed-in one is pinged when
// idle. Before it signs in, its messages are small and what it has queued counts towards a
// bound of all such sessions. Kept alive by its pending operations and queued commands;
// socket work runs on its strand (checked), send, close and signedIn may be called from any
// thread, signInTicket and defer only from the session's own command sequence (checked).

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/SequenceChecker.h"
#include "util/SerialExecutor.h"
#include "util/StrandChecker.h"
#include "web/SignInThrottle.h"
#include "web/WebConnection.h"

namespace quorvel {

class HttpServer;

class EventsWebSocket final : public WebConnection,
                              public std::enable_shared_from_this<EventsWebSocket> {
 public:
  EventsWebSocket(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<HttpServer> server,
                  std::string peerKey);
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
  /// The session signed in: its sign-in deadline ends, idle pings begin (once).
  void signedIn();
  bool isSignedIn() const;
  /// The place under the server's sign-in throttle of a sign-in with a right or wrong
  /// password from this session's peer.
  SignInThrottle::Ticket signInTicket(bool correct);
  /// Called while a message is handled, with a ticket that waits: runs `then` on the command
  /// sequence once the ticket is taken at its turn, and handles no further message until it
  /// has run. Meanwhile the session reads on, so that a client that leaves gives the place
  /// back at once; one further message sent meanwhile is held, another ends the session.
  void defer(SignInThrottle::Ticket ticket, std::function<void()> then);

 private:
  void onAccept(boost::beast::error_code ec);
  void doRead();
  void onRead(boost::beast::error_code ec);
  /// Hands one message to the command sequence.
  void handleText(std::shared_ptr<const std::string> text);
  /// Waits for the deferred message's turn (on the strand).
  void awaitTurn(std::function<void()> then);
  void writeNext();
  void drop();
  void ended();
  /// Queues the command on the session's sequence, counted as the server's work, with the
  /// session's next read after it; false when the server takes no more work. A command the
  /// drained server drops ends the session.
  bool runCommand(std::function<void()> command);
  /// On the command sequence: reads on once the command is done, or waits for its deferred
  /// rest; ends the session when the stopped server can no longer deliver either.
  void afterCommand();
  void armDeadline();
  /// Gives back what this session has taken from the bound of the sessions that have not
  /// signed in (mutex_ held).
  void refundLocked(std::size_t bytes);
  /// Ends the session on its strand, from off it.
  void endOnStrand();

  // First, so that it goes last: the server counts this connection until it is gone.
  std::shared_ptr<HttpServer> server_;
  // Runs the incoming messages in order. Its tasks hold this session, so it is destroyed
  // idle or from its own task, and never waits.
  std::unique_ptr<SerialExecutor> commands_;
  SequenceChecker commandChecker_;  // deferred_ stays on commands_
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  StrandChecker strand_;              // what is marked "on the strand" below
  const std::string key_;             // the peer's PeerKey
  boost::beast::flat_buffer buffer_;  // on the strand
  // On the strand: the sign-in deadline, and the wait of a deferred message.
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer turn_;
  // On the strand: a message was read and is not done yet (handled, or waiting for turn_),
  // and the sign-in deadline passed meanwhile.
  bool handling_ = false;
  bool overdue_ = false;
  bool reading_ = false;                                 // on the strand: a read is pending
  std::deque<std::shared_ptr<const std::string>> held_;  // on the strand: read while one is handled
  std::optional<SignInThrottle::Ticket> ticket_;  // on the strand: a deferred sign-in's place
  // On the command sequence: the rest of the message being handled, when deferred.
  std::optional<std::pair<SignInThrottle::Ticket, std::function<void()>>> deferred_;

  mutable std::mutex mutex_;                              // guards the fields below
  std::deque<std::shared_ptr<const std::string>> queue_;  // front is being written
  std::size_t queuedBytes_ = 0;
  std::size_t unsignedBytes_ = 0;  // of queuedBytes_, taken from the bound of unsigned ones
  bool signed_ = false;            // signed in: its queue no longer counts towards that bound
  bool writing_ = false;
  bool accepted_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace quorvel
