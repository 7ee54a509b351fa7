#pragma once
// The application's web server: the one built at start-up, and after every web-settings
// change a new one in its place (the old one stopped and no longer a listener first). The
// servers it builds get its tuning. Owned by the application object; replace() under the
// application lock, the readers from any thread.

#include <memory>
#include <mutex>

#include "web/WebTuning.h"

namespace quorvel {

class APIWebServer;
class ControlHost;
class ListenerSet;

class WebServerSwitch {
 public:
  WebServerSwitch(ControlHost& app, ListenerSet& listeners, WebTuning tuning);
  /// Stops the current server.
  ~WebServerSwitch();
  WebServerSwitch(const WebServerSwitch&) = delete;
  WebServerSwitch& operator=(const WebServerSwitch&) = delete;

  /// The first server: built and started when `enabled`; not yet a listener.
  void create(bool enabled);
  /// Makes the current server a bot listener.
  void listen();
  /// Stops and unregisters the current server, then builds a new one on the live "apiPort",
  /// registers it and switches it to `enabled`.
  void replace(bool enabled);
  std::shared_ptr<APIWebServer> current() const;
  bool isRunning() const;

 private:
  ControlHost& app_;
  ListenerSet& listeners_;
  const WebTuning tuning_;
  mutable std::mutex mutex_;  // guards the pointer server_
  std::shared_ptr<APIWebServer> server_;
};

}  // namespace quorvel
