#include "util/ProcessLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/Errors.h"
#include "util/PrivatePaths.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

/// A descriptor that has written nothing for this long is closed by a later append.
constexpr std::int64_t kIdleCloseNanos = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

/// How often, at most, an open file's path is looked at again to see whether the file was
/// moved, removed or replaced (a stat per line would cost as much as the write).
std::atomic<std::int64_t> pathCheckNanos{
    std::chrono::nanoseconds(ProcessLog::defaultPathCheckInterval).count()};

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

/// One log file below the logs folder: its path, checked once, and the descriptor kept
/// open while lines keep coming. Appends to it hold `mutex`.
struct LogFile {
  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
  std::mutex mutex;  // guards fd, device, inode, checkedAt; serialises this file's appends
  fs::path path;
  bool refused = false;  // the name leads outside the logs folder
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t checkedAt = 0;            // steady nanoseconds of the last look at the path
  std::int64_t lost = 0;                 // lines lost since the last append that worked
  bool cut = false;                      // the open file ends in a line cut short
  std::atomic<bool> failing{false};      // the last append failed (kept by the sweep)
  std::atomic<std::int64_t> lastUse{0};  // steady nanoseconds of the last append
};

/// Writes all of it; false with errno set when the file takes no more, and `cut` when it
/// took a part.
bool writeAll(int fd, std::string_view data, bool& cut) {
  const std::size_t size = data.size();
  cut = false;
  while (!data.empty()) {
    cut = data.size() != size;
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// The notices of failing and recovered files, sent in the order their files changed state
/// and with no lock held: a notice is queued under its file's lock, and whichever append
/// finds no one sending sends the queue. A notice that appends to a log (and so may queue
/// another) only queues: the sender already at work sends it next.
struct NoticeQueue {
  std::mutex mutex;  // guards the three below; the last lock taken, never held over a call
  ProcessLog::Notices sink;
  std::deque<std::string> queue;
  bool sending = false;

  static NoticeQueue& instance() {
    static NoticeQueue* notices = new NoticeQueue;  // never destroyed, as the files
    return *notices;
  }

  void queueLine(std::string line) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(line));
  }

  void send() noexcept {
    for (;;) {
      std::string line;
      ProcessLog::Notices to;
      {
        std::lock_guard lock(mutex);
        if (sending || queue.empty()) return;
        line = std::move(queue.front());
        queue.pop_front();
        sending = true;
        to = sink;
      }
      try {
        bool cut = false;
        if (to)
          to(line);
        else
          writeAll(STDERR_FILENO, line, cut);
      } catch (...) {
        // The notice is lost as the line was; the next one is still tried.
      }
      std::lock_guard lock(mutex);
      sending = false;
    }
  }
};

/// Looks names up without copying them.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

/// Every file appended to lately. No thread of its own: an append now and then closes the
/// descriptors idle for a second by forgetting their files. Made once and never destroyed:
/// appends may come from threads that outlive the static objects.
struct LogFiles {
  std::mutex mutex;  // guards folder, files, sweptAt
  fs::path folder;
  std::unordered_map<std::string, std::shared_ptr<LogFile>, NameHash, std::equal_to<>> files;
  std::int64_t sweptAt = 0;

  static LogFiles& instance() {
    static LogFiles* files = new LogFiles;
    return *files;
  }

  /// The remembered file for the name (checked against the folder the first time), or none
  /// when there is no logs folder.
  std::shared_ptr<LogFile> find(std::string_view name) {
    std::vector<std::shared_ptr<LogFile>> idle;  // closed after the lock
    std::lock_guard lock(mutex);
    if (folder.empty()) return nullptr;
    sweep(idle);
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    auto file = std::make_shared<LogFile>();
    if (ProcessLog::isInside(folder, name))
      file->path = (folder / fs::path(name)).lexically_normal();
    else
      file->refused = true;
    files.emplace(std::string(name), file);
    return file;
  }

  /// At most once a second: forgets the files no append holds that wrote nothing for a
  /// second, closing their descriptors, so the table only holds the files being written.
  void sweep(std::vector<std::shared_ptr<LogFile>>& idle) {
    const std::int64_t now = steadyNanos();
    if (now - sweptAt < kIdleCloseNanos) return;
    sweptAt = now;
    for (auto it = files.begin(); it != files.end();) {
      // Only this table holds it, and no append can take it without the table's lock.
      // A failing file stays, so that it tells of its failures once, not once a second.
      if (it->second.use_count() == 1 && !it->second->failing.load() &&
          it->second->lastUse.load() + kIdleCloseNanos <= now) {
        idle.push_back(std::move(it->second));
        it = files.erase(it);
      } else {
        ++it;
      }
    }
  }
};

/// "[HH:mm:ss yyyy-MM-dd] ": the local time is worked out once a second per thread.
void appendTimestamp(std::string& out) {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[80];
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != cachedSecond) {
    std::tm p{};
    ::localtime_r(&now, &p);
    std::snprintf(cached, sizeof cached, "[%02d:%02d:%02d %04d-%02d-%02d] ", p.tm_hour, p.tm_min,
                  p.tm_sec, p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
    cachedSecond = now;
  }
  out.append(cached);
}

std::string errorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form: returns the text
}

/// Opens the file for appending, creating it, and its folders only when they are missing.
/// The logs hold whole prompts and note memories: new files and folders are owner-only.
int openForAppend(const fs::path& path) {
  int fd = PrivatePaths::openAppend(path);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    PrivatePaths::createDirectories(path.parent_path(), ec);
    fd = PrivatePaths::openAppend(path);
  }
  return fd;
}

