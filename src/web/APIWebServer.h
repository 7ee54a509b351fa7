#pragma once
// The embedded web server on the "apiPort" of all network interfaces, registered as a bot
// listener. Until the control API lands it only holds the port open: it accepts connections
// and closes them. Created by the application object; setState and isRunning from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/QuorvelListener.h"

namespace quorvel {

class ControlHost;

class APIWebServer final : public QuorvelListener {
 public:
  /// Prepares the server on the live "apiPort" (6553 when absent or unreadable); opens nothing.
  explicit APIWebServer(ControlHost& app);
  ~APIWebServer() override;

  /// True opens the port and serves, false stops. Failures go to standard error only.
  void setState(bool on);
  /// Whether the server is in its started state.
  bool isRunning() const;
  std::int64_t port() const noexcept { return port_; }

  void onBotAdded(Quorvel& bot) override;
  void onBotRemoved(Quorvel& bot) override;
  void onBotStats(Quorvel& bot) override;
  void onChannelMessage(Quorvel& bot, const ChannelMessageEvent& event) override;
  void onPrivateMessage(Quorvel& bot, const PrivateMessageEvent& event) override;
  void onPreambleChange(Quorvel& bot) override;

 private:
  struct Listener;
  void stopLocked();

  ControlHost& app_;
  const std::int64_t port_;   // as configured; a value outside 1..65535 never listens
  mutable std::mutex mutex_;  // guards listener_
  std::unique_ptr<Listener> listener_;
};

}  // namespace quorvel
