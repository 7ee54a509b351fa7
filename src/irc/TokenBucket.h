#pragma once
// The flood budget of an outgoing queue: up to `burst` lines at once, then one more line per
// `interval`. Pure timing logic on the monotonic clock; owned by one connection's writer.

#include <chrono>
#include <cstddef>

namespace quorvel::irc {

class TokenBucket final {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(std::size_t burst, std::chrono::milliseconds interval);

  /// Takes one token if available now.
  bool take(Clock::time_point now);
  /// How long until the next token, zero when one is available.
  std::chrono::milliseconds wait(Clock::time_point now);
  /// Back to a full bucket (a new connection).
  void refill(Clock::time_point now);

 private:
  void update(Clock::time_point now);

  std::size_t burst_;
  std::chrono::milliseconds interval_;
  std::size_t tokens_;
  Clock::time_point last_;
};

}  // namespace quorvel::irc
