/*
 * Turns clock readings into local-time text or millisecond counts, and converts seconds without
 * overflow. Both formatters share one conversion to local calendar fields.
 */
#include "util/Clock.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

namespace quorvel {
namespace {

std::tm localParts(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::localtime_r(&t, &parts);
  return parts;
}

}  // namespace

std::string Clock::logTimestamp(std::chrono::system_clock::time_point when) {
  std::tm p = localParts(when);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets: 124 and 0 print as 2024 and 01.
  return fmt::format("{:02}:{:02}:{:02} {:04}-{:02}-{:02}", p.tm_hour, p.tm_min, p.tm_sec,
                     p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
}

std::string Clock::localDate(std::chrono::system_clock::time_point when) {
  std::tm p = localParts(when);
  return fmt::format("{:04}-{:02}-{:02}", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
}

std::int64_t Clock::wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Clock::monotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t Clock::secondsToMillis(std::int64_t seconds) noexcept {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Tested by division before multiplying, because signed overflow is undefined. max / 1000 is
  // 9223372036854775: that many seconds still multiplies exactly, one more returns max.
  if (seconds > max / 1000) return max;
  if (seconds < min / 1000) return min;
  return seconds * 1000;
}

}  // namespace quorvel
