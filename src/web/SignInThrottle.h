#pragma once
// Slows password guessing per peer address, for the control API and the event stream alike.
// Each address has a budget of wrong passwords (a few, refilled over a window); past it, the
// outcome of every attempt from that address, right or wrong, is released only at its turn,
// one turn per refill interval, so that guesses in parallel gain nothing and the delay grows
// with every further guess. The right password is never refused: it waits for its turn at
// most. A wrong guess is counted as soon as it is made. Time is passed in; any thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace quorvel {

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// `failures` wrong passwords per `window` pass without delay.
  SignInThrottle(std::size_t failures, Clock::duration window);

  /// One attempt from the address, whose password was `correct`: the time at which its
  /// outcome may be acted on and answered (`now` when there is no delay).
  Clock::time_point attempt(const std::string& address, bool correct, Clock::time_point now);

 private:
  struct Peer {
    Clock::time_point due;       // theoretical time of the next refill-free guess
    Clock::time_point nextTurn;  // the earliest turn not yet given to a delayed attempt
  };
  void forgetIdle(Clock::time_point now);

  const Clock::duration interval_;   // window / failures
  const Clock::duration tolerance_;  // the free guesses, as time ahead of now
  std::mutex mutex_;                 // guards peers_
  std::map<std::string, Peer> peers_;
};

}  // namespace quorvel
