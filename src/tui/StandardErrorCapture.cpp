/*
 * Swaps descriptor 2 for the log with dup2 and keeps a duplicate of the old one, whose presence
 * marks the capture as active.
 */
#include "tui/StandardErrorCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quorvel {

StandardErrorCapture::StandardErrorCapture(const std::filesystem::path& logFile) {
  int log = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return;
  std::fflush(stderr);
  // Asking for 3 or above keeps the copy off the standard descriptors' numbers.
  int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0 && ::dup2(log, STDERR_FILENO) >= 0) {
    saved_ = saved;
  } else if (saved >= 0) {
    ::close(saved);
  }
  ::close(log);
}

StandardErrorCapture::~StandardErrorCapture() { release(); }

void StandardErrorCapture::release() noexcept {
  std::lock_guard lock(mutex_);
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace quorvel
