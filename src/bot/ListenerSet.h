#pragma once
// The ordered set of bot-event listeners (registration order, no duplicates), copy-on-write,
// and the delivery rule: events are queued to one notifier sequence, which calls
// the listeners in order for each event, in firing order, and stops an event at its first
// failure. Owned by the application object; any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/QuorvelListener.h"
#include "util/SerialExecutor.h"

namespace quorvel {

class ListenerSet {
 public:
  using List = std::vector<std::shared_ptr<QuorvelListener>>;
  using Event = std::function<void(QuorvelListener&)>;

  void add(std::shared_ptr<QuorvelListener> listener);
  void remove(const std::shared_ptr<QuorvelListener>& listener);
  /// The list current at this moment; later changes never disturb it.
  std::shared_ptr<const List> snapshot() const;
  /// Whether any listener current at this moment wants the notification (a listener that
  /// fails to answer counts as wanting it).
  bool wants(const Quorvel& bot, QuorvelListener::Kind kind) const;
  ListenerSet() = default;
  ~ListenerSet();
  ListenerSet(const ListenerSet&) = delete;
  ListenerSet& operator=(const ListenerSet&) = delete;

  /// Queues the event for the listeners current at this moment and returns at once; the
  /// notifier sequence (named `threadName`, on the serving pool, made on first need)
  /// delivers it. With no listener nothing is queued. A failure to queue is reported on
  /// standard error.
  void fire(const std::string& threadName, Event event) const;
  /// Delivers the event to the listeners on the calling thread (the body of fire).
  static void deliver(const List& listeners, const Event& event);

 private:
  mutable std::mutex mutex_;  // guards the pointer list_, not the lists themselves
  std::shared_ptr<const List> list_ = std::make_shared<const List>();
  mutable std::mutex notifierMutex_;  // guards notifier_
  mutable std::unique_ptr<SerialExecutor> notifier_;
};

}  // namespace quorvel
