#include "bot/ChannelHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "json/Parser.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;
using LocalTime = ChannelHistory::LocalTime;

namespace {

LocalTime localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t epochMillis(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

std::string dateText(const LocalTime& t) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year % 10000, t.month, t.day);
  return buffer;
}

/// A log line "[HH:mm:ss yyyy-MM-dd] rest": the time text and the rest, or nothing.
struct LogLine {
  std::string_view time;
  std::string_view rest;
};

std::optional<LogLine> matchLogLine(std::string_view line) {
  // Positions of the digits in "[HH:mm:ss yyyy-MM-dd] ".
  static constexpr std::string_view shape = "[00:00:00 0000-00-00] ";
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) return std::nullopt;
  }
  return LogLine{line.substr(1, 19), line.substr(shape.size())};
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

/// Reads "HH:mm:ss yyyy-MM-dd"; a day past the month's end reads as its last day.
std::optional<LocalTime> readTime(std::string_view text) {
  LocalTime t{number(text.substr(9, 4)), number(text.substr(14, 2)), number(text.substr(17, 2)),
              number(text.substr(0, 2)), number(text.substr(3, 2)),  number(text.substr(6, 2))};
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > 31)
    return std::nullopt;
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = lengths[t.month - 1] + (t.month == 2 && isLeap(t.year) ? 1 : 0);
  if (t.day > last) t.day = last;
  return t;
}

/// The text up to (not including) the first line feed of a partial first line is dropped.
std::string readLogTail(const fs::path& file, bool& truncated) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw IoError(file.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IoError(file.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw IoError("Channel log is not a regular file");
  off_t start = 0;
  if (st.st_size > ChannelHistory::maxLogTail) {
    start = st.st_size - ChannelHistory::maxLogTail;
    truncated = true;
    if (::lseek(fd, start, SEEK_SET) < 0)
      throw IoError(file.string() + ": " + std::strerror(errno));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size - start));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(file.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (start > 0) {
    std::size_t lf = bytes.find('\n');
    bytes.erase(0, lf == std::string::npos ? bytes.size() : lf + 1);
  }
  return Text::sanitizeUtf8(bytes);
}

}  // namespace

ChannelHistory::ChannelHistory(ConversationHost& bot, Now now)
    : bot_(bot), now_(std::move(now)), startedAt_(localTime(now_())) {}

void ChannelHistory::finish(Deferred& deferred) {
  for (const auto& failure : deferred.failures) bot_.log(std::nullopt, failure);
  if (deferred.logLine) bot_.logAppend(deferred.logLine->first, deferred.logLine->second);
}

void ChannelHistory::record(std::string_view channel, std::string_view sender,
                            std::string_view body) {
  Deferred deferred;
  {
    std::lock_guard lock(mutex_);
    Day& d = day(channel, deferred);
    const json::Object& entry = append(
        d, std::string(sender), std::string(body),
        std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count());
    if (d.logReady)
      deferred.logLine.emplace(std::string(channel) + ".log",
                               std::string(recordPrefix) + json::Value(entry).dump());
  }
  finish(deferred);
}

json::Object ChannelHistory::snapshot(std::string_view channel) {
  Deferred deferred;
  json::Object out;
  {
    std::lock_guard lock(mutex_);
    Day& d = day(channel, deferred);
    out.set("messages", json::Array(d.entries.begin(), d.entries.end()));
    out.set("historyDate", dateText(d.date));
    out.set("historyTruncated", d.truncated);
    if (d.error) out.set("historyError", *d.error);
  }
  finish(deferred);
  return out;
}

ChannelHistory::Day& ChannelHistory::day(std::string_view channel, Deferred& deferred) {
  std::string key = Text::toLower(channel);
  LocalTime today = localTime(now_());
  auto it = days_.find(key);
  if (it != days_.end() && it->second.date.sameDate(today)) return it->second;
  Day& d = days_[key];
  d = Day{};
  d.date = today;
  try {
    rebuild(d, channel, deferred);
  } catch (const std::exception& e) {
    std::exception_ptr failure = std::current_exception();
    d.error = "Unable to restore channel history: " + ErrorText::message(failure);
    deferred.failures.push_back(failure);
  }
  return d;
}

