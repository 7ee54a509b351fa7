#pragma once
// Slows password guessing, per peer and across all peers, for the control API and the event
// stream alike, without ever locking anyone out. Owned by the web server; time is passed in;
// any thread (one mutex, under which nothing else is locked).

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/WebTuning.h"

namespace quorvel {

// Each peer (see PeerKey) has a budget of wrong passwords, a few refilled over a window, and
// all peers together have a larger one. Past its own budget, or past the common one if it
// has presented a wrong password within the window, a peer's attempt waits for a turn: one
// turn per refill interval of the peer, and of all such peers together for the common queue.
// Its outcome, right password or wrong, is acted on only at its turn, so waiting tells
// nothing. Only a few attempts wait, per peer and in all; a further one is refused at once
// with how long to wait.
// Turns go to waiting attempts only: an attempt dropped before its turn gives it back, and
// a wrong password counts against the budgets when it is answered, so the schedule never runs
// further ahead than the waiting attempts, and once the wrong guesses stop the right password
// gets in within a window. An address with no wrong password in the window is never slowed.
class SignInThrottle {
  struct Record;

 public:
  using Clock = std::chrono::steady_clock;

  /// One attempt's place under the throttle, from request(). Move-only; used by one thread at
  /// a time; must be destroyed before the throttle. Destroying or cancelling a ticket that
  /// waits, before it is taken, gives its turn and its place back at once.
  class Ticket {
   public:
    enum class Verdict {
      Now,      // act on the outcome now (take() says yes at once)
      Wait,     // act on the outcome at turn(), once take() says yes
      Refused,  // answer refusal(retryAfter()) without acting on the outcome
    };

    Ticket() = default;  // holds nothing: Refused, with no time to wait
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

    Verdict verdict() const noexcept { return verdict_; }
    /// When the outcome may be acted on: the time of the request for Now, the turn for Wait.
    Clock::time_point turn() const noexcept { return turn_; }
    /// For Refused: how long to wait before trying again, in whole seconds (at least 1).
    std::chrono::seconds retryAfter() const noexcept { return retryAfter_; }
    /// Whether the outcome may be acted on now: true for Now, and for Wait from its turn on
    /// (the turn is then used, the place freed, and a wrong password counted); false for
    /// Refused and before the turn. Once true, stays true.
    bool take(Clock::time_point now);
    /// Gives a waiting turn and its place back (the client has gone); the ticket then holds
    /// nothing. Does nothing to a ticket that does not wait.
    void cancel() noexcept;

   private:
    friend class SignInThrottle;

    SignInThrottle* throttle_ = nullptr;  // set while the ticket holds a waiting place
    Record* record_ = nullptr;            // the peer's record, kept while the place is held
    Verdict verdict_ = Verdict::Refused;
    Clock::time_point turn_{};
    std::chrono::seconds retryAfter_{0};
    bool correct_ = false;
    bool common_ = false;  // waits in the queue of all peers
  };

  /// The budgets and caps of `tuning` (signInFailures, signInWindow, signInWaitingPerPeer,
  /// signInWaiting, signInFailuresInAll, signInPeers).
  explicit SignInThrottle(const WebTuning& tuning);

  /// One attempt from the peer `key` (PeerKey::of its address), whose password was `correct`.
  /// Whether it waits depends on the peer's past, not on this password. A wrong password
  /// answered Now counts at once, one that waits when it is taken, a refused one never. The
  /// outcome is acted on (answered, signed in) only once take() says yes; a waiting ticket is
  /// kept while its client waits and dropped as soon as the client has gone.
  Ticket request(std::string_view key, bool correct, Clock::time_point now);

  /// Peers remembered for their wrong passwords (at most WebTuning::signInPeers, besides those
  /// with attempts waiting).
  std::size_t records();

  /// The answer to a refused attempt: "Too many wrong passwords; try again in N s."
  static std::string refusal(std::chrono::seconds retryAfter);

 private:
  // A budget as a rate: `due` runs ahead of now by one interval per counted wrong password
  // and falls back with time; the budget is spent while due is more than `tolerance` ahead.
  struct Rate {
    Clock::duration interval;
    Clock::duration tolerance;
    bool spent(Clock::time_point due, Clock::time_point now) const { return due > now + tolerance; }
    void count(Clock::time_point& due, Clock::time_point now) const;
  };
  struct Record {
    Clock::time_point due;                   // the peer's budget, see Rate
    Clock::time_point wrongTil;              // a window after its latest wrong password counted
    Clock::time_point lastTurn;              // the latest turn taken
    std::vector<Clock::time_point> waiting;  // turns of its waiting tickets, in order
    std::multimap<Clock::time_point, Record*>::iterator expiry;  // end() while tickets wait
    const std::string* key = nullptr;                            // its key in records_
  };
  using Expiry = std::multimap<Clock::time_point, Record*>;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };

  void forget(Clock::time_point now);
  /// Forgets the record that ends first (expiry_ is not empty).
  void dropFirstExpiry();
  void countWrong(Record& record, Clock::time_point now);
  Record& add(std::string_view key, Clock::time_point now);
  void index(Record& record);
  void unindex(Record& record);
  void leave(Record& record, Clock::time_point turn, bool common);

  const Rate peerRate_;    // one peer's budget
  const Rate commonRate_;  // all peers' budget
  const Clock::duration window_;
  const std::size_t waitingPerPeer_;
  const std::size_t waitingInAll_;
  const std::size_t peerLimit_;

  std::mutex mutex_;  // guards everything below
  // Peers that presented wrong passwords not yet made good by time.
  std::unordered_map<std::string, Record, KeyHash, std::equal_to<>> records_;
  Expiry expiry_;                                 // records without waiting tickets, by wrongTil
  std::multiset<Clock::time_point> waiting_;      // turns of all waiting tickets
  std::multiset<Clock::time_point> commonTurns_;  // turns of the tickets of the common queue
  Clock::time_point commonDue_ = Clock::time_point::min();       // all peers' budget
  Clock::time_point commonLastTurn_ = Clock::time_point::min();  // latest common turn taken
};

}  // namespace quorvel
