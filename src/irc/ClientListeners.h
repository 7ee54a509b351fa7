#pragma once
// The listeners of one IRC client and the one place its events reach them: each event goes
// to every live listener's handler and, for numerics, to every numeric handler. The lists
// are copied under the lock and called outside it, each call in its own try/catch, so one
// failing listener is reported and the rest still hear the event. Owned by the client;
// adding and removing from any thread, delivery on the client's event sequence only (checked
// in debug builds).

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "irc/Events.h"
#include "irc/IrcListener.h"
#include "irc/Session.h"
#include "util/SequenceChecker.h"

namespace quorvel::irc {

class ClientListeners final {
 public:
  using NumericHandler = std::function<void(const NumericEvent&)>;
  using NumericListenerId = std::uint64_t;
  using Report = std::function<void(std::exception_ptr)>;

  /// Failures of listeners go to report.
  explicit ClientListeners(Report report) : report_(std::move(report)) {}

  /// Listeners are held weakly; one that is gone is skipped.
  void add(std::weak_ptr<IrcListener> listener);
  void remove(const IrcListener* listener);
  NumericListenerId addNumeric(NumericHandler handler);
  void removeNumeric(NumericListenerId id);

  void dispatch(const Event& event);

 private:
  template <typename E>
  void forEachListener(const char* what, const E& event, void (IrcListener::*method)(const E&));
  void deliver(const ConnectedEvent& e);
  void deliver(const RegisteredEvent& e);
  void deliver(const ConnectionClosedEvent& e);
  void deliver(const ConnectionFailedEvent& e);
  void deliver(const ConnectionEndedEvent& e);
  void deliver(const ChannelMessageEvent& e);
  void deliver(const PrivateMessageEvent& e);
  void deliver(const ChannelJoinEvent& e);
  void deliver(const ChannelInviteEvent& e);
  void deliver(const ChannelNamesUpdatedEvent& e);
  void deliver(const ChannelKickEvent& e);
  void deliver(const ChannelTopicEvent& e);
  void deliver(const CtcpEvent& e);
  void deliver(const NumericEvent& e);

  const Report report_;
  std::mutex mutex_;  // guards listeners_, numericHandlers_, nextNumericId_
  std::vector<std::weak_ptr<IrcListener>> listeners_;
  std::map<NumericListenerId, NumericHandler> numericHandlers_;
  NumericListenerId nextNumericId_ = 0;

  SequenceChecker eventSequence_;  // dispatch
};

}  // namespace quorvel::irc
