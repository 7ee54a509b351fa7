#pragma once
// A reference to an object that may go away first: every use runs while the reference is
// held, and sever() ends all later uses and waits until the uses in flight are done, so the
// target may be destroyed as soon as it returns. Owned by the referring object; any thread.
// sever() must not be called from inside a use.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorvel {

template <typename T>
class GuardedRef {
 public:
  explicit GuardedRef(T& target) : target_(&target) {}
  GuardedRef(const GuardedRef&) = delete;
  GuardedRef& operator=(const GuardedRef&) = delete;

  /// Calls fn with the target and returns true, or returns false once severed.
  template <typename F>
  bool use(F&& fn) {
    T* target;
    {
      std::lock_guard lock(mutex_);
      if (!target_) return false;
      target = target_;
      ++users_;
    }
    struct Release {
      GuardedRef& ref;
      ~Release() {
        std::lock_guard lock(ref.mutex_);
        if (--ref.users_ == 0) ref.idle_.notify_all();
      }
    } release{*this};
    fn(*target);
    return true;
  }

  /// Ends every later use and waits for the uses in flight.
  void sever() {
    std::unique_lock lock(mutex_);
    target_ = nullptr;
    idle_.wait(lock, [&] { return users_ == 0; });
  }

  bool severed() const {
    std::lock_guard lock(mutex_);
    return target_ == nullptr;
  }

 private:
  mutable std::mutex mutex_;  // guards target_ and users_
  std::condition_variable idle_;
  T* target_;
  std::size_t users_ = 0;
};

}  // namespace quorvel
