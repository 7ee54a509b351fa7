#pragma once
// Checks in debug and test builds that a part meant for one sequence is only used on it.
// The checker binds to the sequence (or, outside any sequence, the thread) of its first
// check; a later check from elsewhere prints where and aborts, so a wrong-thread call fails
// a test instead of racing. Without QUORVEL_SEQUENCE_CHECKS, QUORVEL_CHECK_SEQUENCE is empty.
// Held by the part it guards; any thread.

#include <atomic>

namespace quorvel {

class SequenceChecker {
 public:
  /// Whether the caller runs on the bound sequence (binding it on the first call).
  bool onBoundSequence() const noexcept;
  /// Aborts with `where` when the caller is not on the bound sequence.
  void check(const char* where) const noexcept;
  /// Forgets the binding; the next check binds again (a part handed to another sequence).
  void detach() noexcept { owner_.store(nullptr); }

  /// The identity of what runs the caller: its sequence, else its thread.
  static const void* current() noexcept;

  /// Marks the calling thread as running a sequence's task for as long as it lives.
  class Scope {
   public:
    explicit Scope(const void* sequence) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const void* previous_;
  };

 private:
  mutable std::atomic<const void*> owner_{nullptr};
};

}  // namespace quorvel

#ifdef QUORVEL_SEQUENCE_CHECKS
#define QUORVEL_CHECK_SEQUENCE(checker) \
  (checker).check(__FILE__ ":" QUORVEL_SEQUENCE_LINE(__LINE__))
#define QUORVEL_SEQUENCE_LINE(n) QUORVEL_SEQUENCE_TEXT(n)
#define QUORVEL_SEQUENCE_TEXT(n) #n
#else
#define QUORVEL_CHECK_SEQUENCE(checker) ((void)0)
#endif
