#include "util/ProcessLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "util/Clock.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

std::mutex& logLock() {
  static std::mutex m;  // serialises every append of the process
  return m;
}

std::mutex folderLock;
fs::path logsFolder;

std::mutex secretsLock;             // guards secrets
std::vector<std::string> secrets;  // longest first, so a secret holding another goes whole

}  // namespace

void ProcessLog::setFolder(const fs::path& folder) {
  std::lock_guard lock(folderLock);
  std::error_code ec;
  logsFolder = fs::absolute(folder, ec);
  if (ec) logsFolder = folder;
}

fs::path ProcessLog::folder() {
  std::lock_guard lock(folderLock);
  return logsFolder;
}

void ProcessLog::addSecret(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(secretsLock);
  if (std::find(secrets.begin(), secrets.end(), secret) != secrets.end()) return;
  secrets.emplace_back(secret);
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

namespace {
bool holdsSecret(std::string_view text) {
  std::lock_guard lock(secretsLock);
  for (const std::string& secret : secrets)
    if (text.find(secret) != std::string_view::npos) return true;
  return false;
}
}  // namespace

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
    fs::path base = folder();
    std::lock_guard lock(logLock());
    if (base.empty() || !isInside(base, name)) return;
    fs::path file = (base / fs::path(name)).lexically_normal();
    std::error_code ec;
    // The logs hold whole prompts and note memories: owner-only, like the settings files.
    PrivatePaths::createDirectories(file.parent_path(), ec);
    int fd = PrivatePaths::openAppend(file);
    if (fd < 0) return;
    // A traced answer may be megabytes long: it is copied only when a secret must go.
    std::string redacted;
    if (holdsSecret(text)) text = redacted = redact(text);
    const std::string stamp = "[" + Clock::logTimestamp() + "] ";
    for (std::string_view part : {std::string_view(stamp), text, std::string_view("\n")}) {
      while (!part.empty()) {
        ssize_t n = ::write(fd, part.data(), part.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        part.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
  } catch (...) {
    // A lost log line is never reported.
  }
}

void ProcessLog::log(const std::exception_ptr& failure) noexcept {
  try {
    append("exceptions.log", ErrorText::message(failure) + "\n" + ErrorText::describe(failure));
  } catch (...) {
  }
}

}  // namespace quorvel
