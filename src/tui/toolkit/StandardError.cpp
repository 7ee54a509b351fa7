/*
 * Routes text for standard error according to a count of drawn interfaces. At zero it is written
 * at once; above zero it goes to the diversion or into a held string, which interfaceEnded()
 * writes when the count returns to zero. Each interfaceStarted() therefore needs a matching
 * interfaceEnded().
 */
#include "tui/toolkit/StandardError.h"

#include <unistd.h>

#include <mutex>

namespace quorvel::tui {
namespace {

struct State {
  std::mutex mutex;  // guards every field
  StandardError::Diversion diversion;
  std::string held;
  int drawn = 0;
};

State& state() {
  static State s;
  return s;
}

void writeNow(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // Gives up on an error or when nothing was accepted, dropping the rest rather than looping for
    // ever.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void StandardError::setDiversion(Diversion diversion) {
  std::lock_guard lock(state().mutex);
  state().diversion = std::move(diversion);
}

void StandardError::write(std::string_view text) {
  Diversion diversion;
  {
    std::lock_guard lock(state().mutex);
    if (state().drawn == 0) {
      writeNow(text);
      return;
    }
    if (!state().diversion) {
      state().held.append(text);
      return;
    }
    // Copied so that it runs without the lock; a diversion that calls back into this class would
    // otherwise deadlock.
    diversion = state().diversion;
  }
  try {
    diversion(std::string(text));
  } catch (...) {
    // Text that the diversion failed to take is held instead of lost.
    std::lock_guard lock(state().mutex);
    state().held.append(text);
  }
}

void StandardError::writeAfterRestore(std::string_view text) {
  std::lock_guard lock(state().mutex);
  if (state().drawn == 0) {
    writeNow(text);
  } else {
    // Skips the diversion even when one is set.
    state().held.append(text);
  }
}

bool StandardError::interfaceDrawn() {
  std::lock_guard lock(state().mutex);
  return state().drawn > 0;
}

void StandardError::interfaceStarted() {
  std::lock_guard lock(state().mutex);
  ++state().drawn;
}

void StandardError::interfaceEnded() {
  std::lock_guard lock(state().mutex);
  // Surplus calls are ignored, so the count never goes negative. After two starts, only the second
  // end writes the held text.
  if (state().drawn > 0 && --state().drawn == 0) {
    writeNow(state().held);
    state().held.clear();
  }
}

}  // namespace quorvel::tui
