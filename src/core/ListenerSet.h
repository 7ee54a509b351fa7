#pragma once
// The ordered set of bot-event listeners (registration order, no duplicates), copy-on-write,
// and the delivery rule: each event on a new thread that calls the listeners in order and
// stops at the first failure. Any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/QuorvelListener.h"

namespace quorvel {

class ListenerSet {
 public:
  using List = std::vector<std::shared_ptr<QuorvelListener>>;
  using Event = std::function<void(QuorvelListener&)>;

  void add(std::shared_ptr<QuorvelListener> listener);
  void remove(const std::shared_ptr<QuorvelListener>& listener);
  /// The list current at this moment; later changes never disturb it.
  std::shared_ptr<const List> snapshot() const;
  /// Starts one thread that delivers the event to the current listeners in order and
  /// returns at once. A thread that cannot be started is reported on standard error.
  void fire(const std::string& threadName, Event event) const;
  /// Delivers the event to the listeners on the calling thread (the body of fire).
  static void deliver(const List& listeners, const Event& event);

 private:
  mutable std::mutex mutex_;  // guards the pointer list_, not the lists themselves
  std::shared_ptr<const List> list_ = std::make_shared<const List>();
};

}  // namespace quorvel
