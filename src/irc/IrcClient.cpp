#include "irc/IrcClient.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <mutex>
#include <utility>

#include "irc/ClientCommands.h"
#include "irc/ClientConnection.h"
#include "irc/ClientListeners.h"
#include "irc/MessageSplitter.h"
#include "irc/OutboundQueue.h"
#include "irc/Session.h"
#include "util/IoPool.h"
#include "util/SequenceChecker.h"
#include "util/SerialExecutor.h"
#include "util/StrandChecker.h"

namespace quorvel::irc {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::string describe(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "Connection closed by the server";
  return ec.message();
}

}  // namespace

std::string IrcClient::redact(std::string_view line) { return ClientCommands::redact(line); }

class IrcClient::Impl final : public std::enable_shared_from_this<Impl> {
 public:
  // The session is built from config_, not from the parameter, which has been moved from by then.
  // This relies on config_ and tuning_ being declared before the members that read them.
  Impl(ClientConfig config, ExceptionCallback onException, ClientTuning tuning)
      : config_(std::move(config)),
        tuning_(std::move(tuning)),
        onException_(std::move(onException)),
        session_({config_.nickname, config_.username, config_.realname, config_.password}),
        out_(tuning_.floodBurst, tuning_.floodInterval),
        strand_(asio::make_strand(IoPool::shared().context())),
        reconnectTimer_(strand_) {}

  // ---- public operations -------------------------------------------------------------

  void connect() {
    asio::post(strand_, [this, k = keep()] {
      QUORVEL_CHECK_SEQUENCE(onStrand_);
      if (released_) return;
      shutdownRequested_ = false;
      if (active_) return;
      active_ = true;
      attempt();
    });
  }

  void shutdown(std::string reason) {
    asio::post(strand_, [this, k = keep(), reason = std::move(reason)] { shutdownOnIo(reason); });
  }

  void release() {
    asio::post(strand_, [this, k = keep()] {
      QUORVEL_CHECK_SEQUENCE(onStrand_);
      released_ = true;
      shutdownOnIo("Quit");
    });
  }

  ClientListeners& listeners() { return listeners_; }

  template <typename F>
  auto withSession(F f) const {
    // The lock is held while f runs, so f must not call anything that takes stateMutex_ again. The
    // plain auto return type yields a copy, so no reference into session_ gets out.
    std::lock_guard lock(stateMutex_);
    return f(session_);
  }

  /// Lines from a send operation; IllegalState unless registered, so that nothing is
  /// reported as sent that never left.
  void sendLines(std::vector<std::string> lines) {
    {
      // The lock ends with this block, before enqueue takes outMutex_. The two mutexes are never
      // held together here, so no lock order has to be kept.
      std::lock_guard lock(stateMutex_);
      if (!session_.registered()) throw IllegalState("not connected to the IRC server");
    }
    enqueue({}, std::move(lines));
  }

  void requestJoin(std::string line) {
    SessionOutput out;
    {
      std::lock_guard lock(stateMutex_);
      // The session decides what may leave now. When it hands back no lines, enqueue returns
      // without waking the strand.
      session_.requestJoin(std::move(line), out);
    }
    enqueue({}, std::move(out.lines));
  }

  void report(std::exception_ptr failure) {
    if (!onException_) return;
    // Runs on its own executor, so a slow callback does not hold up event delivery or the strand.
    // Without a callback the failure is dropped.
    failures_.post([k = keep(), cb = onException_, failure] { cb(failure); });
  }

  const ClientConfig& config() const { return config_; }

 private:
  using Connection = ClientConnection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  /// Held by every handler and task of this client, so that it lives while work is pending
  /// and goes, on whichever thread finishes last, once none is.
  std::shared_ptr<Impl> keep() { return shared_from_this(); }

  // ---- strand ------------------------------------------------------------------------

