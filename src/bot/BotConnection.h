#pragma once
// A bot's IRC connection: the current client and the relay that passes on its events only,
// the configured nickname, the status word and what the connection last reported (the
// status window's label), the error counter, reconnection, the automatic joins and the
// channel-operator handling (the operator login, self-op with MODE then SAMODE, giving op).
// Owned by the bot, which hands it the connection events. Any thread: the status, link
// state, counter and flags are atomic; `lifecycleMutex_` orders connects, disconnects and
// shutdowns (taken first, and nothing is notified under it); `stateMutex_` guards the client
// and the nickname, `connectionMutex_` orders the stop flag with status changes (never held
// together).

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bot/OpRequests.h"
#include "irc/IrcClient.h"
#include "irc/IrcListener.h"
#include "json/SharedObject.h"

namespace quorvel {

class BotFiles;

class BotConnection {
 public:
  enum class Status { Disconnected, Connected, Error };
  enum class Link { Launching, Connected, Disconnected, Error };
  /// What the connection needs of its bot.
  struct Hooks {
    std::function<void()> fireStats;
    /// Called by connect() when the settings have no "server".
    std::function<void()> needsSettings;
    std::function<irc::ClientTuning()> tuning;
  };

  BotConnection(const std::string& id, std::shared_ptr<json::SharedObject> settings,
                BotFiles& files, Hooks hooks);
  /// Shuts the client down.
  ~BotConnection();
  BotConnection(const BotConnection&) = delete;
  BotConnection& operator=(const BotConnection&) = delete;

  std::shared_ptr<irc::IrcClient> client() const;
  /// The client; IllegalState "bot is not connected" without one.
  std::shared_ptr<irc::IrcClient> requireClient() const;
  std::string nickname() const;
  /// Whether nick is the nickname the client currently holds on the server.
  bool isOwnNickname(const std::string& nick) const;
  Status status() const noexcept { return status_.load(); }
  static const char* statusText(Status status) noexcept;
  Link link() const noexcept { return link_.load(); }
  std::uint64_t errorCount() const noexcept { return errorCount_.load(); }

  /// Closes the current client and builds a new one from the settings, whose events go to
  /// `events` (through a relay that drops them once a newer client replaced it) and whose
  /// failures to accept() on `self`. Without "server" the bot needs its settings instead.
  void connect(const std::weak_ptr<BotConnection>& self,
               const std::weak_ptr<irc::IrcListener>& events);
  /// In the order of the other connects and disconnects (and their notifications): runs
  /// `store`, then connects (as connect) or disconnects: shuts the client down (a failure is
  /// logged) and sets "DISCONNECTED"; later events of the closing connection no longer change the
  /// status.
  void switchTo(bool enabled, const std::function<void()>& store,
                const std::weak_ptr<BotConnection>& self,
                const std::weak_ptr<irc::IrcListener>& events);
  /// Shuts the client down; the status follows its closing events.
  void shutdown();
  /// The client's exception callback: counts (unless advisory) and logs.
  void accept(const std::exception_ptr& failure);

  // Connection events, from the client's thread.
  void onConnected();
  void onRegistered();
  void onConnectionClosed();
  void onConnectionFailed();
  void onConnectionEnded();
  void onChannelNamesUpdated(const irc::Channel& channel);
  void onNumeric(const irc::NumericEvent& event);
  /// The bot itself joined the channel.
  void onOwnJoin(const std::string& channel);

  // Channel-operator handling.
  bool isIrcOperator() const;
  bool botIsOp(const irc::Channel& channel) const;
  bool botIsOp(const std::string& channelName) const;
  /// Gives the member operator status in the channel; false when either is unknown.
  bool giveOp(const std::string& channelName, const std::string& nickname);

 private:
  void claimChannelOperator(const irc::Channel& channel);
  void giveOp(const irc::Channel& channel, const irc::Member& member);
  void setStatus(Status status, std::optional<Link> label);
  /// Sets a status reported by the connection; false (and nothing set) once the bot has
  /// stopped its client, so an event still on its way cannot undo the stop.
  bool setConnectionStatus(Status status, Link label);
  void markStopped(bool stopped);
  /// What a connect, disconnect or shutdown has to tell its bot once lifecycleMutex_ is free.
  enum class Notice { Stats, SettingsNeeded };
  /// Queues a notice in lifecycle order (lifecycleMutex_ held).
  void queueNotice(Notice notice);
  /// Sends the queued notices in order, with no lock held; when another thread is sending
  /// them, leaves its own to that thread. Called after lifecycleMutex_ is released.
  void sendNotices();
  /// The body of connect, with lifecycleMutex_ held.
  void connectInOrder(const std::weak_ptr<BotConnection>& self,
                      const std::weak_ptr<irc::IrcListener>& events);
  void autoJoin();
  void shutdownClient(const std::shared_ptr<irc::IrcClient>& client);
  void selfOpFailed(const std::string& channel, const std::string& reason);
  static std::string channelKey(std::string_view name);

  const std::string& id_;
  const std::shared_ptr<json::SharedObject> settings_;
  BotFiles& files_;
  const Hooks hooks_;

  // Held through each connect, disconnect and enable/disable, so they take effect in the
  // order they were asked for and the last one wins. Taken before stateMutex_,
  // connectionMutex_ and noticeMutex_; no hook of the bot is called under it (its notices
  // wait in notices_).
  std::mutex lifecycleMutex_;
  std::mutex noticeMutex_;  // guards notices_ and sendingNotices_; nothing is called under it
  std::deque<Notice> notices_;
  bool sendingNotices_ = false;
  mutable std::mutex stateMutex_;  // guards client_, clientRelay_, clientGeneration_, nickname_
  std::shared_ptr<irc::IrcClient> client_;
  std::shared_ptr<irc::IrcListener> clientRelay_;  // passes on the events of client_ only
  std::uint64_t clientGeneration_ = 0;
  std::string nickname_;

  std::mutex connectionMutex_;  // guards clientStopped_ and orders it with status changes
  bool clientStopped_ = false;

  std::atomic<Status> status_{Status::Disconnected};
  std::atomic<Link> link_{Link::Launching};
  std::atomic<bool> ircOperator_{false};
  std::atomic<std::uint64_t> errorCount_{0};
  OpRequests opRequests_;
};

}  // namespace quorvel
