#include "web/EventsWebSocket.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <utility>

#include "web/APIWebServer.h"
#include "web/HttpServer.h"

namespace quorvel {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;

EventsWebSocket::EventsWebSocket(asio::ip::tcp::socket&& socket, std::shared_ptr<HttpServer> server,
                                 std::string peerKey)
    : server_(std::move(server)),
      commands_(HttpServer::connectionSequence("Web commands")),
      ws_(std::move(socket)),
      strand_(ws_.get_executor()),
      key_(std::move(peerKey)),
      deadline_(ws_.get_executor()),
      turn_(ws_.get_executor()) {}

EventsWebSocket::~EventsWebSocket() {
  {
    std::lock_guard lock(mutex_);
    refundLocked(unsignedBytes_);
  }
  server_->release(this);
}

void EventsWebSocket::refundLocked(std::size_t bytes) {
  bytes = std::min(bytes, unsignedBytes_);
  unsignedBytes_ -= bytes;
  if (bytes > 0) server_->refundUnsigned(bytes);
}

void EventsWebSocket::run(beast::http::request<beast::http::string_body> upgrade) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = server_->tuning().closeTimeout;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws_.set_option(timeout);
  // A sign-in is small: until one succeeds, nothing larger is read.
  ws_.read_message_max(
      std::min(server_->tuning().unsignedMessageLimit, server_->tuning().messageLimit));
  // The answer names no library and no version (without a value of ours, the library names
  // itself).
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "Quorvel");
  }));
  auto request =
      std::make_shared<beast::http::request<beast::http::string_body>>(std::move(upgrade));
  asio::dispatch(ws_.get_executor(), [self = shared_from_this(), request] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    self->ws_.async_accept(*request, [self, request](beast::error_code ec) { self->onAccept(ec); });
  });
}

void EventsWebSocket::onAccept(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (ec) return ended();
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    accepted_ = true;
  }
  armDeadline();
  if (auto owner = server_->owner()) owner->onWebSocketConnect(shared_from_this());
  doRead();
}

void EventsWebSocket::armDeadline() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  deadline_.expires_after(server_->tuning().signInTimeout);
  deadline_.async_wait([self = shared_from_this()](beast::error_code e) {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    if (e || self->isSignedIn()) return;
    // A message in hand (a sign-in being checked or waiting for its turn) is not cut short;
    // the session gets the time again once it is done.
    if (self->handling_) {
      self->overdue_ = true;
      return;
    }
    self->close();  // no sign-in in time: the connection is not held for ever
  });
}

void EventsWebSocket::doRead() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  reading_ = true;
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->onRead(ec);
  });
}

void EventsWebSocket::onRead(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  reading_ = false;
  if (ec) return ended();
  if (!ws_.got_text()) {
    buffer_.consume(buffer_.size());
    return doRead();
  }
  auto text = std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  if (handling_) {
    held_.push_back(std::move(text));
    // While a sign-in waits, the session reads on to hear its client leave, with one message
    // ahead at most; past the turn, it reads again once the held ones are handled.
    if (!ticket_) return;
    if (held_.size() > 1) return ended();
    return doRead();
  }
  handleText(std::move(text));
}

void EventsWebSocket::handleText(std::shared_ptr<const std::string> text) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  handling_ = true;
  // The next message is read only once this one is handled: the commands of one session
  // run in order, and a client cannot pile work up faster than it is done. No read is
  // pending meanwhile, so a command that cannot run or answer ends the session itself.
  if (!runCommand([self = shared_from_this(), text] {
        if (auto owner = self->server_->owner()) owner->onWebSocketText(self, *text);
      }))
    ended();
}

bool EventsWebSocket::runCommand(std::function<void()> command) {
  return server_->runJob(
      *commands_,
      [self = shared_from_this(), command = std::move(command)] {
        command();
        self->afterCommand();
      },
      [self = shared_from_this()] { self->endOnStrand(); });
}

void EventsWebSocket::afterCommand() {
  QUORVEL_CHECK_SEQUENCE(commandChecker_);
  if (!deferred_) {
    if (!server_->deliver(ws_.get_executor(), [self = shared_from_this()] {
          QUORVEL_CHECK_SEQUENCE(self->strand_);
          self->handling_ = false;
          if (std::exchange(self->overdue_, false) && !self->isSignedIn()) self->armDeadline();
          if (!self->held_.empty()) {
            auto held = std::move(self->held_.front());
            self->held_.pop_front();
            return self->handleText(std::move(held));
          }
          if (!self->reading_) self->doRead();
        }))
      endOnStrand();
    return;
  }
  // Dropped with the handler once the server has stopped: the place is given back.
  auto ticket = std::make_shared<SignInThrottle::Ticket>(std::move(deferred_->first));
  auto then = std::move(deferred_->second);
  deferred_.reset();
  if (!server_->deliver(ws_.get_executor(),
                        [self = shared_from_this(), ticket, then = std::move(then)]() mutable {
                          QUORVEL_CHECK_SEQUENCE(self->strand_);
                          {
                            std::lock_guard lock(self->mutex_);
                            if (self->ended_) return;
                          }
                          self->ticket_.emplace(std::move(*ticket));
                          self->awaitTurn(std::move(then));
                          if (!self->reading_) self->doRead();
                        }))
    endOnStrand();
}

