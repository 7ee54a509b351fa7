#pragma once
// A client connection to one IRC server: connects (plain or TLS) and registers in the
// background, reconnects by itself, tracks channels, members, modes and ISUPPORT, and sends
// paced, split and validated lines. Its sockets and timers run on a strand of the process's
// I/O pool (IoPool::shared), not on a thread of its own. Events reach the listeners on the
// client's event sequence in arrival order; failures reach the exception callback on a
// sequence of their own.
// Owned by its creator; every public operation may be called from any thread. Events of a
// closing connection may still arrive after the client object is destroyed.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/Channel.h"
#include "irc/Events.h"
#include "irc/ISupport.h"
#include "irc/IrcListener.h"
#include "irc/ModeChange.h"
#include "util/Errors.h"

namespace quorvel::irc {

/// An advisory notice of the client (odd server data, a connection problem it recovers from).
class IrcWarning : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "IrcWarning"; }
};

/// Who to be and where to connect.
struct ClientConfig {
  std::string nickname;
  std::string realname;
  std::string username;
  std::string host;
  int port = 6667;
  bool tls = false;
  std::optional<std::string> password;
};

/// Timings and trust settings; the defaults are for production, tests shorten them.
struct ClientTuning {
  std::chrono::milliseconds reconnectDelay{5000};
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds keepaliveIdle{60000};     // PING after this long without data
  std::chrono::milliseconds keepaliveTimeout{60000};  // dead after this long without answer
  std::chrono::milliseconds quitTimeout{2000};        // closes if the server has not after QUIT
  std::size_t floodBurst = 5;                         // lines sent at once
  std::chrono::milliseconds floodInterval{1000};      // then one line per interval
  /// When set, TLS trusts only the certificates of this PEM file (tests use their own CA).
  std::string trustedCaFile;
  /// Receives every line sent (true) and received (false), PASS and OPER blanked.
  std::function<void(bool outgoing, const std::string& line)> trace;
};

class IrcClient final {
 public:
  using ExceptionCallback = std::function<void(std::exception_ptr)>;
  using NumericHandler = std::function<void(const NumericEvent&)>;
  using NumericListenerId = std::uint64_t;

  /// Fails with InvalidArgument for an empty or malformed nickname, user name or host, or a
  /// port outside 1 to 65535. Nothing connects before `connect`.
  IrcClient(ClientConfig config, ExceptionCallback onException, ClientTuning tuning = {});
  ~IrcClient();
  IrcClient(const IrcClient&) = delete;
  IrcClient& operator=(const IrcClient&) = delete;

  /// Listeners are held weakly; one that is gone is skipped.
  void addListener(std::weak_ptr<IrcListener> listener);
  void removeListener(const IrcListener* listener);
  /// Numeric handlers run on the event sequence; one that is removed may still finish (or
  /// start) the delivery of an event already under way, so it must not outlive its data.
  NumericListenerId addNumericListener(NumericHandler handler);
  void removeNumericListener(NumericListenerId id);

  /// Starts connecting in the background (again after a shutdown); does nothing while a
  /// connection or attempt is under way.
  void connect();
  /// Sends QUIT, closes and stops reconnecting.
  void shutdown(const std::string& reason = "Quit");

  // State, as of the moment of the call.
  std::string nickname() const;
  /// Whether `nick` is this client's nickname now, by the server's case mapping (never
  /// while it has none); copies nothing.
  bool isOwnNickname(std::string_view nick) const;
  bool isRegistered() const;
  std::vector<ChannelPtr> channels() const;
  /// The tracked channel of that name compared the IRC way, or nullptr; an empty name is an
  /// InvalidArgument.
  ChannelPtr channel(std::string_view name) const;
  std::string userModes() const;
  ISupport serverSupport() const;

  // Sending. A target or text with CR, LF or NUL is an InvalidArgument and nothing is sent;
  // lines are paced by the flood budget. Joins asked for before registration are held and
  // sent after it; any other send without a registered connection is an IllegalState.
  void sendMessage(const std::string& target, const std::string& text);
  void sendNotice(const std::string& target, const std::string& text);
  /// One CTCP request, such as "ACTION waves"; the target may not hold a space.
  void sendCtcp(const std::string& target, const std::string& text);
  void sendAction(const std::string& target, const std::string& action);
  /// MODE lines for the changes, at most the server's MODES count per line.
  void sendModes(const std::string& channel, const std::vector<ModeChange>& changes);
  void kick(const std::string& channel, const std::string& nickname,
            const std::optional<std::string>& reason = std::nullopt);
  void setTopic(const std::string& channel, const std::string& topic);
  void invite(const std::string& nickname, const std::string& channel);
  /// Channel names and keys may not hold a space or comma; an empty key is sent as given.
  void join(const std::string& channel);
  void join(const std::string& channel, const std::string& key);
  void part(const std::string& channel, const std::string& reason = "Leaving");
  void sendRawLine(const std::string& line);

  /// The line as it may appear in logs: PASS and OPER arguments blanked.
  static std::string redact(std::string_view line);

  /// A turn at running a server channel listing (LIST) on this connection: its replies name
  /// no requester, so one listing runs at a time. The turn ends when this is destroyed.
  class ListingTurn {
   public:
    ListingTurn(ListingTurn&&) noexcept = default;
    ListingTurn& operator=(ListingTurn&&) noexcept = default;

   private:
    friend class IrcClient;
    explicit ListingTurn(std::promise<void> ended) : ended_(std::move(ended)) {}
    // Dropped with the turn, which makes the next turn's future ready.
    std::promise<void> ended_;
  };
  /// Waits until the turns asked for before this one have ended, with no lock held, and
  /// returns this one; turns come in the order they were asked for.
  ListingTurn listingTurn();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
  std::mutex listingMutex_;               // guards lastListing_, only to swap it
  std::shared_future<void> lastListing_;  // ready once the newest turn has ended
};

}  // namespace quorvel::irc
