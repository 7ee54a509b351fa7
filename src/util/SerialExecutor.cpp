#include "util/SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "util/SequenceChecker.h"
#include "util/TaskPool.h"
#include "util/WorkPools.h"

namespace quorvel {

namespace {
using Clock = std::chrono::steady_clock;
/// Tasks one pool job runs before it gives its thread to other sequences.
constexpr int kBatch = 16;
}  // namespace

struct SerialExecutor::State : std::enable_shared_from_this<SerialExecutor::State> {
  using Due = std::pair<Clock::time_point, std::uint64_t>;

  State(Threads::FailureHandler handler, TaskPool& pool)
      : onFailure(std::move(handler)), pool(pool) {}

  /// Posts a run of the sequence, or arms a timer for its earliest task, when one is
  /// needed. Called with the lock held, as the last thing its caller does under it.
  void kick(std::unique_lock<std::mutex>& lock);
  /// The pool job: runs what is due, one task at a time.
  void drain();
  /// Runs a task with the sequence marked as running on this thread (lock not held).
  void runTask(Task& task);
  /// Tasks taken out of a stopped sequence, to be destroyed outside the lock: a task may
  /// own anything, this sequence's owner too.
  struct Dropped {
    std::map<Due, Task> queue;
    std::deque<Task> resumed;
  };
  /// Stops the sequence and takes its tasks out (lock held).
  Dropped stopAndTake();
  /// The pool refused a job (it has stopped): stops the sequence and drops its tasks, with
  /// the lock released meanwhile; every caller of kick ends right after it.
  void refused(std::unique_lock<std::mutex>& lock);
  /// The pool dropped a job of this sequence unrun (it stopped): the sequence stops and drops
  /// its tasks, which may hold its owner (lock not held).
  void abandon();

