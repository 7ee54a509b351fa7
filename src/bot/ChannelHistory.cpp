#include "bot/ChannelHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "bot/HistoryRecordReader.h"
#include "json/Parser.h"
#include "json/Writer.h"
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

/// The lines of a file, last first, read backwards in chunks from its size when opened down
/// to `start`: what follows the last line feed is the last line (a line feed at the very
/// end ends a line, it starts none), and when reading does not start at the beginning the
/// part before the first line feed is no line. A line is a view valid until the next call.
class ReverseLines {
 public:
  static constexpr std::size_t chunk = 1 << 20;

  ReverseLines(int fd, const fs::path& file, off_t start, off_t end)
      : fd_(fd), file_(file), start_(start), dropFirst_(start > 0), bufferStart_(end), cut_(end) {
    if (end > start && byteBefore(end) == '\n') cut_ = end - 1;
    bufferStart_ = cut_;
  }

  /// Where the line previous() gave last starts in the file.
  off_t lineStart() const { return lineStart_; }

  bool previous(std::string_view& line) {
    for (;;) {
      if (done_) return false;
      const char* base = buffer_.get();
      const std::size_t upTo = static_cast<std::size_t>(cut_ - bufferStart_);
      if (const void* lf = upTo ? ::memrchr(base, '\n', upTo) : nullptr) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        line = std::string_view(base + at + 1, upTo - at - 1);
        cut_ = bufferStart_ + static_cast<off_t>(at);
        lineStart_ = cut_ + 1;
        return true;
      }
      if (bufferStart_ == start_) {  // the first line of what is read
        done_ = true;
        if (dropFirst_) return false;
        line = std::string_view(base, upTo);
        lineStart_ = bufferStart_;
        return true;
      }
      readBefore(upTo);
    }
  }

 private:
  char byteBefore(off_t end) {
    char c = 0;
    readFully(&c, 1, end - 1);
    return c;
  }
  /// Reads the chunk before the buffer and keeps the first `keep` bytes of the buffer after it.
  void readBefore(std::size_t keep) {
    const off_t from = std::max(start_, bufferStart_ - static_cast<off_t>(chunk));
    const std::size_t size = static_cast<std::size_t>(bufferStart_ - from);
    if (size + keep > capacity_) {
      capacity_ = std::max(size + keep, 2 * capacity_);
      std::unique_ptr<char[]> bigger(new char[capacity_]);  // not zero-filled: every byte is read
      if (keep) std::memcpy(bigger.get() + size, buffer_.get(), keep);
      buffer_ = std::move(bigger);
    } else if (keep) {
      std::memmove(buffer_.get() + size, buffer_.get(), keep);
    }
    readFully(buffer_.get(), size, from);
    bufferStart_ = from;
  }

 public:
  void readFully(char* into, std::size_t size, off_t at) {
    while (size > 0) {
      ssize_t n = ::pread(fd_, into, size, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw IoError(file_.string() + ": " + std::strerror(errno));
      }
      if (n == 0) throw IoError(file_.string() + ": the file shrank while it was read");
      into += n;
      size -= static_cast<std::size_t>(n);
      at += n;
    }
  }

  int fd_;
  const fs::path& file_;
  const off_t start_;
  const bool dropFirst_;
  std::unique_ptr<char[]> buffer_;  // the bytes from bufferStart_ on
  std::size_t capacity_ = 0;
  off_t bufferStart_;
  off_t cut_;  // lines before this offset are still to come
  off_t lineStart_ = 0;
  bool done_ = false;
};

/// Times of day on one local date as milliseconds since the epoch: mktime once per hour of
/// the day instead of once per line.
class DayClock {
 public:
  explicit DayClock(const LocalTime& date) : date_(date) {}
  std::int64_t millis(const LocalTime& t) {
    Hour& h = hours_[static_cast<std::size_t>(t.hour)];
    if (!h.known) {
      h.start = seconds(t.hour, 0, 0);
      // An hour with a clock change inside it is worked out line by line.
      h.regular = seconds(t.hour, 59, 59) - h.start == 3599;
      h.known = true;
    }
    std::int64_t s =
        h.regular ? h.start + t.minute * 60 + t.second : seconds(t.hour, t.minute, t.second);
    return s * 1000;
  }

