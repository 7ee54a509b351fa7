#include "web/SignInThrottle.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

SignInThrottle::Clock::duration per(SignInThrottle::Clock::duration window, std::size_t count) {
  return window / static_cast<long>(std::max<std::size_t>(count, 1));
}

SignInThrottle::Clock::duration freeGuesses(SignInThrottle::Clock::duration window,
                                            std::size_t count) {
  return per(window, count) * static_cast<long>(std::max<std::size_t>(count, 1) - 1);
}

// The earliest time from `from` on that keeps `spacing` from every one of the ordered turns.
template <class Turns>
SignInThrottle::Clock::time_point fit(SignInThrottle::Clock::time_point from,
                                      SignInThrottle::Clock::duration spacing, const Turns& turns) {
  for (const SignInThrottle::Clock::time_point turn : turns)
    if (from > turn - spacing && from < turn + spacing) from = turn + spacing;
  return from;
}

}  // namespace

SignInThrottle::Ticket::Ticket(Ticket&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      record_(std::exchange(other.record_, nullptr)),
      verdict_(std::exchange(other.verdict_, Verdict::Refused)),
      turn_(other.turn_),
      retryAfter_(other.retryAfter_),
      correct_(other.correct_),
      common_(other.common_) {}

SignInThrottle::Ticket& SignInThrottle::Ticket::operator=(Ticket&& other) noexcept {
  if (this == &other) return *this;
  cancel();
  throttle_ = std::exchange(other.throttle_, nullptr);
  record_ = std::exchange(other.record_, nullptr);
  verdict_ = std::exchange(other.verdict_, Verdict::Refused);
  turn_ = other.turn_;
  retryAfter_ = other.retryAfter_;
  correct_ = other.correct_;
  common_ = other.common_;
  return *this;
}

SignInThrottle::Ticket::~Ticket() { cancel(); }

bool SignInThrottle::Ticket::take(Clock::time_point now) {
  if (verdict_ != Verdict::Wait) return verdict_ == Verdict::Now;
  if (now < turn_) return false;
  {
    std::lock_guard lock(throttle_->mutex_);
    Record& record = *record_;
    throttle_->leave(record, turn_, common_);
    record.lastTurn = std::max(record.lastTurn, turn_);
    if (common_) throttle_->commonLastTurn_ = std::max(throttle_->commonLastTurn_, turn_);
    if (!correct_) throttle_->countWrong(record, now);
    throttle_->index(record);
  }
  throttle_ = nullptr;
  record_ = nullptr;
  verdict_ = Verdict::Now;
  return true;
}

void SignInThrottle::Ticket::cancel() noexcept {
  if (verdict_ != Verdict::Wait) return;
  {
    std::lock_guard lock(throttle_->mutex_);
    throttle_->leave(*record_, turn_, common_);
    throttle_->index(*record_);
  }
  throttle_ = nullptr;
  record_ = nullptr;
  verdict_ = Verdict::Refused;
  retryAfter_ = std::chrono::seconds(0);
}

void SignInThrottle::Rate::count(Clock::time_point& due, Clock::time_point now) const {
  // Never more than the whole budget behind: what is not answered is not owed.
  due = std::min(std::max(due, now) + interval, now + tolerance + interval);
}

SignInThrottle::SignInThrottle(const WebTuning& tuning)
    : peerRate_{per(tuning.signInWindow, tuning.signInFailures),
                freeGuesses(tuning.signInWindow, tuning.signInFailures)},
      commonRate_{per(tuning.signInWindow, tuning.signInFailuresInAll),
                  freeGuesses(tuning.signInWindow, tuning.signInFailuresInAll)},
      window_(tuning.signInWindow),
      waitingPerPeer_(tuning.signInWaitingPerPeer),
      waitingInAll_(tuning.signInWaiting),
      peerLimit_(std::max<std::size_t>(tuning.signInPeers, 1)) {}

SignInThrottle::Ticket SignInThrottle::request(std::string_view key, bool correct,
                                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget(now);
  Ticket ticket;
  ticket.turn_ = now;
  ticket.correct_ = correct;
  auto found = records_.find(key);
  Record* record = found == records_.end() ? nullptr : &found->second;
  // The decision to wait looks at the peer's past only, never at this password, so that how
  // soon an answer comes tells nothing about it.
  const bool clean = !record || record->wrongTil <= now;
  const bool overPeer = record && peerRate_.spent(record->due, now);
  const bool overCommon = !clean && commonRate_.spent(commonDue_, now);
  if (!overPeer && !overCommon) {
    ticket.verdict_ = Ticket::Verdict::Now;
    if (!correct) {
      Record& counted = record ? *record : add(key, now);
      countWrong(counted, now);
      index(counted);
    }
    return ticket;
  }

  if (record->waiting.size() >= waitingPerPeer_ || waiting_.size() >= waitingInAll_) {
    // A place frees at the earliest turn ahead, and none is needed once the record ends.
    Clock::time_point free = record->wrongTil;
    if (record->waiting.size() >= waitingPerPeer_) {
      if (!record->waiting.empty()) free = std::min(free, record->waiting.front());
    } else if (!waiting_.empty()) {
      free = std::min(free, *waiting_.begin());
    }
    ticket.verdict_ = Ticket::Verdict::Refused;
    ticket.retryAfter_ =
        std::max(std::chrono::ceil<std::chrono::seconds>(free - now), std::chrono::seconds(1));
    return ticket;
  }

  // The earliest time that keeps a refill interval from every turn of the same queue, given
  // or taken; the gaps that given-back turns leave are filled.
  Clock::time_point turn = now;
  if (overPeer)
    turn =
        std::max({turn, record->due - peerRate_.tolerance, record->lastTurn + peerRate_.interval});
  if (overCommon)
    turn = std::max(
        {turn, commonDue_ - commonRate_.tolerance, commonLastTurn_ + commonRate_.interval});
  for (;;) {
    Clock::time_point next = turn;
    if (overPeer) next = fit(next, peerRate_.interval, record->waiting);
    if (overCommon) next = fit(next, commonRate_.interval, commonTurns_);
    if (next == turn) break;
    turn = next;
  }
  record->waiting.insert(std::upper_bound(record->waiting.begin(), record->waiting.end(), turn),
                         turn);
  waiting_.insert(turn);
  if (overCommon) commonTurns_.insert(turn);
  unindex(*record);
  ticket.verdict_ = Ticket::Verdict::Wait;
  ticket.turn_ = turn;
  ticket.throttle_ = this;
  ticket.record_ = record;
  ticket.common_ = overCommon;
  return ticket;
}

std::size_t SignInThrottle::records() {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::string SignInThrottle::refusal(std::chrono::seconds retryAfter) {
  return "Too many wrong passwords; try again in " + std::to_string(retryAfter.count()) + " s.";
}

void SignInThrottle::forget(Clock::time_point now) {
  while (!expiry_.empty() && expiry_.begin()->first <= now) {
    dropFirstExpiry();
  }
}

void SignInThrottle::dropFirstExpiry() {
  const Record* record = expiry_.begin()->second;
  expiry_.erase(expiry_.begin());
  records_.erase(records_.find(*record->key));
}

void SignInThrottle::countWrong(Record& record, Clock::time_point now) {
  peerRate_.count(record.due, now);
  commonRate_.count(commonDue_, now);
  record.wrongTil = now + window_;
}

SignInThrottle::Record& SignInThrottle::add(std::string_view key, Clock::time_point now) {
  // Past the limit, the record nearest its end goes: it holds the least of the budget spent.
  if (records_.size() >= peerLimit_ && !expiry_.empty()) {
    dropFirstExpiry();
  }
  auto [it, added] = records_.emplace(
      std::string(key), Record{now, now, Clock::time_point::min(), {}, expiry_.end()});
  it->second.key = &it->first;
  return it->second;
}

void SignInThrottle::index(Record& record) {
  if (!record.waiting.empty()) return;
  unindex(record);
  record.expiry = expiry_.emplace_hint(expiry_.end(), record.wrongTil, &record);
}

void SignInThrottle::unindex(Record& record) {
  if (record.expiry == expiry_.end()) return;
  expiry_.erase(record.expiry);
  record.expiry = expiry_.end();
}

void SignInThrottle::leave(Record& record, Clock::time_point turn, bool common) {
  record.waiting.erase(std::find(record.waiting.begin(), record.waiting.end(), turn));
  waiting_.erase(waiting_.find(turn));
  if (common) commonTurns_.erase(commonTurns_.find(turn));
}

}  // namespace quorvel