  void shutdownOnIo(const std::string& reason) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    shutdownRequested_ = true;
    reconnectTimer_.cancel();
    if (!conn_) {
      active_ = false;
      return;
    }
    if (!conn_->up) {
      close(conn_, "Connection attempt cancelled", nullptr);
      return;
    }
    if (conn_->quitting) return;
    conn_->quitting = true;
    enqueue({"QUIT :" + reason}, {});
    // The server closes the link after QUIT; do not wait for it for long.
    auto c = conn_;
    c->connectTimer.expires_after(tuning_.quitTimeout);
    c->connectTimer.async_wait([this, k = keep(), c](const boost::system::error_code& ec) {
      if (!ec) close(c, "Quit", nullptr);
    });
  }

  void attempt() {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    auto c = std::make_shared<Connection>(strand_, ++generation_);
    conn_ = c;
    c->connectTimer.expires_after(tuning_.connectTimeout);
    c->connectTimer.async_wait([this, k = keep(), c](const boost::system::error_code& ec) {
      if (!ec && !c->up)
        close(c, "Connection timed out", std::make_exception_ptr(IoError("Connection timed out")));
    });
    c->resolver.async_resolve(
        config_.host, std::to_string(config_.port),
        [this, k = keep(), c](const boost::system::error_code& ec,
                              tcp::resolver::results_type results) {
          if (c->closing) return;
          if (ec) return fail(c, "Unable to resolve " + config_.host + ": " + ec.message());
          asio::async_connect(
              c->socket, results,
              [this, k, c](const boost::system::error_code& ec, const tcp::endpoint&) {
                if (c->closing) return;
                if (ec)
                  return fail(c, "Unable to connect to " + config_.host + ":" +
                                     std::to_string(config_.port) + ": " + ec.message());
                boost::system::error_code ignored;
                c->socket.set_option(tcp::no_delay(true), ignored);
                if (!config_.tls) return transportUp(c);
                startTls(c);
              });
        });
  }

  void startTls(const ConnectionPtr& c) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    try {
      if (!tlsContext_) {
        tlsContext_.emplace(ssl::context::tls_client);
        tlsContext_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3);
        if (tuning_.trustedCaFile.empty())
          tlsContext_->set_default_verify_paths();
        else
          tlsContext_->load_verify_file(tuning_.trustedCaFile);
        tlsContext_->set_verify_mode(ssl::verify_peer);
      }
      c->tls.emplace(std::move(c->socket), *tlsContext_);
      c->tls->set_verify_callback(ssl::host_name_verification(config_.host));
      boost::system::error_code addressError;
      asio::ip::make_address(config_.host, addressError);
      if (addressError) SSL_set_tlsext_host_name(c->tls->native_handle(), config_.host.c_str());
    } catch (const std::exception& e) {
      return fail(c, std::string("TLS setup failed: ") + e.what());
    }
    c->tls->async_handshake(
        ssl::stream_base::client, [this, k = keep(), c](const boost::system::error_code& ec) {
          if (c->closing) return;
          if (ec) return fail(c, "TLS handshake with " + config_.host + " failed: " + ec.message());
          transportUp(c);
        });
  }

  void fail(const ConnectionPtr& c, const std::string& reason) {
    close(c, reason, std::make_exception_ptr(IoError(reason)));
  }

  void transportUp(const ConnectionPtr& c) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    c->connectTimer.cancel();
    c->up = true;
    c->lastData = SteadyClock::now();
    {
      std::lock_guard lock(outMutex_);
      out_.restart(c->lastData);
    }
    std::uint64_t gen = c->generation;
    events_.post([this, k = keep(), gen] {
      QUORVEL_CHECK_SEQUENCE(onEvents_);
      eventGeneration_ = gen;
      SessionOutput out;
      {
        std::lock_guard lock(stateMutex_);
        session_.start(out);
      }
      enqueue(std::move(out.urgent), std::move(out.lines));
      listeners_.dispatch(ConnectedEvent{config_.host, config_.port});
    });
    read(c);
    keepalive(c);
  }

  void read(const ConnectionPtr& c) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    c->withStream([this, c](auto& stream) {
      stream.async_read_some(
          asio::buffer(c->readBuffer),
          [this, k = keep(), c](const boost::system::error_code& ec, std::size_t n) {
            if (c->closing) return;
            if (ec) return close(c, describe(ec), nullptr);
            c->lastData = SteadyClock::now();
            c->pingOutstanding = false;
            std::vector<std::string> lines;
            c->framer.feed(std::string_view(c->readBuffer.data(), n), lines);
            if (c->framer.truncatedLines() != c->truncatedReported) {
              c->truncatedReported = c->framer.truncatedLines();
              report(std::make_exception_ptr(
                  IrcWarning("The server sent a line longer than the limit; it was cut")));
            }
            if (!lines.empty()) {
              events_.post([this, k, gen = c->generation, lines = std::move(lines)] {
                processLines(gen, lines);
              });
            }
            read(c);
          });
    });
  }

  // The timer is set for the moment something is due (a PING after the idle time, or the
  // end of the wait for its answer), not on a tick: an idle link wakes nothing in between.
  // Data that arrives meanwhile only moves the next moment on, when the timer fires.
  void keepalive(const ConnectionPtr& c) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    c->keepaliveTimer.expires_at(c->pingOutstanding ? c->pingSentAt + tuning_.keepaliveTimeout
                                                    : c->lastData + tuning_.keepaliveIdle);
    c->keepaliveTimer.async_wait([this, k = keep(), c](const boost::system::error_code& ec) {
      if (ec || c->closing) return;
      auto now = SteadyClock::now();
      if (c->pingOutstanding && now - c->pingSentAt >= tuning_.keepaliveTimeout) {
        return close(c, "Ping timeout: the server stopped answering", nullptr);
      }
      if (!c->pingOutstanding && now - c->lastData >= tuning_.keepaliveIdle) {
        c->pingOutstanding = true;
        c->pingSentAt = now;
        enqueue({"PING :keepalive"}, {});
      }
      keepalive(c);
    });
  }

  void flush() {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    auto c = conn_;
    if (!c || !c->up || c->closing || c->writing) return;
    std::string& buffer = c->writeBuffer;
    buffer.clear();
    std::vector<std::string> sent;
    bool waiting = false;
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(outMutex_);
      auto now = SteadyClock::now();
      sent = out_.take(now);
      waiting = out_.waiting();
      if (waiting) wait = out_.wait(now);
    }
    if (waiting) {
      c->flushTimer.expires_after(wait);
      c->flushTimer.async_wait([this, k = keep()](const boost::system::error_code& ec) {
        if (!ec) flush();
      });
    }
    if (sent.empty()) return;
    for (const auto& line : sent) {
      if (tuning_.trace) trace(true, line);
      buffer += line;
      buffer += "\r\n";
    }
    c->writing = true;
    c->withStream([this, c](auto& stream) {
      asio::async_write(stream, asio::buffer(c->writeBuffer),
                        [this, k = keep(), c](const boost::system::error_code& ec, std::size_t) {
                          c->writing = false;
                          if (c->closing) return;
                          if (ec) return close(c, describe(ec), nullptr);
                          flush();
                        });
    });
  }

  // By value: callers may pass conn_ itself, which this resets.
  void close(ConnectionPtr c, const std::string& reason, std::exception_ptr failure) {
    QUORVEL_CHECK_SEQUENCE(onStrand_);
    if (c->closing) return;
    c->closing = true;
    boost::system::error_code ignored;
    c->resolver.cancel();
    c->connectTimer.cancel();
    c->keepaliveTimer.cancel();
    c->flushTimer.cancel();
    c->lowest().shutdown(tcp::socket::shutdown_both, ignored);
    c->lowest().close(ignored);
    if (conn_ == c) conn_.reset();
    {
      std::lock_guard lock(outMutex_);
      out_.clear();
    }
    bool reconnecting = !shutdownRequested_;
    bool wasUp = c->up;
    std::uint64_t gen = c->generation;
    events_.post([this, k = keep(), gen, wasUp, reason, failure, reconnecting] {
      ended(gen, wasUp, reason, failure, reconnecting);
    });
    if (reconnecting) {
      reconnectTimer_.expires_after(tuning_.reconnectDelay);
      reconnectTimer_.async_wait([this, k = keep()](const boost::system::error_code& ec) {
        if (ec || shutdownRequested_ || conn_) return;
        attempt();
      });
    } else {
      active_ = false;
    }
  }

  // ---- event sequence ----------------------------------------------------------------

  void processLines(std::uint64_t gen, const std::vector<std::string>& lines) {
    QUORVEL_CHECK_SEQUENCE(onEvents_);
    if (gen != eventGeneration_) return;
    for (const auto& line : lines) {
      if (tuning_.trace) trace(false, line);
      auto message = Message::parse(line);
      if (!message) continue;
      SessionOutput out;
      {
        std::lock_guard lock(stateMutex_);
        session_.handle(*message, out);
      }
      enqueue(std::move(out.urgent), std::move(out.lines));
      for (auto& event : out.events) listeners_.dispatch(std::move(event));
    }
  }

  void ended(std::uint64_t gen, bool wasUp, const std::string& reason, std::exception_ptr failure,
             bool reconnecting) {
    QUORVEL_CHECK_SEQUENCE(onEvents_);
    bool registered;
    {
      std::lock_guard lock(stateMutex_);
      registered = wasUp && gen == eventGeneration_ && session_.registered();
      session_.end();
    }
    listeners_.dispatch(ConnectionEndedEvent{reason, reconnecting});
    if (registered) {
      listeners_.dispatch(ConnectionClosedEvent{reason, reconnecting});
      lastFailure_.clear();
    } else {
      if (!failure) failure = std::make_exception_ptr(IoError(reason));
      listeners_.dispatch(ConnectionFailedEvent{reason, failure, reconnecting});
      if (reason != lastFailure_) {
        lastFailure_ = reason;
        report(
            std::make_exception_ptr(IrcWarning("Connection attempt failed: " + reason, failure)));
      }
    }
  }

  // ---- any thread --------------------------------------------------------------------

  void enqueue(std::vector<std::string> urgent, std::vector<std::string> lines) {
    if (urgent.empty() && lines.empty()) return;
    {
      std::lock_guard lock(outMutex_);
      out_.push(std::move(urgent), std::move(lines));
    }
    // Always posted, even from the strand, because callers on the event sequence or other threads
    // must not touch conn_ or the write state.
    asio::post(strand_, [this, k = keep()] { flush(); });
  }

  void trace(bool outgoing, const std::string& line) {
    // The hook runs in the middle of flush and processLines. An exception let through would
    // abandon lines already taken from the queue or not yet handled.
    try {
      tuning_.trace(outgoing, redact(line));
    } catch (...) {
      report(std::current_exception());
    }
  }

  const ClientConfig config_;
  const ClientTuning tuning_;
  const ExceptionCallback onException_;

  // Declared before the executors so that they outlive every task that uses them.
  mutable std::mutex stateMutex_;  // guards session_
  Session session_;
  // The lambda is only stored during construction; report calls shared_from_this, which works only
  // once a shared_ptr owns the Impl.
  ClientListeners listeners_{[this](std::exception_ptr e) { report(e); }};
  std::mutex outMutex_;  // guards out_
  OutboundQueue out_;

  // On the event sequence only (checked by onEvents_).
  SequenceChecker onEvents_;
  // Event thread only.
  std::uint64_t eventGeneration_ = 0;
  std::string lastFailure_;

  // On the strand only (checked by onStrand_).
  asio::strand<asio::io_context::executor_type> strand_;
  StrandChecker onStrand_{strand_};
  // Belongs to the client and not to a connection, since it runs while there is none.
  asio::steady_timer reconnectTimer_;
  std::optional<ssl::context> tlsContext_;
  ConnectionPtr conn_;
  std::uint64_t generation_ = 0;
  // True from connect until the client gives up, including the pauses between attempts.
  bool active_ = false;
  bool shutdownRequested_ = false;
  bool released_ = false;

  // Destroyed in reverse order, events_ before failures_, because event tasks report into
  // failures_.
  SerialExecutor failures_{"IRC exceptions"};
  SerialExecutor events_{"IRC events"};
};