 private:
  struct Hour {
    bool known = false, regular = false;
    std::int64_t start = 0;
  };
  std::int64_t seconds(int hour, int minute, int second) const {
    return epochMillis(LocalTime{date_.year, date_.month, date_.day, hour, minute, second}) / 1000;
  }
  LocalTime date_;
  Hour hours_[24];
};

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
    const Entry& entry = append(
        d, std::string(sender), std::string(body),
        std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count());
    if (d.logReady) {
      // The compact JSON text of the entry's object, written directly.
      std::string text;
      text.reserve(recordPrefix.size() + entry.sender.size() + entry.body.size() + 64);
      text.append(recordPrefix).append("{\"sender\":");
      json::Writer::appendQuoted(text, entry.sender);
      text.append(",\"id\":").append(std::to_string(entry.id)).append(",\"body\":");
      json::Writer::appendQuoted(text, entry.body);
      text.append(",\"timestamp\":").append(std::to_string(entry.timestamp)).append(1, '}');
      std::string file;
      file.reserve(channel.size() + 4);
      file.append(channel).append(".log");
      deferred.logLine.emplace(std::move(file), std::move(text));
    }
  }
  finish(deferred);
}

json::Object ChannelHistory::snapshot(std::string_view channel) {
  Deferred deferred;
  json::Object out;
  {
    std::lock_guard lock(mutex_);
    Day& d = day(channel, deferred);
    json::Array messages;
    messages.reserve(d.entries.size());
    for (const Entry& e : d.entries)
      messages.emplace_back(json::Object{
          {"sender", e.sender}, {"id", e.id}, {"body", e.body}, {"timestamp", e.timestamp}});
    out.set("messages", std::move(messages));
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
  if (st.st_size > maxLogTail) {
    start = st.st_size - maxLogTail;
    d.truncated = true;
  }
  restore(d, fd, file, start, st.st_size, deferred);
}

const ChannelHistory::Entry& ChannelHistory::append(Day& d, std::string sender, std::string body,
                                                    std::int64_t time) {
  d.entries.push_back(Entry{std::move(sender), ++nextId_, std::move(body), time});
  if (d.entries.size() > maxEntries) {
    d.entries.pop_front();
    d.truncated = true;
  }
  return d.entries.back();
}

namespace {

/// A restored entry, its texts decoded and made valid UTF-8.
struct Restored {
  std::string sender, body;
  std::int64_t time = 0;
};

/// Text::containsWhitespace, without decoding a text of ASCII only.
bool hasWhitespace(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return Text::containsWhitespace(text);
    if ((u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20)) return true;
  }
  return false;
}

std::string validUtf8(std::string_view text) {
  return Text::isValidUtf8(text) ? std::string(text) : Text::sanitizeUtf8(text);
}

}  // namespace

