#pragma once
// Collects one server channel listing: every LIST row (322) while registered, released by
// the end of the list (323). Filled on the bot's IRC event sequence, read by the waiting tool.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "irc/Events.h"
#include "json/Value.h"

namespace quorvel {

class ListCollector {
 public:
  static constexpr std::size_t kMaxRows = 10000;

  void onNumeric(const irc::NumericEvent& event);
  /// Waits until the end of the list arrived or the timeout passed; true when it arrived.
  bool await(std::chrono::milliseconds timeout);
  /// The rows so far, each {"channel", "users", "topic"}.
  json::Array rows() const;

 private:
  mutable std::mutex mutex_;  // guards rows_ and done_
  std::condition_variable doneChanged_;
  json::Array rows_;
  bool done_ = false;
};

}  // namespace quorvel
