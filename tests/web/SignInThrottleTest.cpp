#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "web/SignInThrottle.h"
#include "web/WebTuning.h"

using quorvel::SignInThrottle;
using namespace std::chrono_literals;

namespace {

using quorvel::WebTuning;
using Clock = SignInThrottle::Clock;
using Ticket = SignInThrottle::Ticket;
using Verdict = Ticket::Verdict;

/// A throttle on a timeline of its own, and the attempts that keep their connection open: each
/// is taken at its turn as time goes by, as the server does for a client that stays.
struct Timeline {
  explicit Timeline(const WebTuning& tuning = {}) : throttle(tuning) {}

  SignInThrottle throttle;
  Clock::time_point t0 = Clock::now();
  std::vector<Ticket> held;
  /// Called with each held ticket's key once it is taken (an attacker that sends again).
  std::function<void(Clock::duration)> onTaken;

  Ticket request(std::string_view key, bool correct, Clock::duration at) {
    advance(at);
    return throttle.request(key, correct, t0 + at);
  }
  /// A wrong password from `key` whose client stays until its outcome, if it has to wait.
  Verdict hold(std::string_view key, Clock::duration at) {
    Ticket ticket = request(key, false, at);
    const Verdict verdict = ticket.verdict();
    if (verdict == Verdict::Wait) held.push_back(std::move(ticket));
    return verdict;
  }
  /// Takes every held ticket whose turn has come by `at`, in the order of their turns.
  void advance(Clock::duration at) {
    for (;;) {
      auto next = std::min_element(held.begin(), held.end(), [](const Ticket& a, const Ticket& b) {
        return a.turn() < b.turn();
      });
      if (next == held.end() || next->turn() > t0 + at) return;
      const Clock::duration turn = next->turn() - t0;
      EXPECT_TRUE(next->take(next->turn()));
      held.erase(next);
      if (onTaken) onTaken(turn);
    }
  }
  /// The right password from `key`, tried at `from` and again whenever it is told to wait:
  /// the time it gets in.
  Clock::duration signIn(std::string_view key, Clock::duration from) {
    Clock::duration at = from;
    for (int tries = 0; tries < 100; ++tries) {
      Ticket ticket = request(key, true, at);
      switch (ticket.verdict()) {
        case Verdict::Now:
          EXPECT_TRUE(ticket.take(t0 + at));
          return at;
        case Verdict::Wait: {
          const Clock::duration turn = ticket.turn() - t0;
          EXPECT_FALSE(ticket.take(ticket.turn() - 1ms));
          advance(turn);
          EXPECT_TRUE(ticket.take(ticket.turn()));
          return turn;
        }
        case Verdict::Refused:
          EXPECT_GE(ticket.retryAfter(), 1s);
          at += ticket.retryAfter();
          break;
      }
    }
    ADD_FAILURE() << "never got in";
    return at;
  }
};

std::string seconds(Clock::duration d) {
  return std::to_string(std::chrono::duration<double>(d).count()) + " s";
}

}  // namespace

TEST(SignInThrottleTickets, KeepFiveWrongAMinuteThenOneTurnEveryTwelveSeconds) {
  Timeline line;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(line.request("a", false, 0s).verdict(), Verdict::Now);
  Ticket sixth = line.request("a", false, 0s);
  Ticket seventh = line.request("a", true, 0s);  // the right password waits alike
  Ticket eighth = line.request("a", false, 1s);
  for (const Ticket* ticket : {&sixth, &seventh, &eighth})
    EXPECT_EQ(ticket->verdict(), Verdict::Wait);
  EXPECT_EQ(sixth.turn(), line.t0 + 12s);
  EXPECT_EQ(seventh.turn(), line.t0 + 24s);
  EXPECT_EQ(eighth.turn(), line.t0 + 36s);
  EXPECT_FALSE(sixth.take(line.t0 + 11s));
  EXPECT_TRUE(sixth.take(line.t0 + 12s));
  EXPECT_TRUE(sixth.take(line.t0 + 12s));  // once taken, stays taken
  // Another address has its own budget.
  EXPECT_EQ(line.request("b", false, 1s).verdict(), Verdict::Now);
  EXPECT_EQ(line.request("b", true, 1s).verdict(), Verdict::Now);
}

