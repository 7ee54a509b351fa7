/*
 * Serves a sorted list of file names from memory while a stat shows the folder unchanged. names()
 * compares the folder with the one seen at the last reading and calls read only on a difference or
 * after invalidate(). Callers share an immutable list, so a later reading never alters one they
 * hold.
 */
#include "bot/NotesListing.h"

#include <time.h>

#include <algorithm>

#include "bot/ContextNotes.h"
#include "core/JsonFiles.h"
#include "util/Errors.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

bool sameFolder(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

NotesListing::NotesListing(fs::path folder) : folder_(std::move(folder)) {}

NotesListing::Names NotesListing::read(const fs::path& folder) {
  JsonFiles::removeStaleTemporaryFiles(folder);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!JsonFiles::isTemporaryName(name)) names.push_back(std::move(name));  // a save under way
  }
  if (ec) throw IoError(folder.string() + ": " + ec.message());
  std::sort(names.begin(), names.end(), ContextNotes::utf16Less);
  return std::make_shared<const std::vector<std::string>>(std::move(names));
}

NotesListing::Names NotesListing::names() {
  std::lock_guard lock(mutex_);
  struct stat now {};
  const bool present = ::stat(folder_.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
  if (valid_ && present && sameFolder(now, seen_)) return names_;
  // Cleared before reading, so an exception from read leaves the next call to try again.
  valid_ = false;
  timespec started{};
  ::clock_gettime(CLOCK_REALTIME, &started);
  names_ = read(folder_);
  // This stat was taken before the reading, so a change made during it shows up as a difference
  // next time.
  seen_ = now;
  // Trusted from now on only if no later change could carry the same time stamp.
  valid_ = present && now.st_mtim.tv_sec + kSettleTime.count() < started.tv_sec;
  return names_;
}

void NotesListing::invalidate() noexcept {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

}  // namespace quorvel
