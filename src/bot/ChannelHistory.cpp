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

/// The last 16 MiB (at most) of the file, read straight into one buffer; `begin` is where
/// the text starts (after a partial first line when reading did not start at the beginning).
std::string readLogTail(const fs::path& file, bool& truncated, std::size_t& begin) {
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
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size - start));
  std::size_t filled = 0;
  char more[65536];  // what was appended since the size was taken
  for (;;) {
    const bool inPlace = filled < bytes.size();
    char* into = inPlace ? bytes.data() + filled : more;
    std::size_t room = inPlace ? bytes.size() - filled : sizeof more;
    ssize_t n = ::pread(fd, into, room, start + static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(file.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    if (!inPlace) bytes.append(more, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  begin = 0;
  if (start > 0) {
    std::size_t lf = bytes.find('\n');
    begin = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  return bytes;
}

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
    std::int64_t s = h.regular ? h.start + t.minute * 60 + t.second
                               : seconds(t.hour, t.minute, t.second);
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

/// The four keys of a history record as written by this program, read without the general
/// JSON model: {"sender":"…","id":1,"body":"…","timestamp":1}. Anything it does not expect
/// (nested values, fractions, duplicate keys, unusual escapes) makes it give up, and the
/// caller then reads the line with the full parser.
class RecordReader {
 public:
  struct Record {
    std::string_view sender, body;
    std::string senderText, bodyText;  // used when the JSON text held escapes
    bool senderOwned = false, bodyOwned = false;
    std::int64_t timestamp = 0;
  };

  static bool read(std::string_view json, Record& out) {
    RecordReader r(json);
    return r.object(out);
  }

 private:
  explicit RecordReader(std::string_view s) : s_(s) {}

  bool object(Record& out) {
    bool sender = false, body = false, stamp = false, id = false;
    space();
    if (!take('{')) return false;
    space();
    if (peek() == '}') return false;  // lacks the keys: the full reader reports it
    for (;;) {
      space();
      std::string_view key;
      if (!plainString(key)) return false;
      space();
      if (!take(':')) return false;
      space();
      if (key == "sender") {
        if (sender || !string(out.sender, out.senderText, out.senderOwned)) return false;
        sender = true;
      } else if (key == "body") {
        if (body || !string(out.body, out.bodyText, out.bodyOwned)) return false;
        body = true;
      } else if (key == "timestamp") {
        if (stamp || !integer(out.timestamp)) return false;
        stamp = true;
      } else if (key == "id") {
        std::int64_t ignored;
        if (id || !integer(ignored)) return false;
        id = true;
      } else {
        return false;
      }
      space();
      if (take('}')) break;
      if (!take(',')) return false;
    }
    space();
    return pos_ == s_.size() && sender && body && stamp;
  }

  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  void space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  /// A string without escapes.
  bool plainString(std::string_view& out) {
    if (!take('"')) return false;
    std::size_t start = pos_;
    for (; pos_ < s_.size(); ++pos_) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  /// A string: a view when it has no escapes, else decoded into `text`.
  bool string(std::string_view& view, std::string& text, bool& owned) {
    std::size_t start = pos_;
    if (plainString(view)) return true;
    pos_ = start;
    if (!take('"')) return false;
    text.clear();
    owned = true;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        text += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          text += Text::encode(static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  /// A plain integer ("-"? digits, no leading zero, no fraction or exponent) in range.
  bool integer(std::int64_t& out) {
    bool negative = take('-');
    std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
      ++pos_;
    }
    std::size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
    char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return false;
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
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
  std::size_t begin = 0;
  const std::string bytes = readLogTail(file, d.truncated, begin);
  const std::string_view tail = std::string_view(bytes).substr(begin);
  if (Text::isValidUtf8(tail)) {
    restore(d, tail, deferred);
  } else {
    restore(d, Text::sanitizeUtf8(tail), deferred);
  }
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

namespace {

/// A restored line not yet turned into an entry: views into the log text where possible.
struct Pending {
  std::string_view sender, body;
  std::string senderText, bodyText;
  bool senderOwned = false, bodyOwned = false;
  std::int64_t time = 0;

  std::string_view senderValue() const { return senderOwned ? senderText : sender; }
  std::string_view bodyValue() const { return bodyOwned ? bodyText : body; }
};

}  // namespace

void ChannelHistory::restore(Day& d, std::string_view text, Deferred& deferred) {
  // Only the last maxEntries lines of the day can be kept: they are gathered in a ring of
  // light entries, and only those become history entries at the end.
  std::vector<Pending> ring;
  std::size_t total = 0;  // lines restored, kept or not
  bool hasPrevious = false;
  bool recordsSeen = false;
  DayClock clock(d.date);
  auto next = [&]() -> Pending& {
    std::size_t slot = total % maxEntries;
    if (slot == ring.size()) ring.emplace_back();
    Pending& p = ring[slot];
    p.senderOwned = p.bodyOwned = false;
    ++total;
    hasPrevious = true;
    return p;
  };
  auto skip = [&](const std::string& why) {
    deferred.failures.push_back(std::make_exception_ptr(IoError(why)));
    hasPrevious = false;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    const char* lf =
        static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
    std::size_t end = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::optional<LogLine> match = matchLogLine(line);
    if (!match) {
      if (!recordsSeen && hasPrevious) {
        Pending& p = ring[(total - 1) % maxEntries];
        if (!p.bodyOwned) {
          p.bodyText.assign(p.body);
          p.bodyOwned = true;
        }
        p.bodyText += '\n';
        p.bodyText.append(line);
      }
      continue;
    }
    std::optional<LocalTime> time = readTime(match->time);
    if (!time) {
      skip("Unreadable time in channel log line: " + std::string(match->time));
      continue;
    }
    if (!time->sameDate(d.date)) {
      hasPrevious = false;
      continue;
    }
    std::string_view rest = match->rest;
    if (Text::startsWith(rest, recordPrefix)) {
      recordsSeen = true;
      std::string_view json = rest.substr(recordPrefix.size());
      RecordReader::Record fast;
      if (RecordReader::read(json, fast)) {
        Pending& p = next();
        p.sender = fast.sender;
        p.body = fast.body;
        if (fast.senderOwned) p.senderText = std::move(fast.senderText);
        if (fast.bodyOwned) p.bodyText = std::move(fast.bodyText);
        p.senderOwned = fast.senderOwned;
        p.bodyOwned = fast.bodyOwned;
        p.time = fast.timestamp;
        continue;
      }
      try {
        json::Object record = json::Parser::parseObject(json);
        const json::Value* sender = record.find("sender");
        const json::Value* body = record.find("body");
        const json::Value* stamp = record.find("timestamp");
        if (!sender || !sender->isString() || !body || !body->isString() || !stamp ||
            !stamp->isNumber())
          throw JsonError("channel history record lacks sender, body or timestamp");
        std::int64_t millis = stamp->asNumber().toInt64Exact();
        Pending& p = next();
        p.senderText = sender->asString();
        p.bodyText = body->asString();
        p.senderOwned = p.bodyOwned = true;
        p.time = millis;
      } catch (const std::exception& e) {
        skip(std::string("Skipped corrupt channel history record: ") + e.what());
      }
      continue;
    }
    if (recordsSeen || *time >= startedAt_ || Text::startsWith(rest, "(OQ") ||
        Text::startsWith(rest, "(BOT)")) {
      hasPrevious = false;
      continue;
    }
    if (Text::startsWith(rest, "(")) {
      std::size_t close = rest.find(") ");
      if (close == std::string_view::npos) {
        hasPrevious = false;
        continue;
      }
      rest.remove_prefix(close + 2);
    }
    std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos || colon == 0 ||
        Text::containsWhitespace(rest.substr(0, colon))) {
      hasPrevious = false;
      continue;
    }
    Pending& p = next();
    p.sender = rest.substr(0, colon);
    p.body = rest.substr(colon + 2);
    p.time = clock.millis(*time);
  }

  // The entries, oldest first, with the ids they would have had one by one.
  const std::size_t kept = std::min(total, maxEntries);
  if (total > maxEntries) d.truncated = true;
  std::int64_t id = nextId_ + static_cast<std::int64_t>(total - kept);
  nextId_ += static_cast<std::int64_t>(total);
  for (std::size_t k = total - kept; k < total; ++k) {
    const Pending& p = ring[k % maxEntries];
    d.entries.push_back(json::Object{{"sender", std::string(p.senderValue())},
                                     {"id", ++id},
                                     {"body", std::string(p.bodyValue())},
                                     {"timestamp", p.time}});
    if (d.entries.size() > maxEntries) {
      d.entries.pop_front();
      d.truncated = true;
    }
  }
}

}  // namespace quorvel
