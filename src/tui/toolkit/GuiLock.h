#pragma once
// A re-entrant lock whose holder can give it up entirely while it waits and take it back at
// the same depth, as the window system needs when a thread holding it waits for a window.
// Owned by the window system; any thread.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel::tui {

class GuiLock {
 public:
  void lock();
  bool try_lock();
  void unlock();
  bool heldByCurrentThread() const;
  /// Releases every level held by this thread; returns the count for reacquire().
  int releaseAll();
  void reacquire(int depth);

 private:
  mutable std::mutex mutex_;  // guards owner_ and depth_
  std::condition_variable freed_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace quorvel::tui
