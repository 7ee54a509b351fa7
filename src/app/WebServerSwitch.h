#pragma once
// The application's web server: the one built at start-up, and after every web-settings
// change a new one in its place. A replaced server is stopped and leaves the listener set at
// once, but its API jobs may still be running (one of them may have asked for the switch),
// so it is kept as retired until it is idle; only the destructor waits for a server's work.
// The servers it builds get its tuning. Owned by the application object: create and listen
// at start-up, replace and retireAll on the application's sequence, readers on any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "web/WebTuning.h"

namespace quorvel {

class APIWebServer;
class ControlHost;
class ListenerSet;

class WebServerSwitch {
 public:
  using Servers = std::vector<std::shared_ptr<APIWebServer>>;

  WebServerSwitch(ControlHost& app, ListenerSet& listeners, WebTuning tuning);
  /// Stops the servers still held, drains them and takes them out of the listener set
  /// (nothing is left to wait for when the owner has done so first).
  ~WebServerSwitch();
  WebServerSwitch(const WebServerSwitch&) = delete;
  WebServerSwitch& operator=(const WebServerSwitch&) = delete;

  /// The first server: built and started when `enabled`; not yet a listener.
  void create(bool enabled);
  /// Makes the current server a bot listener.
  void listen();
  /// Stops and unregisters the current server and keeps it as retired, then builds a new
  /// one on the live "apiPort", registers it and switches it to `enabled`. Retired servers
  /// that have become idle are let go. Does nothing once retireAll has run.
  void replace(bool enabled);
  /// Stops every server (the current one and the retired ones) and hands them over for the
  /// caller to drain, off the application's sequence; no server is built afterwards. They
  /// stay in the listener set until drained.
  Servers retireAll();
  /// Waits until none of the servers' work can reach the application, then takes them out
  /// of the listener set. Off the application's sequence, whose tasks their work may wait for.
  void drain(const Servers& servers);
  std::shared_ptr<APIWebServer> current() const;
  bool isRunning() const;

 private:
  ControlHost& app_;
  ListenerSet& listeners_;
  const WebTuning tuning_;
  mutable std::mutex mutex_;  // guards the pointers server_ and retired_, and closed_
  std::shared_ptr<APIWebServer> server_;
  Servers retired_;
  bool closed_ = false;
};

}  // namespace quorvel
