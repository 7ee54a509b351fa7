#include "web/APIWebServer.h"

#include <iostream>

#include "core/MasterSettings.h"
#include "bot/ControlHost.h"
#include "util/Errors.h"
#include "web/ApiWorkers.h"
#include "web/EventsWebSocket.h"
#include "web/HttpServer.h"

namespace quorvel {
namespace {

std::mutex instanceMutex;  // guards currentInstance and currentTuning
APIWebServer* currentInstance = nullptr;
WebTuning currentTuning;

}  // namespace

APIWebServer::APIWebServer(ControlHost& app)
    : app_(app), port_(app.master().getInt("apiPort", 6553)) {
  std::lock_guard lock(instanceMutex);
  currentInstance = this;
}

APIWebServer::~APIWebServer() {
  {
    std::lock_guard lock(instanceMutex);
    if (currentInstance == this) currentInstance = nullptr;
  }
  std::shared_ptr<HttpServer> last;
  {
    std::lock_guard lock(mutex_);
    stopLocked();
    last = std::move(last_);
  }
  // Routes still running hold the application; it must outlive them. A route that
  // replaced this very server runs on a worker and is not waited for.
  if (last && !ApiWorkers::onWorkerThread()) last->waitForJobs();
}

std::shared_ptr<APIWebServer> APIWebServer::instance() {
  std::lock_guard lock(instanceMutex);
  // A server being destroyed clears the pointer under this lock first, so the object
  // read here is still whole; lock() is empty once its last owner let go.
  return currentInstance ? currentInstance->weak_from_this().lock() : nullptr;
}

void APIWebServer::setTuning(const WebTuning& tuning) {
  std::lock_guard lock(instanceMutex);
  currentTuning = tuning;
}

WebTuning APIWebServer::tuning() {
  std::lock_guard lock(instanceMutex);
  return currentTuning;
}

void APIWebServer::stopLocked() {
  if (!server_) return;
  auto server = std::move(server_);
  server->stop();
}

void APIWebServer::setState(bool on) {
  try {
    std::lock_guard lock(mutex_);
    if (!on) return stopLocked();
    if (server_) return;
    if (app_.master().getText("apiPassword", "").empty()) {
      std::cerr << "The API server does not start without an API password.\n" << std::flush;
      return;
    }
    if (port_ < 1 || port_ > 65535) throw IoError("Invalid API port " + std::to_string(port_));
    auto server = std::make_shared<HttpServer>(app_, weak_from_this(), tuning());
    last_ = server;
    server->listen(static_cast<std::uint16_t>(port_));
    server_ = std::move(server);
  } catch (...) {
    std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
  }
}

bool APIWebServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return server_ != nullptr;
}

void APIWebServer::onBotAdded(Quorvel&) {}
void APIWebServer::onBotRemoved(Quorvel&) {}
void APIWebServer::onBotStats(Quorvel&) {}
void APIWebServer::onChannelMessage(Quorvel&, const ChannelMessageEvent&) {}
void APIWebServer::onPrivateMessage(Quorvel&, const PrivateMessageEvent&) {}
void APIWebServer::onPreambleChange(Quorvel&) {}

void APIWebServer::onWebSocketConnect(const std::shared_ptr<EventsWebSocket>&) {}
void APIWebServer::onWebSocketText(const std::shared_ptr<EventsWebSocket>&, const std::string&) {}
void APIWebServer::onWebSocketClose(const std::shared_ptr<EventsWebSocket>&) {}

}  // namespace quorvel
