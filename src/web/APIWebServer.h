#pragma once
// The embedded web server on the "apiPort" of all network interfaces: the JSON control API
// under "/quorvel/api/", the WebSocket event stream under "/quorvel/" and the browser files
// under "/". Registered as the bot listener. Created (through std::make_shared), switched and
// drained by the application object; any thread, drain never from the server's own work.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/QuorvelListener.h"
#include "json/Value.h"
#include "web/WebTuning.h"

namespace quorvel {

class ControlHost;
class EventsWebSocket;
class HttpServer;
class ServerWork;

class APIWebServer final : public QuorvelListener,
                           public std::enable_shared_from_this<APIWebServer> {
 public:
  /// A stopped server on the live "apiPort" (6553 when absent or not a number), whose runs
  /// use `tuning`; becomes the process-wide instance. Opens nothing.
  explicit APIWebServer(ControlHost& app, WebTuning tuning = {});
  ~APIWebServer() override;
  APIWebServer(const APIWebServer&) = delete;
  APIWebServer& operator=(const APIWebServer&) = delete;

  /// True binds the port before it returns and serves (not while the stored "apiPassword"
  /// is empty); false closes the port and every connection and returns at once, never
  /// waiting for the work under way. Never throws: failures are printed with their trace to
  /// standard error, and isRunning tells the outcome.
  void setState(bool on);
  /// Lets no new work of any run of this server start (API requests, WebSocket commands,
  /// provider calls, the listener notifications that read the application), then waits
  /// until none is running: once it returns, nothing of this server calls the application.
  /// Queued work is dropped; a connection whose work is dropped closes unanswered. Never
  /// from the server's own work (that aborts under QUORVEL_SEQUENCE_CHECKS).
  void drain();
  /// Whether no such work is queued or running (or the server is drained and none runs).
  bool idle() const;
  /// What the running server's sessions that have not signed in have queued to send, in all.
  std::size_t unsignedQueuedBytes() const;
  /// Whether the server is listening.
  bool isRunning() const;
  std::int64_t port() const noexcept { return port_; }

  /// The most recently constructed server still alive, or none.
  static std::shared_ptr<APIWebServer> instance();
  /// The limits and timeouts of this server's runs.
  const WebTuning& tuning() const noexcept { return tuning_; }

  /// Whether a session would receive the event: one signed in for the bot events, one
  /// subscribed to the bot for its messages.
  bool wants(const Quorvel& bot, Kind kind) const override;
  void onBotAdded(Quorvel& bot) override;
  void onBotRemoved(Quorvel& bot) override;
  void onBotStats(Quorvel& bot) override;
  void onChannelMessage(Quorvel& bot, const ChannelMessageEvent& event) override;
  void onPrivateMessage(Quorvel& bot, const PrivateMessageEvent& event) override;
  void onPreambleChange(Quorvel& bot) override;

  // Callbacks of the event-stream sessions of this server: registration, one incoming text
  // (on the session's own command sequence, counted as the server's work), and removal.
  void onWebSocketConnect(const std::shared_ptr<EventsWebSocket>& session);
  void onWebSocketText(const std::shared_ptr<EventsWebSocket>& session, const std::string& text);
  void onWebSocketClose(const std::shared_ptr<EventsWebSocket>& session);

  /// The command interpreter of one session's message (sign-in first, then the commands).
  void handleWebSocketEvent(const json::Object& message,
                            const std::shared_ptr<EventsWebSocket>& session);
  /// Sends the usage totals and one "botAdded" per running bot to a session that signed in.
  void shareBots(const std::shared_ptr<EventsWebSocket>& session);

 private:
  void stopLocked();
  void runCommand(const std::string& command, const json::Object& message,
                  const std::shared_ptr<EventsWebSocket>& session);
  static void sendTo(const std::shared_ptr<EventsWebSocket>& session, const json::Object& object);
  using Sessions = std::vector<std::shared_ptr<EventsWebSocket>>;
  /// The sessions signed in now, in the order they connected.
  Sessions signedInSessions() const;
  /// The sessions subscribed to the bot now, in the order they connected.
  Sessions subscribers(const std::string& id) const;
  /// Sends the object, written once, to the sessions.
  static void sendAll(const Sessions& recipients, const json::Object& object);

  ControlHost& app_;
  const WebTuning tuning_;
  const std::int64_t port_;  // as configured; a value outside 1..65535 never listens
  // The work of every run, counted; the runs and their queued jobs share it.
  const std::shared_ptr<ServerWork> work_;
  mutable std::mutex mutex_;            // guards server_
  std::shared_ptr<HttpServer> server_;  // while running

  mutable std::mutex sessionsMutex_;  // guards sessions_ and sessionProperties_
  std::vector<std::shared_ptr<EventsWebSocket>> sessions_;  // in the order they connected
  std::map<const EventsWebSocket*, json::Object> sessionProperties_;
};

}  // namespace quorvel
