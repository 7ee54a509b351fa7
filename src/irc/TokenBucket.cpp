/*
 * Tracks the budget without a timer: take and wait first have update credit the intervals that
 * passed since last_, then read the count, so callers just supply the current time.
 */
#include "irc/TokenBucket.h"

#include <algorithm>

namespace quorvel::irc {

TokenBucket::TokenBucket(std::size_t burst, std::chrono::milliseconds interval)
    : burst_(std::max<std::size_t>(burst, 1)),
      interval_(std::max(interval, std::chrono::milliseconds(0))),
      tokens_(burst_),
      last_(Clock::now()) {}

void TokenBucket::update(Clock::time_point now) {
  if (tokens_ >= burst_) {
    last_ = now;
    return;
  }
  if (interval_.count() == 0) {
    tokens_ = burst_;
    last_ = now;
    return;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  if (elapsed < interval_) return;
  auto gained = static_cast<std::size_t>(elapsed / interval_);
  tokens_ = std::min(burst_, tokens_ + gained);
  // Moves on by whole intervals, so a remainder still counts: at 1000 ms per token, 2500 ms gain
  // two tokens and the other 500 ms go toward the third. A bucket that fills up drops the
  // remainder.
  last_ = tokens_ >= burst_ ? now : last_ + interval_ * static_cast<long>(gained);
}

bool TokenBucket::take(Clock::time_point now) {
  update(now);
  if (tokens_ == 0) return false;
  if (tokens_ == burst_) last_ = now;  // the refill clock starts with the first spent token
  --tokens_;
  return true;
}

std::chrono::milliseconds TokenBucket::wait(Clock::time_point now) {
  update(now);
  if (tokens_ > 0) return std::chrono::milliseconds(0);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  return std::max(std::chrono::milliseconds(1), interval_ - elapsed);
}

void TokenBucket::refill(Clock::time_point now) {
  tokens_ = burst_;
  last_ = now;
}

}  // namespace quorvel::irc
