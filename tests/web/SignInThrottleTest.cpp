#include <gtest/gtest.h>

#include "web/SignInThrottle.h"

using quorvel::SignInThrottle;
using namespace std::chrono_literals;

namespace {

struct Clocked {
  SignInThrottle throttle{5, 60s};
  SignInThrottle::Clock::time_point t0 = SignInThrottle::Clock::now();
  /// The delay of one attempt made `at` after the start.
  SignInThrottle::Clock::duration attempt(const char* peer, bool correct,
                                          SignInThrottle::Clock::duration at) {
    return throttle.attempt(peer, correct, t0 + at) - (t0 + at);
  }
};

}  // namespace

TEST(SignInThrottle, FiveWrongGuessesAMinuteThenOneTurnEveryTwelveSeconds) {
  Clocked c;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.attempt("a", false, 0s), 0s) << i;
  // Guesses made all at once are spread over turns, so parallel guessing gains nothing.
  EXPECT_EQ(c.attempt("a", false, 0s), 12s);
  EXPECT_EQ(c.attempt("a", false, 0s), 24s);
  EXPECT_EQ(c.attempt("a", false, 1s), 35s);
  // Another address has its own budget.
  EXPECT_EQ(c.attempt("b", false, 1s), 0s);
  EXPECT_EQ(c.attempt("b", true, 1s), 0s);
}

TEST(SignInThrottle, TheRightPasswordWaitsItsTurnAtMostAndCostsNothing) {
  Clocked c;
  // Right passwords alone are never slowed, however many.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(c.attempt("a", true, 0s), 0s) << i;
  for (int i = 0; i < 6; ++i) c.attempt("a", false, 0s);  // the last one waits 12 s
  EXPECT_EQ(c.attempt("a", true, 0s), 24s);               // behind the guesses already made
  EXPECT_EQ(c.attempt("a", true, 30s), 0s);               // by then the budget has room again
  // Once the guesses are a minute old, the budget is whole again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.attempt("a", false, 84s), 0s) << i;
  EXPECT_GT(c.attempt("a", false, 84s), 0s);
}