  const Threads::FailureHandler onFailure;
  TaskPool& pool;
  std::mutex mutex;              // guards everything below
  std::condition_variable idle;  // running became false
  std::map<Due, Task> queue;
  std::deque<Task> resumed;  // ends of held tasks, run before the queue
  std::uint64_t sequence = 0;
  int holds = 0;
  bool running = false;
  std::thread::id runner;
  bool posted = false;                                 // a drain job is queued on the pool
  Clock::time_point armed = Clock::time_point::max();  // earliest timer armed on the pool
  bool stopped = false;
};

namespace {
/// Owned by a pool job of a sequence. A job the pool drops unrun makes the sequence drop its
/// tasks: a task that holds the sequence's owner (an IRC client keeps itself alive through
/// its queued events) would otherwise hold it for ever in a cycle.
struct Ticket {
  explicit Ticket(std::weak_ptr<SerialExecutor::State> s) : state(std::move(s)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket();
  std::weak_ptr<SerialExecutor::State> state;
  bool ran = false;
};
}  // namespace

void SerialExecutor::State::kick(std::unique_lock<std::mutex>& lock) {
  if (stopped || running || posted) return;
  Clock::time_point due;
  if (!resumed.empty()) {
    due = Clock::time_point::min();
  } else if (holds == 0 && !queue.empty()) {
    due = queue.begin()->first.first;
  } else {
    return;
  }
  // A refused job must not abandon the sequence from here (the lock is held): the ticket
  // is marked as used before the last reference to it goes.
  if (due <= Clock::now()) {
    auto ticket = std::make_shared<Ticket>(weak_from_this());
    posted = true;
    if (!pool.post([ticket] {
          ticket->ran = true;
          if (auto self = ticket->state.lock()) self->drain();
        })) {
      posted = false;
      ticket->ran = true;
      refused(lock);
    }
    return;
  }
  if (due >= armed) return;  // a timer at or before it will look again
  armed = due;
  auto ticket = std::make_shared<Ticket>(weak_from_this());
  if (!pool.postAt(due, [ticket, due] {
        ticket->ran = true;
        auto self = ticket->state.lock();
        if (!self) return;
        std::unique_lock lock(self->mutex);
        if (self->armed == due) self->armed = Clock::time_point::max();
        self->kick(lock);
      })) {
    ticket->ran = true;
    refused(lock);
  }
}

SerialExecutor::State::Dropped SerialExecutor::State::stopAndTake() {
  stopped = true;
  Dropped dropped;
  dropped.queue.swap(queue);
  dropped.resumed.swap(resumed);
  return dropped;
}

void SerialExecutor::State::refused(std::unique_lock<std::mutex>& lock) {
  // The pool has stopped: nothing of this sequence can run any more.
  Dropped dropped = stopAndTake();
  lock.unlock();
  dropped = {};
  lock.lock();
}

Ticket::~Ticket() {
  if (ran) return;
  if (auto self = state.lock()) self->abandon();
}

void SerialExecutor::State::abandon() {
  Dropped dropped;
  std::lock_guard lock(mutex);
  posted = false;
  dropped = stopAndTake();
}

void SerialExecutor::State::runTask(Task& task) {
  SequenceChecker::Scope scope(this);
  Threads::guard(task, onFailure);
  task = nullptr;  // destroyed before the sequence counts as idle: it may own anything
}

void SerialExecutor::State::drain() {
  std::unique_lock lock(mutex);
  posted = false;
  for (int done = 0; !stopped && !running; ++done) {
    Task task;
    if (!resumed.empty()) {
      task = std::move(resumed.front());
      resumed.pop_front();
    } else if (holds == 0 && !queue.empty() && queue.begin()->first.first <= Clock::now()) {
      task = std::move(queue.begin()->second);
      queue.erase(queue.begin());
    } else {
      break;
    }
    if (done == kBatch) {
      // Give the thread to other sequences; this one goes on from a fresh job.
      resumed.push_front(std::move(task));
      break;
    }
    running = true;
    runner = std::this_thread::get_id();
    lock.unlock();
    runTask(task);
    lock.lock();
    running = false;
    runner = {};
    idle.notify_all();
  }
  kick(lock);
}

SerialExecutor::SerialExecutor(std::string name, Threads::FailureHandler onFailure, TaskPool* pool)
    : name_(std::move(name)),
      state_(std::make_shared<State>(std::move(onFailure),
                                     pool ? *pool : WorkPools::shared().serving())) {}

SerialExecutor::~SerialExecutor() { shutdown(); }

bool SerialExecutor::post(Task task) {
  return schedule(std::chrono::milliseconds(0), std::move(task));
}

bool SerialExecutor::schedule(std::chrono::milliseconds delay, Task task) {
  auto now = Clock::now();
  // Clamp so that very large stored delays cannot overflow the time point.
  auto maxDelay =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now) -
      std::chrono::milliseconds(1);
  if (delay > maxDelay) delay = maxDelay;
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  // Once the task is queued it may run and destroy this executor: only the state is used.
  const std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (state->stopped) return false;
  state->queue.emplace(State::Due{now + delay, state->sequence++}, std::move(task));
  state->kick(lock);
  return true;
}

void SerialExecutor::shutdown() {
  State::Dropped dropped;  // destroyed after the lock is released
  {
    std::unique_lock lock(state_->mutex);
    dropped = state_->stopAndTake();
    const auto self = std::this_thread::get_id();
    state_->idle.wait(lock, [&] { return !state_->running || state_->runner == self; });
  }
}

std::size_t SerialExecutor::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

SerialExecutor::Hold SerialExecutor::hold() {
#ifdef QUORVEL_SEQUENCE_CHECKS
  // Only what runs on this sequence (a task, or the end of a held one) may hold it.
  SequenceChecker running;
  {
    SequenceChecker::Scope bound(state_.get());
    (void)running.onBoundSequence();
  }
  QUORVEL_CHECK_SEQUENCE(running);
#endif
  std::lock_guard lock(state_->mutex);
  ++state_->holds;
  return Hold(state_);
}

SerialExecutor::Hold& SerialExecutor::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void SerialExecutor::Hold::release() noexcept {
  std::shared_ptr<State> state = std::move(state_);
  if (!state) return;
  try {
    std::unique_lock lock(state->mutex);
    --state->holds;
    state->kick(lock);
  } catch (...) {
    // Only the pool's queue can fail to grow; the sequence then stays where it is.
  }
}

void SerialExecutor::Hold::finish(Task rest) {
  std::shared_ptr<State> state = std::move(state_);
  if (!state) return;
  std::unique_lock lock(state->mutex);
  const auto self = std::this_thread::get_id();
  if (state->stopped) {
    --state->holds;
    lock.unlock();
    return;
  }
  if (state->running && state->runner == self) {
    // Finished from inside the held task itself: its end is the task's own.
    lock.unlock();
    state->runTask(rest);
    lock.lock();
    --state->holds;
    return;  // the task's end goes on with the sequence
  }
  if (state->running) {
    // The held task has not returned yet: its end runs right after it.
    state->resumed.push_back([state, rest = std::move(rest)]() mutable {
      Threads::guard(rest, state->onFailure);
      rest = nullptr;
      std::lock_guard lock(state->mutex);
      --state->holds;
    });
    return;
  }
  state->running = true;
  state->runner = self;
  lock.unlock();
  state->runTask(rest);
  lock.lock();
  state->running = false;
  state->runner = {};
  --state->holds;
  state->idle.notify_all();
  state->kick(lock);
}

}  // namespace quorvel
