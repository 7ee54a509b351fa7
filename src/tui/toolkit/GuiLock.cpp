/*
 * Builds a re-entrant lock from an owner and a depth, both guarded by a short-lived inner mutex;
 * waiters sleep until the depth is 0.
 */
#include "tui/toolkit/GuiLock.h"

namespace quorvel::tui {

void GuiLock::lock() { reacquire(1); }

bool GuiLock::try_lock() {
  std::lock_guard guard(mutex_);
  auto me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ != me) return false;
  owner_ = me;
  ++depth_;
  return true;
}

void GuiLock::unlock() {
  std::lock_guard guard(mutex_);
  if (depth_ > 0 && --depth_ == 0) {
    owner_ = {};
    freed_.notify_one();
  }
}

bool GuiLock::heldByCurrentThread() const {
  std::lock_guard guard(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

// Returns 0 for a thread that holds nothing, and reacquire(0) does nothing, so the pair can be
// used without checking first.
int GuiLock::releaseAll() {
  std::lock_guard guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  int depth = depth_;
  depth_ = 0;
  owner_ = {};
  freed_.notify_one();
  return depth;
}

void GuiLock::reacquire(int depth) {
  if (depth <= 0) return;
  std::unique_lock guard(mutex_);
  auto me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == me) {
    depth_ += depth;
    return;
  }
  // The wait gives up the inner mutex, so the holder can still get in to unlock; the predicate
  // also covers spurious wake-ups.
  freed_.wait(guard, [&] { return depth_ == 0; });
  owner_ = me;
  depth_ = depth;
}

}  // namespace quorvel::tui
