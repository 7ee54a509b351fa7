/*
 * A thread-local pointer records which sequence's task the thread is running; Scope sets it and
 * restores the former value, so scopes nest. Checks compare that identity with an owner claimed by
 * the first caller.
 */
#include "util/SequenceChecker.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {
namespace {

thread_local const void* runningSequence = nullptr;
// Only the address matters: each live thread has its own copy.
thread_local const char threadIdentity = 0;

}  // namespace

const void* SequenceChecker::current() noexcept {
  return runningSequence ? runningSequence : &threadIdentity;
}

SequenceChecker::Scope::Scope(const void* sequence) noexcept : previous_(runningSequence) {
  runningSequence = sequence;
}

SequenceChecker::Scope::~Scope() { runningSequence = previous_; }

bool SequenceChecker::onBoundSequence() const noexcept {
  const void* self = current();
  const void* expected = nullptr;
  // On failure the exchange loads the present owner into `expected`, so later calls from the bound
  // sequence still pass.
  if (owner_.compare_exchange_strong(expected, self)) return true;
  return expected == self;
}

void SequenceChecker::check(const char* where) const noexcept {
  if (onBoundSequence()) return;
  std::fprintf(stderr, "%s: called off the sequence this part is used on\n", where);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel
