#include "web/HttpSession.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <iostream>
#include <utility>

#include "util/Errors.h"
#include "util/Text.h"
#include "web/EventsWebSocket.h"
#include "web/HttpServer.h"
#include "web/InterfaceServlet.h"
#include "web/OriginPolicy.h"
#include "web/PeerKey.h"
#include "web/RequestPath.h"
#include "web/SignInThrottle.h"

namespace quorvel {
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kApiPrefix = "/quorvel/api";
constexpr std::string_view kEventsPrefix = "/quorvel";

std::string peerKeyOf(const asio::ip::tcp::socket& socket) {
  beast::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : PeerKey::of(endpoint.address());
}

// Whether the path falls under the mapping "prefix/*" (the prefix alone included).
bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.size() > prefix.size() && Text::startsWith(path, prefix) &&
                            path[prefix.size()] == '/');
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, std::shared_ptr<HttpServer> server)
    : server_(std::move(server)),
      jobs_(HttpServer::connectionSequence("Web requests")),
      stream_(std::move(socket)),
      strand_(stream_.get_executor()),
      key_(peerKeyOf(stream_.socket())),
      buffer_(std::max<std::size_t>(server_->tuning().headerLimit, 1024)),
      turn_(stream_.get_executor()) {}

HttpSession::~HttpSession() { server_->release(this); }

void HttpSession::run() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->doRead(); });
}

void HttpSession::refuse() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    Response response(http::status::service_unavailable, 11);
    response.set(http::field::retry_after, "1");
    self->respond(std::move(response), true);
  });
}

void HttpSession::close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    beast::error_code ignored;
    self->turn_.cancel();
    self->ticket_.reset();
    self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    self->stream_.close();
  });
}

void HttpSession::closeIfIdle() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    QUORVEL_CHECK_SEQUENCE(self->strand_);
    // A kept-alive answer on its way is idle once written: the client may already read it.
    if (self->pending_) {
      self->closeAfterAnswer_ = true;
      return;
    }
    if (!self->idle_ || self->buffer_.size() > 0 || (self->parser_ && self->parser_->got_some()))
      return;
    self->idle_ = false;
    self->shutdown();
  });
}

void HttpSession::doRead() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_->tuning().headerLimit));
  parser_->body_limit(server_->tuning().bodyLimit);
  // A kept-alive connection waits for its next request; when the server was nearly full as
  // its last answer went out it does not wait long. Nor does a new connection's first
  // request while the server is nearly full.
  idle_ = served_;
  const auto& tuning = server_->tuning();
  auto limit = tuning.readTimeout;
  if (idle_ && busyAtAnswer_)
    limit = std::min(tuning.busyIdleTimeout, limit);
  else if (!requested_ && server_->busy())
    limit = std::min(tuning.busyFirstRequestTimeout, limit);
  stream_.expires_after(limit);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (ec) return onReadFailure(ec);
  if (idle_) {
    idle_ = false;
    stream_.expires_after(server_->tuning().readTimeout);
  }
  const auto& header = parser_->get();
  version_ = header.version();
  keepAlive_ = header.keep_alive();
  // A transfer coding other than a final "chunked" leaves the body's end unknown: reading
  // on would take the body for the next request.
  if (header.count(http::field::transfer_encoding) > 0 && !parser_->chunked())
    return respondEmpty(400, true);
  const auto length = parser_->content_length();
  if (length && *length > server_->tuning().bodyLimit) return respondEmpty(413, true);
  if (beast::iequals(header[http::field::expect], "100-continue")) {
    auto interim =
        std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
    http::async_write(stream_, *interim,
                      [self = shared_from_this(), interim](beast::error_code e, std::size_t) {
                        if (e) return self->shutdown();
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void HttpSession::readBody() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
}

void HttpSession::onBody(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (ec) return onReadFailure(ec);
  stream_.expires_never();
  if (!std::exchange(requested_, true)) server_->requestComplete(this);
  handle(parser_->release());
}

void HttpSession::onReadFailure(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (ec == http::error::body_limit) return respondEmpty(413, true);
  // The buffer is full when a header block, a chunk's size line or the trailer outgrows it.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return respondEmpty(431, true);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return shutdown();
  if (&ec.category() == &http::make_error_code(http::error::bad_target).category())
    return respondEmpty(400, true);
  shutdown();  // the peer left, the read timed out, or the server closed the connection
}

void HttpSession::handle(Request request) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  auto target = RequestPath::parse(request.target());
  if (!target) return respondEmpty(400, true);
  const std::string& path = target->path;
  const http::verb method = request.method();

  const bool api = under(path, kApiPrefix);
  if (api || under(path, kEventsPrefix)) {
    // A page of another site is not to drive the server through its visitor's browser.
    std::optional<std::string_view> origin;
    const auto origins = request.equal_range(http::field::origin);
    if (origins.first != origins.second) origin = origins.first->value();
    if (std::next(origins.first, origin ? 1 : 0) != origins.second ||
        !OriginPolicy::allows(origin, request[http::field::host]))
      return respondEmpty(403, true);
  }
  if (api) {
    if (method != http::verb::get && method != http::verb::post)
      return respondEmpty(405, false, "GET, POST");
    return handleApi(std::move(request), path, std::move(target->query));
  }
  if (under(path, kEventsPrefix)) {
    if (method == http::verb::get && beast::websocket::is_upgrade(request))
      return upgrade(std::move(request));
    if (method != http::verb::get) return respondEmpty(405, false, "GET");
    return respondEmpty(400, false);
  }
  if (method != http::verb::get) return respondEmpty(405, false, "GET");
  const InterfaceServlet::Reply file = InterfaceServlet::doGet(path);
  Response response(static_cast<http::status>(file.status), version_);
  if (!file.contentType.empty()) response.set(http::field::content_type, file.contentType);
  // Nothing is shown inside another site's page: the dashboard in no frame at all, the
  // editor pages only in the dashboard's own.
  const bool framed = InterfaceServlet::framedByDashboard(path);
  response.set(http::field::x_frame_options, framed ? "SAMEORIGIN" : "DENY");
  response.set("Content-Security-Policy",
               framed ? "frame-ancestors 'self'" : "frame-ancestors 'none'");
  response.body().assign(file.body.data(), file.body.size());
  respond(std::move(response), false);
}

void HttpSession::handleApi(Request request, std::string routePath, std::string query) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  auto call = std::make_shared<ApiServlet::Call>();
  if (routePath.size() > kApiPrefix.size()) call->routeKey = routePath.substr(kApiPrefix.size());
  call->query = std::move(query);
  if (auto it = request.find("X-API-Password"); it != request.end())
    call->headerPassword = std::string(it->value());
  call->contentType = std::string(request[http::field::content_type]);
  const bool post = request.method() == http::verb::post;
  if (post) call->body = std::move(request.body());

  // A drained server runs no more API work: the connection closes unanswered. So does it
  // when the job is dropped unrun, once its last reference goes.
  const bool queued = server_->runJob(
      *jobs_,
      [self = shared_from_this(), call = std::shared_ptr<const ApiServlet::Call>(call), post] {
        std::shared_ptr<const ApiServlet::Checked> checked;
        try {
          checked = std::make_shared<ApiServlet::Checked>(self->server_->api().check(*call, post));
        } catch (...) {
          std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
          self->server_->deliver(self->stream_.get_executor(), [self] { self->answerApi({}); });
          return;
        }
        // A presented password is acted on only once its peer's throttle says so; too many
        // waiting are refused at once, unchecked.
        if (!checked->presented) return self->runApi(call, checked);
        const auto now = SignInThrottle::Clock::now();
        SignInThrottle::Ticket ticket =
            self->server_->throttle().request(self->key_, checked->authenticated, now);
        switch (ticket.verdict()) {
          case SignInThrottle::Ticket::Verdict::Now:
            ticket.take(now);
            return self->runApi(call, checked);
          case SignInThrottle::Ticket::Verdict::Refused:
            self->server_->deliver(
                self->stream_.get_executor(),
                [self, reply = ApiServlet::refusal(SignInThrottle::refusal(ticket.retryAfter()))] {
                  self->answerApi(reply);
                });
            return;
          case SignInThrottle::Ticket::Verdict::Wait: {
            // Shared, as the handler must be copyable; dropped with the handler once the
            // server has stopped, which gives the place back.
            auto held = std::make_shared<SignInThrottle::Ticket>(std::move(ticket));
            self->server_->deliver(self->stream_.get_executor(), [self, call, checked, held] {
              self->awaitTurn(std::move(*held), call, checked);
            });
            return;
          }
        }
      });
  if (!queued) shutdown();
}

void HttpSession::awaitTurn(SignInThrottle::Ticket ticket,
                            std::shared_ptr<const ApiServlet::Call> call,
                            std::shared_ptr<const ApiServlet::Checked> checked) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (!stream_.socket().is_open()) return;  // closed meanwhile: the ticket goes here
  ticket_.emplace(std::move(ticket));
  heldCall_ = std::move(call);
  heldChecked_ = std::move(checked);
  armTurn();
  watch();
}

void HttpSession::armTurn() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  turn_.expires_at(ticket_->turn());
  turn_.async_wait([self = shared_from_this()](beast::error_code ec) { self->onTurn(ec); });
}

void HttpSession::onTurn(beast::error_code ec) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  // Cancelled: the connection is closing, and the pending read ends it.
  if (ec || !ticket_) return;
  if (!ticket_->take(SignInThrottle::Clock::now())) return armTurn();
  ticket_.reset();
  ready_ = true;
  if (!watching_) return proceed();
  beast::error_code ignored;
  stream_.socket().cancel(ignored);  // the read's end runs the request
}

void HttpSession::watch() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  const std::size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) {
    // More than a request sent ahead while this one waits: the client is not waiting for
    // its answer, and could not be heard leaving.
    ticket_.reset();
    turn_.cancel();
    return shutdown();
  }
  watching_ = true;
  stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(room, 4096)),
                          [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                            self->onWatch(ec, bytes);
                          });
}

void HttpSession::onWatch(beast::error_code ec, std::size_t bytes) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  watching_ = false;
  buffer_.commit(bytes);
  if (ready_) return proceed();
  if (ec) {
    // The client has gone (or the server closes the connection): its place is free at once.
    ticket_.reset();
    turn_.cancel();
    return shutdown();
  }
  watch();
}

void HttpSession::proceed() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  ready_ = false;
  auto call = std::move(heldCall_);
  auto checked = std::move(heldChecked_);
  if (!server_->runJob(*jobs_,
                       [self = shared_from_this(), call, checked] { self->runApi(call, checked); }))
    shutdown();
}

void HttpSession::runApi(std::shared_ptr<const ApiServlet::Call> call,
                         std::shared_ptr<const ApiServlet::Checked> checked) {
  auto run = [self = shared_from_this(), call, checked] {
    std::optional<ApiServlet::Reply> reply;
    try {
      reply = self->server_->api().run(*call, *checked);
    } catch (...) {
      std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
    }
    self->server_->deliver(
        self->stream_.get_executor(),
        [self, reply = std::move(reply)]() mutable { self->answerApi(std::move(reply)); });
  };
  // However long the provider takes, the other requests keep their threads of the API pool.
  if (!ApiServlet::waitsOnProvider(*call, *checked)) return run();
  if (!server_->runProviderJob(std::move(run)))
    server_->deliver(stream_.get_executor(), [self = shared_from_this()] { self->shutdown(); });
}

void HttpSession::answerApi(std::optional<ApiServlet::Reply> reply) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  if (!reply) return respondEmpty(500, true);
  Response response(static_cast<http::status>(reply->status), version_);
  response.set(http::field::content_type, reply->contentType);
  if (reply->cacheControl) response.set(http::field::cache_control, *reply->cacheControl);
  response.body() = std::move(reply->body);
  respond(std::move(response), false);
}

void HttpSession::upgrade(Request request) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  stream_.expires_never();
  auto socket = stream_.release_socket();
  auto events = std::make_shared<EventsWebSocket>(std::move(socket), server_, key_);
  // The session takes this connection's place under the connection cap.
  server_->release(this);
  if (server_->admit(events, key_, false) != HttpServer::Admission::Admitted) return;
  events->run(std::move(request));
}

void HttpSession::respondEmpty(unsigned status, bool closeAfter, const char* allow) {
  Response response(static_cast<http::status>(status), version_);
  if (allow) response.set(http::field::allow, allow);
  respond(std::move(response), closeAfter);
}

void HttpSession::respond(Response response, bool closeAfter) {
  QUORVEL_CHECK_SEQUENCE(strand_);
  response.keep_alive(keepAlive_ && !closeAfter);
  response.prepare_payload();
  pending_ = std::make_shared<Response>(std::move(response));
  // Decided before the client can read the answer, so what it sees next follows from what
  // the server held when it answered.
  busyAtAnswer_ = server_->busy();
  stream_.expires_after(server_->tuning().readTimeout);
  http::async_write(stream_, *pending_,
                    [self = shared_from_this(), closeAfter](beast::error_code ec, std::size_t) {
                      const bool again =
                          !ec && self->pending_->keep_alive() && !self->closeAfterAnswer_;
                      self->pending_.reset();
                      self->served_ = true;
                      if (again) return self->doRead();
                      if (!ec && closeAfter) return self->lingerClose();
                      self->shutdown();
                    });
}

void HttpSession::lingerClose() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  // The peer may still be sending what was refused: end our side, then drop what arrives
  // for a moment, so that closing does not reset the connection before the answer is read.
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(
      std::min<std::chrono::milliseconds>(server_->tuning().readTimeout, std::chrono::seconds(1)));
  drain_ = std::make_shared<std::array<char, 4096>>();
  drainMore();
}

void HttpSession::drainMore() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  stream_.async_read_some(asio::buffer(*drain_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->stream_.close();
                            self->drainMore();
                          });
}

void HttpSession::shutdown() {
  QUORVEL_CHECK_SEQUENCE(strand_);
  // The place under the connection cap is given back before the peer can see the close, so a
  // client that saw it finds the place free.
  server_->release(this);
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace quorvel
