#include "bot/ListenerSet.h"

#include <algorithm>
#include <iostream>

#include "util/Errors.h"

namespace quorvel {

void ListenerSet::add(std::shared_ptr<QuorvelListener> listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  if (std::find(list_->begin(), list_->end(), listener) != list_->end()) return;
  auto next = std::make_shared<List>(*list_);
  next->push_back(std::move(listener));
  list_ = std::move(next);
}

void ListenerSet::remove(const std::shared_ptr<QuorvelListener>& listener) {
  std::lock_guard lock(mutex_);
  auto it = std::find(list_->begin(), list_->end(), listener);
  if (it == list_->end()) return;
  auto next = std::make_shared<List>(*list_);
  next->erase(next->begin() + (it - list_->begin()));
  list_ = std::move(next);
}

std::shared_ptr<const ListenerSet::List> ListenerSet::snapshot() const {
  std::lock_guard lock(mutex_);
  return list_;
}

bool ListenerSet::wants(const Quorvel& bot, QuorvelListener::Kind kind) const {
  auto listeners = snapshot();
  for (const auto& listener : *listeners) {
    try {
      if (listener->wants(bot, kind)) return true;
    } catch (...) {
      return true;
    }
  }
  return false;
}

void ListenerSet::deliver(const List& listeners, const Event& event) {
  for (const auto& listener : listeners) event(*listener);
}

ListenerSet::~ListenerSet() {
  std::unique_ptr<SerialExecutor> notifier;
  {
    std::lock_guard lock(notifierMutex_);
    notifier = std::move(notifier_);
  }
  // Events still queued are dropped; the one being delivered ends first.
  if (notifier) notifier->shutdown();
}

void ListenerSet::fire(const std::string& threadName, Event event) const {
  auto listeners = snapshot();
  if (listeners->empty()) return;
  try {
    std::lock_guard lock(notifierMutex_);
    // One sequence serves every event, so a notification costs a queue entry, not a thread.
    // A listener that fails is reported on standard error and ends only that event.
    if (!notifier_) notifier_ = std::make_unique<SerialExecutor>(threadName);
    notifier_->post([listeners, event = std::move(event)] { deliver(*listeners, event); });
  } catch (...) {
    std::cerr << "Unable to queue a listener notification: "
              << ErrorText::describe(std::current_exception()) << std::flush;
  }
}

}  // namespace quorvel
