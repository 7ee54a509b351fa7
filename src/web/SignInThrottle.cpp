#include "web/SignInThrottle.h"

#include <algorithm>

namespace quorvel {

namespace {
constexpr std::size_t kForgetAbove = 4096;  // addresses kept before idle ones are dropped
}

SignInThrottle::SignInThrottle(std::size_t failures, Clock::duration window)
    : interval_(window / static_cast<long>(std::max<std::size_t>(failures, 1))),
      tolerance_(interval_ * static_cast<long>(std::max<std::size_t>(failures, 1) - 1)) {}

SignInThrottle::Clock::time_point SignInThrottle::attempt(const std::string& address, bool correct,
                                                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(address);
  if (it == peers_.end()) {
    if (correct) return now;
    forgetIdle(now);
    it = peers_.emplace(address, Peer{now, now}).first;
  }
  Peer& peer = it->second;
  // A budget of wrong guesses as a rate: `due` runs ahead of now by one interval per guess
  // and falls back with time; within the tolerance an attempt is answered at once.
  const Clock::time_point due = std::max(peer.due, now);
  Clock::time_point release = now;
  if (due - tolerance_ > now) {
    release = std::max({now, due - tolerance_, peer.nextTurn});
    peer.nextTurn = release + interval_;
  }
  if (!correct) peer.due = due + interval_;
  return release;
}

void SignInThrottle::forgetIdle(Clock::time_point now) {
  if (peers_.size() < kForgetAbove) return;
  std::erase_if(peers_, [now](const auto& entry) {
    return entry.second.due <= now && entry.second.nextTurn <= now;
  });
}

}  // namespace quorvel