void ChannelHistory::rebuild(Day& d, std::string_view channel, Deferred& deferred) {
  fs::path folder;
  try {
    folder = fs::canonical(bot_.getLogFolder());
  } catch (const fs::filesystem_error& e) {
    throw IoError(e.path1().string() + ": " + e.code().message());
  }
  fs::path file = (folder / (std::string(channel) + ".log")).lexically_normal();
  std::error_code ec;
  fs::file_status status = fs::symlink_status(file, ec);
  if (file.parent_path() != folder || fs::is_symlink(status))
    throw IoError("Unsafe channel log path");
  if (!fs::exists(status)) {
    d.logReady = true;
    return;
  }
  if (!fs::is_regular_file(status)) throw IoError("Channel log is not a regular file");
  d.logReady = true;
  std::string text = readLogTail(file, d.truncated);
  restore(d, text, deferred);
}

const json::Object& ChannelHistory::append(Day& d, std::string sender, std::string body,
                                           std::int64_t time) {
  json::Object entry{{"sender", std::move(sender)},
                     {"id", ++nextId_},
                     {"body", std::move(body)},
                     {"timestamp", time}};
  d.entries.push_back(std::move(entry));
  if (d.entries.size() > maxEntries) {
    d.entries.pop_front();
    d.truncated = true;
  }
  return d.entries.back();
}

void ChannelHistory::restore(Day& d, std::string_view text, Deferred& deferred) {
  // The previous entry is kept as an index: append may drop the oldest entry.
  std::optional<std::size_t> previous;
  bool recordsSeen = false;
  auto append = [&](std::string sender, std::string body, std::int64_t time) {
    this->append(d, std::move(sender), std::move(body), time);
    previous = d.entries.size() - 1;
  };
  auto skip = [&](const std::string& why) {
    deferred.failures.push_back(std::make_exception_ptr(IoError(why)));
    previous.reset();
  };

  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos && pos == text.size()) break;  // no empty last line
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::optional<LogLine> match = matchLogLine(line);
    if (!match) {
      if (!recordsSeen && previous) {
        json::Object& entry = d.entries[*previous];
        entry.set("body", entry.at("body").asString() + "\n" + std::string(line));
      }
      continue;
    }
    std::optional<LocalTime> time = readTime(match->time);
    if (!time) {
      skip("Unreadable time in channel log line: " + std::string(match->time));
      continue;
    }
    if (!time->sameDate(d.date)) {
      previous.reset();
      continue;
    }
    std::string_view rest = match->rest;
    if (Text::startsWith(rest, recordPrefix)) {
      recordsSeen = true;
      try {
        json::Object record = json::Parser::parseObject(rest.substr(recordPrefix.size()));
        const json::Value* sender = record.find("sender");
        const json::Value* body = record.find("body");
        const json::Value* stamp = record.find("timestamp");
        if (!sender || !sender->isString() || !body || !body->isString() || !stamp ||
            !stamp->isNumber())
          throw JsonError("channel history record lacks sender, body or timestamp");
        append(sender->asString(), body->asString(), stamp->asNumber().toInt64Exact());
      } catch (const std::exception& e) {
        skip(std::string("Skipped corrupt channel history record: ") + e.what());
      }
      continue;
    }
    if (recordsSeen || *time >= startedAt_ || Text::startsWith(rest, "(OQ") ||
        Text::startsWith(rest, "(BOT)")) {
      previous.reset();
      continue;
    }
    if (Text::startsWith(rest, "(")) {
      std::size_t close = rest.find(") ");
      if (close == std::string_view::npos) {
        previous.reset();
        continue;
      }
      rest.remove_prefix(close + 2);
    }
    std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos || colon == 0 ||
        Text::containsWhitespace(rest.substr(0, colon))) {
      previous.reset();
      continue;
    }
    append(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2)),
           epochMillis(*time));
  }
}

}  // namespace quorvel