// ---------------------------------------------------------------------------------------

IrcClient::IrcClient(ClientConfig config, ExceptionCallback onException, ClientTuning tuning) {
  // The nickname is checked before it fills empty fields: nickname "bot1" with no user name or
  // realname gives "bot1" for all three. The Impl is made last, so a rejected setting leaves
  // nothing running.
  ClientCommands::requireWord("nickname", config.nickname);
  if (config.username.empty()) config.username = config.nickname;
  if (config.realname.empty()) config.realname = config.nickname;
  ClientCommands::requireWord("user name", config.username);
  ClientCommands::requireClean("realname", config.realname);
  ClientCommands::requireWord("server host", config.host);
  if (config.password) ClientCommands::requireClean("server password", *config.password);
  if (config.port < 1 || config.port > 65535)
    throw InvalidArgument("port must be between 1 and 65535");
  impl_ = std::make_shared<Impl>(std::move(config), std::move(onException), std::move(tuning));
}

IrcClient::~IrcClient() {
  // Only posts, so destruction does not wait for the QUIT or the close.
  if (impl_) impl_->release();
}

void IrcClient::addListener(std::weak_ptr<IrcListener> listener) {
  impl_->listeners().add(std::move(listener));
}
void IrcClient::removeListener(const IrcListener* listener) { impl_->listeners().remove(listener); }
IrcClient::NumericListenerId IrcClient::addNumericListener(NumericHandler handler) {
  return impl_->listeners().addNumeric(std::move(handler));
}
void IrcClient::removeNumericListener(NumericListenerId id) {
  impl_->listeners().removeNumeric(id);
}
void IrcClient::connect() { impl_->connect(); }
void IrcClient::shutdown(const std::string& reason) {
  // Checked on the caller's thread, where the exception can still reach the caller; the posted
  // task has nobody to throw to.
  ClientCommands::requireClean("quit reason", reason);
  impl_->shutdown(reason);
}

std::string IrcClient::nickname() const {
  return impl_->withSession([](const Session& s) { return s.nickname(); });
}
bool IrcClient::isOwnNickname(std::string_view nick) const {
  // Nickname and case mapping are read under one lock, so they belong to the same moment.
  return impl_->withSession([nick](const Session& s) {
    return !s.nickname().empty() && s.support().equal(nick, s.nickname());
  });
}
bool IrcClient::isRegistered() const {
  return impl_->withSession([](const Session& s) { return s.registered(); });
}
std::vector<ChannelPtr> IrcClient::channels() const {
  return impl_->withSession([](const Session& s) { return s.channels(); });
}
ChannelPtr IrcClient::channel(std::string_view name) const {
  if (name.empty()) throw InvalidArgument("channel name is missing");
  return impl_->withSession([name](const Session& s) { return s.channel(name); });
}
std::string IrcClient::userModes() const {
  return impl_->withSession([](const Session& s) { return s.userModes(); });
}
ISupport IrcClient::serverSupport() const {
  return impl_->withSession([](const Session& s) { return s.support(); });
}

void IrcClient::sendMessage(const std::string& target, const std::string& text) {
  // The prefix is copied under the lock and the lines are built outside it. They are built before
  // sendLines checks registration, so a bad argument is reported even while disconnected.
  std::string prefix = impl_->withSession([](const Session& s) { return s.relayPrefix(); });
  impl_->sendLines(ClientCommands::privmsg(prefix, target, text));
}

