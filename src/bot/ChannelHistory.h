#pragma once
// Today's lines of each channel of one bot (at most 10000 a channel), each also written to
// the channel log as a "(CHANNEL HISTORY) " record, and rebuilt from that log the first time
// a channel is needed on a day. Owned by its bot; any thread, under the history's own lock
// (the bot takes its history lock before it, and its log lock after it).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/ConversationHost.h"
#include "json/Value.h"

namespace quorvel {

class ChannelHistory {
 public:
  static constexpr std::size_t maxEntries = 10000;
  static constexpr std::int64_t maxLogTail = 16 * 1024 * 1024;
  static constexpr std::string_view recordPrefix = "(CHANNEL HISTORY) ";
  using Now = std::function<std::chrono::system_clock::time_point()>;

  /// A history that reads the wall clock through `now` (tests pass their own).
  explicit ChannelHistory(
      ConversationHost& bot, Now now = [] { return std::chrono::system_clock::now(); });
  ChannelHistory(const ChannelHistory&) = delete;
  ChannelHistory& operator=(const ChannelHistory&) = delete;

  /// Adds a line said now in the channel and, when the channel log is usable, writes its
  /// history record there.
  void record(std::string_view channel, std::string_view sender, std::string_view body);
  /// {"messages", "historyDate", "historyTruncated"} and "historyError" when the day's
  /// rebuild failed; a deep copy.
  json::Object snapshot(std::string_view channel);

  /// A local date and time to the second.
  struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    auto operator<=>(const LocalTime&) const = default;
    bool sameDate(const LocalTime& o) const {
      return year == o.year && month == o.month && day == o.day;
    }
  };

 private:
  /// One line of the day; the JSON form {"sender", "id", "body", "timestamp"} is made only
  /// when asked for.
  struct Entry {
    std::string sender;
    std::int64_t id = 0;
    std::string body;
    std::int64_t timestamp = 0;
  };
  struct Day {
    LocalTime date;
    std::deque<Entry> entries;
    std::optional<std::string> error;
    bool truncated = false;
    bool logReady = false;
  };
  /// Work that must run after the history lock is released (it takes the bot's log lock).
  struct Deferred {
    std::vector<std::exception_ptr> failures;
    std::optional<std::pair<std::string, std::string>> logLine;
  };

  Day& day(std::string_view channel, Deferred& deferred);
  void rebuild(Day& day, std::string_view channel, Deferred& deferred);
  /// Restores the day from the bytes of the open log from start to end.
  void restore(Day& day, int fd, const std::filesystem::path& file, std::int64_t start,
               std::int64_t end, Deferred& deferred);
  const Entry& append(Day& day, std::string sender, std::string body, std::int64_t time);
  void finish(Deferred& deferred);

  ConversationHost& bot_;
  Now now_;
  std::mutex mutex_;  // guards everything below
  LocalTime startedAt_;
  std::int64_t nextId_ = 0;
  std::map<std::string, Day> days_;
};

}  // namespace quorvel