std::mutex secretsLock;            // guards secrets
std::vector<std::string> secrets;  // longest first, so a secret holding another goes whole

bool holdsSecret(std::string_view text) {
  std::lock_guard lock(secretsLock);
  for (const std::string& secret : secrets)
    if (text.find(secret) != std::string_view::npos) return true;
  return false;
}

/// Writes the line to the file (under its lock), opening it anew when it is not open or its
/// path no longer leads to it. Returns 0, or the number of the error that lost the line.
int writeLine(LogFile& file, const std::string& line) {
  const std::int64_t now = steadyNanos();
  if (file.fd >= 0 && now - file.checkedAt >= pathCheckNanos.load(std::memory_order_relaxed)) {
    // A file moved, removed or replaced at its path gets a later line in a new file there;
    // the path is looked at again only every so often.
    file.checkedAt = now;
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0 || st.st_dev != file.device ||
        st.st_ino != file.inode) {
      ::close(file.fd);
      file.fd = -1;
    }
  }
  file.lastUse.store(now, std::memory_order_relaxed);
  if (file.fd < 0) {
    int fd = openForAppend(file.path);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    file.fd = fd;
    file.cut = false;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.checkedAt = now;
  }
  // A line cut short by a failure is ended first, so that the next one starts a line.
  bool cut = false;
  const bool written =
      file.cut ? writeAll(file.fd, "\n" + line, cut) : writeAll(file.fd, line, cut);
  if (written) {
    file.cut = false;
    return 0;
  }
  const int error = errno;
  file.cut = file.cut || cut;
  return error;
}

}  // namespace

void ProcessLog::setPathCheckInterval(std::chrono::nanoseconds interval) {
  pathCheckNanos = interval.count();
}

void ProcessLog::setNotices(Notices notices) {
  NoticeQueue& state = NoticeQueue::instance();
  std::lock_guard lock(state.mutex);
  state.sink = std::move(notices);
}

void ProcessLog::setFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  LogFiles& files = LogFiles::instance();
  std::lock_guard lock(files.mutex);
  files.folder = absolute;
  // Appends still holding an old entry finish with it; its descriptor closes with it.
  files.files.clear();
}

fs::path ProcessLog::folder() {
  LogFiles& files = LogFiles::instance();
  std::lock_guard lock(files.mutex);
  return files.folder;
}

void ProcessLog::addSecret(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(secretsLock);
  if (std::find(secrets.begin(), secrets.end(), secret) != secrets.end()) return;
  secrets.emplace_back(secret);
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ProcessLog::redact(std::string_view text) {
  std::string out(text);
  std::lock_guard lock(secretsLock);
  for (const std::string& secret : secrets) {
    std::size_t at = out.find(secret);
    if (at == std::string::npos) continue;
    std::string replaced;
    std::size_t start = 0;
    for (; at != std::string::npos; at = out.find(secret, start)) {
      replaced.append(out, start, at - start);
      replaced.append("[redacted]");
      start = at + secret.size();
    }
    replaced.append(out, start);
    out = std::move(replaced);
  }
  return out;
}

bool ProcessLog::isInside(const fs::path& base, std::string_view name) {
  fs::path relative(name);
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  fs::path normalBase = base.lexically_normal();
  fs::path joined = (base / relative).lexically_normal();
  // Compare component by component: "/logs" never contains "/logs2/x".
  auto b = normalBase.begin(), j = joined.begin();
  for (; b != normalBase.end(); ++b, ++j) {
    if (b->empty()) continue;  // trailing separator of the base
    if (j == joined.end() || *b != *j) return false;
  }
  return j != joined.end() && !j->empty();
}

void ProcessLog::append(std::string_view name, std::string_view text) noexcept {
  try {
    LogFiles& files = LogFiles::instance();
    std::shared_ptr<LogFile> file = files.find(name);
    if (!file || file->refused) return;
    std::string line;
    line.reserve(text.size() + 24);
    appendTimestamp(line);
    // A traced answer may be megabytes long: it is copied again only when a secret must go.
    if (holdsSecret(text))
      line.append(redact(text));
    else
      line.append(text);
    line += '\n';

    bool noticed = false;  // a notice was queued
    {
      std::lock_guard lock(file->mutex);
      const int error = writeLine(*file, line);
      if (error != 0) {
        if (!file->failing.exchange(true)) {
          noticed = true;
          NoticeQueue::instance().queueLine("Cannot append to the log file " + file->path.string() +
                                            ": " + errorText(error) +
                                            " (its lines are lost until an append works again)\n");
        }
        ++file->lost;
      } else if (file->failing.exchange(false)) {
        noticed = true;
        NoticeQueue::instance().queueLine("The log file " + file->path.string() +
                                          " is written again (" + std::to_string(file->lost) +
                                          (file->lost == 1 ? " line was" : " lines were") +
                                          " lost)\n");
        file->lost = 0;
      }
    }
    if (noticed) NoticeQueue::instance().send();
  } catch (...) {
    // A lost line is not its caller's failure: the notices above tell of it.
  }
}

void ProcessLog::log(const std::exception_ptr& failure) noexcept {
  try {
    append("exceptions.log", ErrorText::message(failure) + "\n" + ErrorText::describe(failure));
  } catch (...) {
  }
}

}  // namespace quorvel
