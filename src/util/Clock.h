#pragma once
// Wall-clock formatting in local time and a monotonic clock for delays. Any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;
  /// "HH:mm:ss yyyy-MM-dd" in the process's time zone, for the given moment.
  static std::string logTimestamp(std::chrono::system_clock::time_point when);
  static std::string logTimestamp() { return logTimestamp(std::chrono::system_clock::now()); }
  /// Local date as "yyyy-MM-dd".
  static std::string localDate(std::chrono::system_clock::time_point when);
  /// Milliseconds since the epoch on the wall clock.
  static std::int64_t wallMillis();
  /// Milliseconds on the monotonic clock (arbitrary origin).
  static std::int64_t monotonicMillis();
  /// Seconds times 1000, saturated at the int64 range.
  static std::int64_t secondsToMillis(std::int64_t seconds) noexcept;
};

}  // namespace quorvel
