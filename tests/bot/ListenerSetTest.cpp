// The listener set's delivery: one notifier sequence, events in firing order, a failing
// listener ending only its own event, and no work at all while nobody listens.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeBotHost.h"
#include "bot/ListenerSet.h"
#include "bot/Quorvel.h"
#include "util/SequenceChecker.h"

using namespace quorvel;

namespace {

/// Notes which events reach it, on which thread and sequence; the events call `note` directly.
class Notes final : public QuorvelListener {
 public:
  explicit Notes(std::string name) : name_(std::move(name)) {}
  // Records the text, thread and sequence under one lock and only then throws, so a listener that
  // fails on an event still lists it. The three lists therefore grow together, entry for entry.
  void note(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(text);
      threads_.push_back(std::this_thread::get_id());
      sequences_.push_back(SequenceChecker::current());
    }
    changed_.notify_all();
    if (text == "fail " + name_) throw std::runtime_error("listener failed");
  }

  // Returns a copy of what has arrived once there are n events or five seconds have passed. A
  // timeout is not reported here: the list comes back short and the caller's comparison fails.
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<const void*> sequences() {
    std::lock_guard lock(mutex_);
    return sequences_;
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<std::thread::id> threads_;
  std::vector<const void*> sequences_;
};

// Captures the text by value, because the event may run on another thread after the caller's
// string is gone. The cast is unchecked, so such an event may be fired only at a set that holds
// nothing but Notes.
ListenerSet::Event message(const std::string& text) {
  return [text](QuorvelListener& l) { static_cast<Notes&>(l).note(text); };
}

}  // namespace

TEST(ListenerSet, OneNotifierSequenceDeliversInFiringOrder) {
  ListenerSet set;
  set.fire("Quorvel Notify", message("before anyone listens"));
  auto first = std::make_shared<Notes>("first"), second = std::make_shared<Notes>("second");
  set.add(first);
  set.add(second);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // Event 50 reads "fail first", which matches the name of `first` alone; `second` would throw
    // only on "fail second".
    std::string text = i == 50 ? "fail first" : "event " + std::to_string(i);
    set.fire("Quorvel Notify", message(text));
    expected.push_back(text);
  }
  set.fire("Quorvel Notify", message("last"));
  expected.push_back("last");
  // 201 events are expected: 200 from the loop and "last". The one fired before anyone listened
  // would show up as an extra first entry. Waiting here also fills the thread and sequence lists
  // read below.
  EXPECT_EQ(first->waitFor(expected.size()), expected);
  // The failure of the first listener on event 50 kept that one event from the second.
  std::vector<std::string> withoutFailed = expected;
  withoutFailed.erase(withoutFailed.begin() + 50);
  EXPECT_EQ(second->waitFor(withoutFailed.size()), withoutFailed);

  for (auto id : first->threads()) EXPECT_NE(id, std::this_thread::get_id());
  auto sequences = first->sequences();
  // Sequences are compared with each other, threads only with the test's own: one sequence is
  // required, not one thread.
  for (auto id : sequences) EXPECT_EQ(id, sequences.front());
}

namespace {

/// Wants only the channel messages of the bot "alpha"; or fails to answer.
class ChannelOfAlpha final : public QuorvelListener {
 public:
  explicit ChannelOfAlpha(bool failing = false) : failing_(failing) {}
  // The failure comes first, so a failing listener throws even for the event it would otherwise
  // accept.
  bool wants(const Quorvel& bot, Kind kind) const override {
    if (failing_) throw std::runtime_error("cannot tell");
    return kind == Kind::ChannelMessage && bot.id() == "alpha";
  }

 private:
  bool failing_;
};

}  // namespace

TEST(ListenerSet, SaysWhetherAnyListenerWantsAKindOfEvent) {
  using Kind = QuorvelListener::Kind;
  FakeBotHost host;
  auto settings = std::make_shared<json::SharedObject>(json::Object{{"enabled", false}});
  auto alpha = std::make_shared<Quorvel>("alpha", settings, host);
  auto beta = std::make_shared<Quorvel>("beta", settings, host);

  ListenerSet set;
  EXPECT_FALSE(set.wants(*alpha, Kind::BotStats)) << "nobody listens";
  auto picky = std::make_shared<ChannelOfAlpha>();
  set.add(picky);
  EXPECT_TRUE(set.wants(*alpha, Kind::ChannelMessage));
  EXPECT_FALSE(set.wants(*alpha, Kind::BotStats));
  EXPECT_FALSE(set.wants(*beta, Kind::ChannelMessage));
  auto failing = std::make_shared<ChannelOfAlpha>(true);
  set.add(failing);
  // `picky` refuses this event, so the yes can come only from the listener that throws.
  EXPECT_TRUE(set.wants(*beta, Kind::BotStats)) << "a listener that cannot tell gets it";
  // Must go before `plain` is added, or its yes would hide the answer of `plain`.
  set.remove(failing);
  auto plain = std::make_shared<Notes>("plain");  // says yes to everything
  set.add(plain);
  EXPECT_TRUE(set.wants(*beta, Kind::PreambleChange));
  set.remove(plain);
  set.remove(picky);
  // `picky` would accept exactly this, so the no shows that its removal took effect.
  EXPECT_FALSE(set.wants(*alpha, Kind::ChannelMessage));
  releaseBot(alpha);
  releaseBot(beta);
}