void EventsWebSocket::awaitTurn(std::function<void()> then) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  turn_.expires_at(ticket_->turn());
  turn_.async_wait([self = shared_from_this(), then = std::move(then)](beast::error_code ec) {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    // Closing: the ticket is dropped as the session ends.
    if (ec || !self->ticket_) return self->ended();
    if (!self->ticket_->take(std::chrono::steady_clock::now())) return self->awaitTurn(then);
    self->ticket_.reset();
    if (!self->runCommand(then)) self->ended();  // the server runs no more commands
  });
}

void EventsWebSocket::endOnStrand() {
  // The session's executor belongs to the process's I/O pool, which outlives every server.
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->ended(); });
}

void EventsWebSocket::defer(SignInThrottle::Ticket ticket, std::function<void()> then) {
  QUORVEL_CHECK_SEQUENCE(commandChecker_);
  deferred_.emplace(std::move(ticket), std::move(then));
}

bool EventsWebSocket::isSignedIn() const {
  std::lock_guard lock(mutex_);
  return signed_;
}

SignInThrottle::Ticket EventsWebSocket::signInTicket(bool correct) {
  return server_->throttle().request(key_, correct, std::chrono::steady_clock::now());
}

void EventsWebSocket::signedIn() {
  {
    // At once: the sign-in's own answers follow.
    std::lock_guard lock(mutex_);
    if (std::exchange(signed_, true)) return;  // the limits below change once
    refundLocked(unsignedBytes_);
  }
  asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    self->deadline_.cancel();
    self->ws_.read_message_max(self->server_->tuning().messageLimit);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = self->server_->tuning().closeTimeout;
    timeout.idle_timeout = self->server_->tuning().webSocketIdleTimeout;
    timeout.keep_alive_pings = true;
    self->ws_.set_option(timeout);
  });
}

void EventsWebSocket::send(std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mutex_);
  if (closing_ || ended_ || !accepted_) return;
  const auto& tuning = server_->tuning();
  // Too far behind, or the sessions that have not signed in hold too much together: drop
  // the client, never buffer without end.
  if (queue_.size() + 1 > tuning.queueMessages || queuedBytes_ + text->size() > tuning.queueBytes ||
      (!signed_ && !server_->chargeUnsigned(text->size()))) {
    closing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->drop(); });
    return;
  }
  if (!signed_) unsignedBytes_ += text->size();
  queuedBytes_ += text->size();
  queue_.push_back(std::move(text));
  if (!writing_) {
    writing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
  }
}

void EventsWebSocket::writeNext() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  std::shared_ptr<const std::string> next;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || ended_) {
      writing_ = false;
      return;
    }
    next = queue_.front();
  }
  ws_.text(true);
  ws_.async_write(asio::buffer(*next),
                  [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                    QUORVEL_CHECK_SEQUENCE(self->strand_);
                    {
                      std::lock_guard lock(self->mutex_);
                      if (!self->queue_.empty()) {
                        // Queued in order: what was queued unsigned leaves first.
                        self->refundLocked(self->queue_.front()->size());
                        self->queuedBytes_ -= self->queue_.front()->size();
                        self->queue_.pop_front();
                      }
                      if (ec) {
                        self->writing_ = false;
                        return;
                      }
                    }
                    self->writeNext();
                  });
}

void EventsWebSocket::close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    self->deadline_.cancel();
    self->turn_.cancel();
    bool handshake;
    {
      std::lock_guard lock(self->mutex_);
      if (self->ended_) return;
      self->closing_ = true;
      handshake = self->accepted_;
    }
    if (!handshake) return beast::get_lowest_layer(self->ws_).close();
    self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {
      beast::get_lowest_layer(self->ws_).close();
    });
  });
}

void EventsWebSocket::drop() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  beast::get_lowest_layer(ws_).close();
}

bool EventsWebSocket::isOpen() const {
  std::lock_guard lock(mutex_);
  return accepted_ && !closing_ && !ended_;
}

void EventsWebSocket::ended() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  bool wasAccepted;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    wasAccepted = accepted_;
    queue_.clear();
    queuedBytes_ = 0;
    refundLocked(unsignedBytes_);
  }
  deadline_.cancel();
  turn_.cancel();
  ticket_.reset();
  held_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  if (wasAccepted)
    if (auto owner = server_->owner()) owner->onWebSocketClose(shared_from_this());
}

}  // namespace quorvel
