/*
 * Holds the current web server behind a mutex and swaps in a new one when the settings change. The
 * lock covers just the pointer; starting, stopping and listener registration run outside it, so
 * readers do not wait for them. The start-up server is registered separately, by a later listen().
 */
#include "app/WebServerSwitch.h"

#include "bot/ListenerSet.h"
#include "web/APIWebServer.h"

namespace quorvel {

WebServerSwitch::WebServerSwitch(ControlHost& app, ListenerSet& listeners, WebTuning tuning)
    : app_(app), listeners_(listeners), tuning_(tuning) {}

WebServerSwitch::~WebServerSwitch() {
  if (auto server = current()) server->setState(false);
}

void WebServerSwitch::create(bool enabled) {
  auto server = std::make_shared<APIWebServer>(app_, tuning_);
  {
    std::lock_guard lock(mutex_);
    server_ = server;
  }
  if (enabled) server->setState(true);
}

void WebServerSwitch::listen() {
  if (auto server = current()) listeners_.add(server);
}

void WebServerSwitch::replace(bool enabled) {
  if (auto old = current()) {
    old->setState(false);
    listeners_.remove(old);
  }
  auto next = std::make_shared<APIWebServer>(app_, tuning_);
  {
    std::lock_guard lock(mutex_);
    server_ = next;
  }
  listeners_.add(next);
  next->setState(enabled);
}

std::shared_ptr<APIWebServer> WebServerSwitch::current() const {
  std::lock_guard lock(mutex_);
  // The returned copy shares ownership, so a caller's server stays alive even if replace() swaps
  // it out meanwhile.
  return server_;
}

bool WebServerSwitch::isRunning() const {
  auto server = current();
  return server && server->isRunning();
}

}  // namespace quorvel
