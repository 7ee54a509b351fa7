#include "app/WebServerSwitch.h"

#include <algorithm>

#include "bot/ListenerSet.h"
#include "web/APIWebServer.h"

namespace quorvel {

WebServerSwitch::WebServerSwitch(ControlHost& app, ListenerSet& listeners, WebTuning tuning)
    : app_(app), listeners_(listeners), tuning_(tuning) {}

WebServerSwitch::~WebServerSwitch() {
  // The owner has drained and unregistered them already; this only makes sure of it.
  drain(retireAll());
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
  std::shared_ptr<APIWebServer> old;
  Servers retired;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    old = server_;
    retired = retired_;
  }
  if (old) {
    // Never waits: the old server's jobs (perhaps the one that asked for this) go on.
    old->setState(false);
    listeners_.remove(old);
  }
  // The servers' own locks are never taken under ours.
  Servers idle;
  for (const auto& server : retired)
    if (server->idle()) idle.push_back(server);
  auto next = std::make_shared<APIWebServer>(app_, tuning_);
  {
    std::lock_guard lock(mutex_);
    server_ = next;
    std::erase_if(retired_, [&idle](const std::shared_ptr<APIWebServer>& server) {
      return std::find(idle.begin(), idle.end(), server) != idle.end();
    });
    if (old) retired_.push_back(std::move(old));
  }
  listeners_.add(next);
  next->setState(enabled);
  // The idle servers go here, outside the lock; their destruction never waits.
}

WebServerSwitch::Servers WebServerSwitch::retireAll() {
  Servers servers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    servers = retired_;
    if (server_) servers.push_back(server_);
  }
  for (const auto& server : servers) server->setState(false);
  return servers;
}

void WebServerSwitch::drain(const Servers& servers) {
  for (const auto& server : servers) server->drain();
  for (const auto& server : servers) listeners_.remove(server);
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