TEST(SignInThrottleTickets, TheRightPasswordGetsInWithinAMinuteOfTheLastWrongOne) {
  // Wrong guesses from the address the operator shares, then the operator's right password,
  // tried again whenever told to wait.
  struct Case {
    int guesses;
    Clock::duration apart;
    bool stay;  // whether each guess's client waits for its outcome, or is gone at once
  };
  const Case cases[] = {
      {10, 0s, false}, {40, 0s, false},   {300, 0s, false}, {300, 1s, false},
      {10, 0s, true},  {40, 0s, true},    {300, 1s, true},  {300, 100ms, true},
      {6, 12s, true},  {300, 11s, false}, {300, 13s, true},
  };
  for (const Case& c : cases) {
    Timeline line;
    for (int i = 0; i < c.guesses; ++i) {
      if (c.stay)
        line.hold("10.0.0.1", c.apart * i);
      else
        line.request("10.0.0.1", false, c.apart * i);  // the ticket goes at once
    }
    const Clock::duration last = c.apart * (c.guesses - 1);
    const Clock::duration in = line.signIn("10.0.0.1", last);
    EXPECT_LE(in - last, 60s) << c.guesses << " guesses " << seconds(c.apart) << " apart, staying "
                              << c.stay << ": in after " << seconds(in - last);
    // The right password from another address is never slowed.
    EXPECT_EQ(line.signIn("10.0.0.2", last), last) << c.guesses;
  }
}

TEST(SignInThrottleTickets, AWaitingAttemptWhoseClientHasGoneGivesItsPlaceAndTurnBack) {
  Timeline line;
  for (int i = 0; i < 5; ++i) line.request("a", false, 0s);
  std::vector<Ticket> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(line.request("a", false, 0s));
  EXPECT_EQ(line.request("a", false, 0s).verdict(), Verdict::Refused);

  // Destroyed: its place and its turn (24 s) go to the next attempt.
  waiting.erase(waiting.begin() + 1);
  Ticket again = line.request("a", false, 1s);
  ASSERT_EQ(again.verdict(), Verdict::Wait);
  EXPECT_EQ(again.turn(), line.t0 + 24s);

  // Cancelled: alike, and the ticket holds nothing afterwards.
  again.cancel();
  EXPECT_FALSE(again.take(line.t0 + 30s));
  Ticket moved = line.request("a", false, 1s);
  EXPECT_EQ(moved.turn(), line.t0 + 24s);

  // A moved ticket keeps its place; the one moved from holds nothing.
  Ticket target = std::move(moved);
  moved = Ticket();
  EXPECT_EQ(line.request("a", false, 1s).verdict(), Verdict::Refused);
  // Assigning over a waiting ticket gives its place back.
  target = Ticket();
  EXPECT_EQ(line.request("a", false, 1s).verdict(), Verdict::Wait);

  // A taken ticket frees its place as it is taken, and destroying it later frees no other.
  waiting.clear();
  std::vector<Ticket> again3;
  for (int i = 0; i < 3; ++i) again3.push_back(line.request("a", false, 2s));
  EXPECT_TRUE(again3.front().take(line.t0 + 12s));
  EXPECT_EQ(line.hold("a", 12s), Verdict::Wait);
  again3.erase(again3.begin());
  EXPECT_EQ(line.request("a", false, 12s).verdict(), Verdict::Refused);
}

