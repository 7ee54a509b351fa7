/*
 * Fans each client event out to the registered listeners. dispatch unpacks the event variant, the
 * matching deliver overload names the handler, and forEachListener calls it on each listener still
 * alive. Numerics then go on to the numeric handlers as well. Because calls are made on copies
 * with the mutex released, a handler may add or remove listeners, itself included, without
 * deadlock.
 */
#include "irc/ClientListeners.h"

#include <string>

#include "util/Errors.h"

namespace quorvel::irc {

void ClientListeners::add(std::weak_ptr<IrcListener> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ClientListeners::remove(const IrcListener* listener) {
  std::lock_guard lock(mutex_);
  // Expired entries are swept out here too, as dispatch only skips them. A listener added twice is
  // called twice, and one remove drops both entries.
  std::erase_if(listeners_, [listener](const std::weak_ptr<IrcListener>& w) {
    auto l = w.lock();
    return !l || l.get() == listener;
  });
}

ClientListeners::NumericListenerId ClientListeners::addNumeric(NumericHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and count upwards, and removal does not free one for reuse. The map is ordered
  // by id, so handlers run in the order they were added.
  NumericListenerId id = ++nextNumericId_;
  numericHandlers_.emplace(id, std::move(handler));
  return id;
}

void ClientListeners::removeNumeric(NumericListenerId id) {
  std::lock_guard lock(mutex_);
  numericHandlers_.erase(id);
}

template <typename E>
void ClientListeners::forEachListener(const char* what, const E& event,
                                      void (IrcListener::*method)(const E&)) {
  // These strong references keep each listener alive until its call is over, even if its owner
  // lets go meanwhile. A listener removed after the copy still hears this event.
  std::vector<std::shared_ptr<IrcListener>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : listeners_)
      if (auto l = w.lock()) targets.push_back(std::move(l));
  }
  for (const auto& l : targets) {
    try {
      ((*l).*method)(event);
    } catch (...) {
      // The original exception is nested in the new Error, so the report keeps the cause beside
      // the handler's name.
      report_(std::make_exception_ptr(
          Error(std::string("Listener failed in ") + what, std::current_exception())));
    }
  }
}

void ClientListeners::dispatch(const Event& event) {
  QUORVEL_CHECK_SEQUENCE(eventSequence_);
  // The overload is chosen by the type held, so a new kind of event does not compile until it has
  // its own deliver.
  std::visit([this](const auto& e) { deliver(e); }, event);
}

void ClientListeners::deliver(const ConnectedEvent& e) {
  forEachListener("onConnected", e, &IrcListener::onConnected);
}
void ClientListeners::deliver(const RegisteredEvent& e) {
  forEachListener("onRegistered", e, &IrcListener::onRegistered);
}
void ClientListeners::deliver(const ConnectionClosedEvent& e) {
  forEachListener("onConnectionClosed", e, &IrcListener::onConnectionClosed);
}
void ClientListeners::deliver(const ConnectionFailedEvent& e) {
  forEachListener("onConnectionFailed", e, &IrcListener::onConnectionFailed);
}
void ClientListeners::deliver(const ConnectionEndedEvent& e) {
  forEachListener("onConnectionEnded", e, &IrcListener::onConnectionEnded);
}
void ClientListeners::deliver(const ChannelMessageEvent& e) {
  forEachListener("onChannelMessage", e, &IrcListener::onChannelMessage);
}
void ClientListeners::deliver(const PrivateMessageEvent& e) {
  forEachListener("onPrivateMessage", e, &IrcListener::onPrivateMessage);
}
void ClientListeners::deliver(const ChannelJoinEvent& e) {
  forEachListener("onChannelJoin", e, &IrcListener::onChannelJoin);
}
void ClientListeners::deliver(const ChannelInviteEvent& e) {
  forEachListener("onChannelInvite", e, &IrcListener::onChannelInvite);
}
void ClientListeners::deliver(const ChannelNamesUpdatedEvent& e) {
  forEachListener("onChannelNamesUpdated", e, &IrcListener::onChannelNamesUpdated);
}
void ClientListeners::deliver(const ChannelKickEvent& e) {
  forEachListener("onChannelKick", e, &IrcListener::onChannelKick);
}
void ClientListeners::deliver(const ChannelTopicEvent& e) {
  forEachListener("onChannelTopic", e, &IrcListener::onChannelTopic);
}
void ClientListeners::deliver(const CtcpEvent& e) {
  forEachListener("onCtcp", e, &IrcListener::onCtcp);
}
void ClientListeners::deliver(const NumericEvent& e) {
  forEachListener("onNumeric", e, &IrcListener::onNumeric);
  // Copied only after the listeners have run, so a handler added by an onNumeric call already
  // hears this event and one removed there does not. Holding copies also lets a handler remove
  // itself while it is running.
  std::vector<NumericHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, h] : numericHandlers_) handlers.push_back(h);
  }
  for (const auto& h : handlers) {
    try {
      h(e);
    } catch (...) {
      report_(std::make_exception_ptr(Error("Numeric listener failed", std::current_exception())));
    }
  }
}

}  // namespace quorvel::irc
