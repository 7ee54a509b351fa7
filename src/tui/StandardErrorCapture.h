#pragma once
// Points the process's standard error (file descriptor 2) at the process "exceptions.log"
// while the terminal interface is drawn, so that a line any library writes there never
// lands on the screen; release() points it back. Owned by the terminal shell; any thread.

#include <filesystem>
#include <mutex>

namespace quorvel {

class StandardErrorCapture {
 public:
  /// Captures at once; nothing happens when the log cannot be opened.
  explicit StandardErrorCapture(const std::filesystem::path& logFile);
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  /// Puts the original standard error back; idempotent.
  void release() noexcept;

 private:
  std::mutex mutex_;  // guards saved_
  int saved_ = -1;    // the original descriptor 2 while captured
};

}  // namespace quorvel