void IrcClient::sendNotice(const std::string& target, const std::string& text) {
  std::string prefix = impl_->withSession([](const Session& s) { return s.relayPrefix(); });
  impl_->sendLines(ClientCommands::notice(prefix, target, text));
}

void IrcClient::sendCtcp(const std::string& target, const std::string& text) {
  std::string prefix = impl_->withSession([](const Session& s) { return s.relayPrefix(); });
  impl_->sendLines({ClientCommands::ctcp(prefix, target, text)});
}

void IrcClient::sendAction(const std::string& target, const std::string& action) {
  sendCtcp(target, "ACTION " + action);
}

void IrcClient::sendModes(const std::string& channel, const std::vector<ModeChange>& changes) {
  // With a limit of 4, ten changes need at least three lines.
  int perLine = impl_->withSession([](const Session& s) { return s.support().modesPerLine; });
  impl_->sendLines(ClientCommands::modes(channel, changes, perLine));
}

void IrcClient::kick(const std::string& channel, const std::string& nickname,
                     const std::optional<std::string>& reason) {
  impl_->sendLines({ClientCommands::kick(channel, nickname, reason)});
}

void IrcClient::setTopic(const std::string& channel, const std::string& topic) {
  impl_->sendLines({ClientCommands::topic(channel, topic)});
}

void IrcClient::invite(const std::string& nickname, const std::string& channel) {
  impl_->sendLines({ClientCommands::invite(nickname, channel)});
}

void IrcClient::join(const std::string& channel) {
  // Takes requestJoin instead of sendLines, which would throw before registration.
  impl_->requestJoin(ClientCommands::join(channel));
}

void IrcClient::join(const std::string& channel, const std::string& key) {
  impl_->requestJoin(ClientCommands::join(channel, key));
}

void IrcClient::part(const std::string& channel, const std::string& reason) {
  impl_->sendLines({ClientCommands::part(channel, reason)});
}

void IrcClient::sendRawLine(const std::string& line) {
  // Raw lines pass the same registration check and pacing as the others.
  impl_->sendLines({ClientCommands::raw(line)});
}

IrcClient::ListingTurn IrcClient::listingTurn() {
  std::promise<void> ended;
  std::shared_future<void> before;
  {
    std::lock_guard lock(listingMutex_);
    before = std::exchange(lastListing_, ended.get_future().share());
  }
  // An ended turn has dropped its promise, which makes this future ready (with a broken
  // promise that nobody reads).
  if (before.valid()) before.wait();
  return ListingTurn(std::move(ended));
}

}  // namespace quorvel::irc