TEST(SignInThrottleTickets, BeyondThreeWaitingAnAttemptIsRefusedAtOnceWithHowLongToWait) {
  EXPECT_EQ(SignInThrottle::refusal(12s), "Too many wrong passwords; try again in 12 s.");

  Timeline line;
  for (int i = 0; i < 5; ++i) line.request("a", false, 0s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line.hold("a", 0s), Verdict::Wait);
  // The right password as well: the answer tells nothing of it. Rounded up to whole seconds,
  // until the first waiting turn (12 s) frees a place.
  for (bool correct : {false, true}) {
    Ticket refused = line.request("a", correct, 500ms);
    EXPECT_EQ(refused.verdict(), Verdict::Refused);
    EXPECT_EQ(refused.retryAfter(), 12s);
    EXPECT_FALSE(refused.take(line.t0 + 1h));
  }
  // Refused attempts cost the address nothing: however many, the turns stay as they were.
  for (int i = 0; i < 1000; ++i) line.request("a", false, 1s);
  Ticket next = line.request("a", false, 12s);  // the first turn has just been taken
  ASSERT_EQ(next.verdict(), Verdict::Wait);
  EXPECT_EQ(next.turn(), line.t0 + 48s);

  // A smaller share, as the tuning says.
  WebTuning one;
  one.signInWaitingPerPeer = 1;
  Timeline small(one);
  for (int i = 0; i < 5; ++i) small.request("a", false, 0s);
  EXPECT_EQ(small.hold("a", 0s), Verdict::Wait);
  EXPECT_EQ(small.hold("a", 0s), Verdict::Refused);
}

TEST(SignInThrottleTickets, WaitingAttemptsOfAllPeersTakeOnlyTheirShare) {
  Timeline line;  // 16 waiting in all by default
  int waiting = 0;
  for (int peer = 0; peer < 10; ++peer) {
    const std::string key = "10.0.1." + std::to_string(peer);
    for (int i = 0; i < 5; ++i) line.request(key, false, 0s);
    for (int i = 0; i < 3; ++i) waiting += line.hold(key, 0s) == Verdict::Wait;
  }
  EXPECT_EQ(waiting, 16);
  // A further address past its own budget is refused until the earliest turn of all.
  for (int i = 0; i < 5; ++i) line.request("10.0.2.1", false, 1s);
  Ticket refused = line.request("10.0.2.1", false, 1s);
  EXPECT_EQ(refused.verdict(), Verdict::Refused);
  EXPECT_EQ(refused.retryAfter(), 11s);
  // An address with no wrong password needs no place.
  EXPECT_EQ(line.signIn("10.0.3.1", 1s), 1s);
  EXPECT_EQ(line.request("10.0.2.1", false, 12s).verdict(), Verdict::Wait);
}

TEST(SignInThrottleTickets, PastTheBudgetOfAllPeersGuessesWaitInOneQueue) {
  Timeline line;
  // 100 addresses with one wrong password each spend the budget of all (100 a minute).
  for (int peer = 0; peer < 100; ++peer)
    EXPECT_EQ(line.request("10.1.0." + std::to_string(peer), false, 0s).verdict(), Verdict::Now);

  // Now an address that has presented a wrong password waits its turn in the common queue,
  // one turn per 600 ms for all of them, right password or wrong; within its own budget.
  std::vector<Clock::time_point> turns;
  for (int peer = 0; peer < 10; ++peer) {
    Ticket ticket = line.request("10.1.0." + std::to_string(peer), peer % 2 == 0, 0s);
    ASSERT_EQ(ticket.verdict(), Verdict::Wait) << peer;
    turns.push_back(ticket.turn());
    line.held.push_back(std::move(ticket));
  }
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_GE(turns[i] - turns[i - 1], 600ms) << i;
  EXPECT_GE(turns.front(), line.t0 + 600ms);

  // An address that has presented no wrong password is never slowed, right or wrong, and its
  // first wrong password is not either.
  EXPECT_EQ(line.request("10.2.0.1", true, 0s).verdict(), Verdict::Now);
  EXPECT_EQ(line.request("10.2.0.2", false, 0s).verdict(), Verdict::Now);
  EXPECT_NE(line.request("10.2.0.2", false, 0s).verdict(), Verdict::Now);
  // A minute after its last wrong password, an address is clean again.
  EXPECT_EQ(line.request("10.2.0.2", true, 61s).verdict(), Verdict::Now);
}

TEST(SignInThrottleTickets, SpreadingGuessesOverAddressesGainsNothing) {
  // 2,000 addresses send five wrong passwords each at once and send again whenever told to;
  // beyond the first guess of each address and the budget of all, outcomes come at one per
  // 600 ms in all, as from one address past its budget.
  Timeline line;
  constexpr int kPeers = 2000;
  int outcomes = 0;
  std::multimap<Clock::duration, int> retries;  // when each address sends again
  for (int peer = 0; peer < kPeers; ++peer)
    for (int i = 0; i < 5; ++i) retries.emplace(0s, peer);
  line.onTaken = [&](Clock::duration) { ++outcomes; };
  while (!retries.empty() && retries.begin()->first < 60s) {
    const auto [at, peer] = *retries.begin();
    retries.erase(retries.begin());
    Ticket ticket = line.request("10.3." + std::to_string(peer), false, at);
    if (ticket.verdict() == Verdict::Now) ++outcomes;
    if (ticket.verdict() == Verdict::Wait) line.held.push_back(std::move(ticket));
    if (ticket.verdict() == Verdict::Refused) retries.emplace(at + ticket.retryAfter(), peer);
  }
  line.advance(60s);
  // One each (never slowed), the budget of all, and a turn every 600 ms for a minute.
  EXPECT_LE(outcomes, kPeers + 100 + 101);
  EXPECT_GE(outcomes, kPeers);
}

TEST(SignInThrottleTickets, AnOperatorWithAWrongPasswordGetsInWhileOthersKeepTheQueueFull) {
  // Other addresses keep every waiting place of the common queue taken, sending again the
  // moment a turn is taken; the operator mistyped once. Its record ends a minute later.
  Timeline line;
  for (int peer = 0; peer < 100; ++peer) line.request("10.4." + std::to_string(peer), false, 0s);
  int next = 0;
  auto refill = [&](Clock::duration at) {
    while (line.hold("10.4." + std::to_string(next++ % 100), at) == Verdict::Wait) {
    }
  };
  refill(0s);
  line.onTaken = refill;
  line.request("10.5.0.1", false, 1s);
  const Clock::duration in = line.signIn("10.5.0.1", 1s);
  EXPECT_LE(in, 61s) << seconds(in);
}

TEST(SignInThrottleTickets, RecordsEndInOrderAndStayWithinTheirLimit) {
  WebTuning tuning;
  tuning.signInPeers = 1000;
  tuning.signInFailuresInAll = 1000000;  // this is about the records, not the common queue
  Timeline line(tuning);
  for (int peer = 0; peer < 5000; ++peer)
    line.request("10.6." + std::to_string(peer), false, 1ms * peer);
  EXPECT_EQ(line.throttle.records(), 1000u);

  // Past the limit the records nearest their end go, the oldest: an address that has just
  // spent its budget keeps its record while older ones make room.
  for (int i = 0; i < 5; ++i) line.request("victim", false, 5s);
  for (int peer = 0; peer < 500; ++peer)
    line.request("10.7." + std::to_string(peer), false, 5s + 1ms * peer);
  EXPECT_EQ(line.throttle.records(), 1000u);
  Ticket waits = line.request("victim", false, 6s);
  ASSERT_EQ(waits.verdict(), Verdict::Wait);
  EXPECT_EQ(seconds(waits.turn() - line.t0), seconds(17s));

  // A record with an attempt waiting stays; the others end a minute after their last wrong
  // password, the right password costs none.
  EXPECT_EQ(line.request("10.8.0.1", true, 66s).verdict(), Verdict::Now);
  EXPECT_EQ(line.throttle.records(), 1u);
  waits = Ticket();
  EXPECT_EQ(line.request("10.8.0.1", true, 66s).verdict(), Verdict::Now);
  EXPECT_EQ(line.throttle.records(), 0u);
}