// The log is read from its end, so that only the records the day keeps are decoded and
// copied; the others are only counted (their number gives the ids). Plain lines of older
// versions count only before the day's first history record: once that is found, only the
// part before it is read again, from its start, for them. The outcome is that of reading the
// text from its start; since a line of another date may sit anywhere (a clock set back),
// every line of the tail is looked at.
void ChannelHistory::restore(Day& d, int fd, const fs::path& file, std::int64_t start,
                             std::int64_t end, Deferred& deferred) {
  std::vector<Restored> records;             // the day's records kept, newest first
  std::size_t recordCount = 0;               // all of them
  std::int64_t firstRecord = end;            // where the day's first record line starts
  std::vector<std::exception_ptr> failures;  // in reverse order
  auto fail = [&](const std::string& why) {
    failures.push_back(std::make_exception_ptr(IoError(why)));
  };

  ReverseLines lines(fd, file, start, end);
  std::string_view line;
  while (lines.previous(line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<LogLine> match = matchLogLine(line);
    if (!match) continue;
    std::optional<LocalTime> time = readTime(match->time);
    if (!time) {
      fail("Unreadable time in channel log line: " + std::string(match->time));
      continue;
    }
    if (!time->sameDate(d.date)) continue;
    std::string_view rest = match->rest;
    if (!Text::startsWith(rest, recordPrefix)) continue;
    firstRecord = lines.lineStart();
    std::string_view json = rest.substr(recordPrefix.size());
    HistoryRecordReader::Record fast;
    if (HistoryRecordReader::read(json, fast)) {
      ++recordCount;
      if (records.size() < maxEntries)
        records.push_back(
            Restored{validUtf8(fast.senderOwned ? std::string_view(fast.senderText) : fast.sender),
                     validUtf8(fast.bodyOwned ? std::string_view(fast.bodyText) : fast.body),
                     fast.timestamp});
      continue;
    }
    try {
      json::Object record = json::Parser::parseObject(validUtf8(json));
      const json::Value* sender = record.find("sender");
      const json::Value* body = record.find("body");
      const json::Value* stamp = record.find("timestamp");
      if (!sender || !sender->isString() || !body || !body->isString() || !stamp ||
          !stamp->isNumber())
        throw JsonError("channel history record lacks sender, body or timestamp");
      std::int64_t millis = stamp->asNumber().toInt64Exact();
      ++recordCount;
      if (records.size() < maxEntries)
        records.push_back(Restored{sender->asString(), body->asString(), millis});
    } catch (const std::exception& e) {
      fail(std::string("Skipped corrupt channel history record: ") + e.what());
    }
  }

  // The plain lines before the first record, read forwards; the last of them that still fit
  // beside the records are kept, in a ring.
  const std::size_t room = maxEntries - records.size();
  std::vector<Restored> ring;
  std::size_t plainCount = 0;
  if (firstRecord > start) {
    const std::size_t size = static_cast<std::size_t>(firstRecord - start);
    std::unique_ptr<char[]> bytes(new char[size]);  // not zero-filled: every byte is read
    lines.readFully(bytes.get(), size, start);
    std::string_view text(bytes.get(), size);
    if (start > 0) {
      std::size_t lf = text.find('\n');
      text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    DayClock clock(d.date);
    Restored* previous = nullptr;  // the kept entry a line without time prefix continues
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char* lf =
          static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
      std::size_t stop = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
      std::string_view l = text.substr(pos, stop - pos);
      pos = stop + 1;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      std::optional<LogLine> match = matchLogLine(l);
      if (!match) {
        if (previous) previous->body.append(1, '\n').append(l);
        continue;
      }
      previous = nullptr;
      std::optional<LocalTime> time = readTime(match->time);  // unreadable ones were reported
      if (!time || !time->sameDate(d.date) || *time >= startedAt_) continue;
      std::string_view rest = match->rest;
      if (Text::startsWith(rest, "(OQ") || Text::startsWith(rest, "(BOT)")) continue;
      if (Text::startsWith(rest, "(")) {
        std::size_t close = rest.find(") ");
        if (close == std::string_view::npos) continue;
        rest.remove_prefix(close + 2);
      }
      std::size_t colon = rest.find(": ");
      if (colon == std::string_view::npos || colon == 0 || hasWhitespace(rest.substr(0, colon)))
        continue;
      ++plainCount;
      if (room == 0) continue;  // only counted
      Restored& slot = ring.size() < room ? ring.emplace_back() : ring[(plainCount - 1) % room];
      slot.sender.assign(rest.substr(0, colon));
      slot.body.assign(rest.substr(colon + 2));
      slot.time = clock.millis(*time);
      previous = &slot;
    }
  }

  // The entries, oldest first, with the ids they would have had one by one.
  const std::size_t total = plainCount + recordCount;
  const std::size_t keptPlain = std::min(plainCount, room);
  const std::size_t kept = keptPlain + records.size();
  if (total > maxEntries) d.truncated = true;
  std::int64_t id = nextId_ + static_cast<std::int64_t>(total - kept);
  nextId_ += static_cast<std::int64_t>(total);
  auto add = [&](std::string sender, std::string body, std::int64_t time) {
    d.entries.push_back(Entry{std::move(sender), ++id, std::move(body), time});
  };
  for (std::size_t k = plainCount - keptPlain; k < plainCount; ++k) {
    Restored& r = ring[k % room];
    add(validUtf8(r.sender), validUtf8(r.body), r.time);
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    add(std::move(it->sender), std::move(it->body), it->time);
  deferred.failures.insert(deferred.failures.end(), failures.rbegin(), failures.rend());
}

}  // namespace quorvel
