#pragma once
// One configured bot: its live settings object (shared with the master settings), its IRC
// client, counters and connection status. Created and started by the bot registry, kept in
// a shared_ptr because queued work and listener threads refer to it. Its operations may be
// called from any thread; the status and counters are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

namespace irc {
class Client;
}

class BotHost;

class Quorvel : public std::enable_shared_from_this<Quorvel> {
 public:
  enum class Status { Disconnected, Connected, Error };

  /// A bot, not connected, using `settings` as its live settings object.
  Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host);
  virtual ~Quorvel();
  Quorvel(const Quorvel&) = delete;
  Quorvel& operator=(const Quorvel&) = delete;

  const std::string& id() const noexcept { return id_; }
  /// The live settings object; the same object the master settings hold under "bots".
  const std::shared_ptr<json::SharedObject>& settings() const noexcept { return settings_; }
  /// The IRC client, none before the first connection.
  std::shared_ptr<irc::Client> client() const;
  /// The configured nickname (setting "nickname", default the identifier), read at
  /// construction and at every connect.
  std::string nickname() const;
  Status status() const noexcept { return status_.load(); }
  /// "DISCONNECTED", "CONNECTED" or "ERROR".
  std::string statusText() const;
  static const char* statusText(Status status) noexcept;
  bool keepRunning() const noexcept { return keepRunning_.load(); }

  std::uint64_t messagesSeen() const noexcept { return messagesSeen_.load(); }
  std::uint64_t messagesHandled() const noexcept { return messagesHandled_.load(); }
  std::uint64_t errorCount() const noexcept { return errorCount_.load(); }

  /// Sets keepRunning and connects when the bot is enabled.
  void start();
  /// Opens a new connection with the current settings (closing the previous one).
  void connect();
  /// Clears keepRunning and shuts the IRC client down.
  void shutdown();

  /// The editor update checked and normalised into the settings changes to store.
  static json::Object validateEditorUpdate(const json::Object& update);

  /// Tells every listener that the bot's state changed (on a thread of its own).
  void fireStats();

  /// The bot status object.
  json::Object toJSONObject() const;
  /// status + " " + handled + "/" + seen + "/" + errors.
  std::string getStatusLine() const;
  std::string getModel() const;
  std::string getPreamble() const;
  bool isEnabled() const;
  /// The editor view of the settings (no secrets).
  json::Object getEditorOptions() const;

 protected:
  BotHost& host() const noexcept { return host_; }

 private:
  const std::string id_;
  const std::shared_ptr<json::SharedObject> settings_;
  BotHost& host_;

  mutable std::mutex stateMutex_;  // guards client_ and nickname_
  std::shared_ptr<irc::Client> client_;
  std::string nickname_;

  std::atomic<Status> status_{Status::Disconnected};
  std::atomic<bool> keepRunning_{true};
  std::atomic<std::uint64_t> messagesSeen_{0};
  std::atomic<std::uint64_t> messagesHandled_{0};
  std::atomic<std::uint64_t> errorCount_{0};
};

}  // namespace quorvel
