#pragma once
// The lines waiting to go to a server: urgent lines (PONG, QUIT) go at once, the rest in
// order as the flood budget allows. Pure logic with the time passed in; one connection's
// writer owns it and guards it with its own lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "irc/TokenBucket.h"

namespace quorvel::irc {

class OutboundQueue final {
 public:
  using Clock = TokenBucket::Clock;

  OutboundQueue(std::size_t burst, std::chrono::milliseconds interval) : bucket_(burst, interval) {}

  void push(std::vector<std::string> urgent, std::vector<std::string> paced);
  /// The lines that may be written now: every urgent line, then paced lines in order while
  /// the budget lasts.
  std::vector<std::string> take(Clock::time_point now);
  /// Whether paced lines are still waiting for budget.
  bool waiting() const { return !paced_.empty(); }
  /// How long until the next paced line may go; zero when one may go now or none waits.
  std::chrono::milliseconds wait(Clock::time_point now);
  /// Drops every waiting line and refills the budget (a new connection).
  void restart(Clock::time_point now);
  /// Drops every waiting line (a closed connection).
  void clear();

 private:
  TokenBucket bucket_;
  std::deque<std::string> urgent_;
  std::deque<std::string> paced_;
};

}  // namespace quorvel::irc
