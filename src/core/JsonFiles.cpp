#include "core/JsonFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "json/Parser.h"
#include "json/Writer.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

std::string systemError(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// The temporary files that writes of this process hold open: the clean-up never takes
// them. Other processes' writes are recognised by the lock they hold on the file.
std::mutex ownedLock;
std::set<fs::path> owned;  // guarded by ownedLock

// Claims a temporary name for a write and removes the file on every path out of it.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(ownedLock);
    owned.insert(path_);
  }
  ~TempFile() {
    std::error_code ignored;
    if (created_) fs::remove(path_, ignored);
    std::lock_guard lock(ownedLock);
    owned.erase(path_);
  }
  /// The file now exists and is this write's to remove.
  void created() { created_ = true; }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool created_ = false;
};

bool isOwned(const fs::path& path) {
  std::lock_guard lock(ownedLock);
  return owned.count(path) != 0;
}

// A random number of 19 or 20 digits, so that the clean-up can tell our names from others.
std::uint64_t temporaryNumber() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::uint64_t smallest = 1'000'000'000'000'000'000ULL;
  for (;;)
    if (std::uint64_t n = random(); n >= smallest) return n;
}

}  // namespace

std::string JsonFiles::readBytes(const fs::path& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
  // anything but a regular file (links followed) is refused before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw IoError(systemError("Cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw IoError(systemError("Cannot read", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw IoError(systemError("Cannot read", path, EISDIR));
    throw IoError("Cannot read " + path.string() + ": not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw IoError(systemError("Cannot read", path, err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

json::Object JsonFiles::read(const fs::path& path) {
  std::string bytes = readBytes(path);
  if (!Text::isValidUtf8(bytes)) throw IoError("Input is not valid UTF-8: " + path.string());
  try {
    return json::Parser::parseObject(bytes);
  } catch (const JsonError&) {
    throw IoError("Invalid JSON in " + path.string(), std::current_exception());
  }
}

void JsonFiles::write(const fs::path& path, const json::Object& object) {
  writeText(path, json::Writer::pretty(object));
}

void JsonFiles::writeText(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::path target = fs::absolute(path, ec);
  if (ec) throw IoError("Cannot resolve " + path.string() + ": " + ec.message());
  fs::path folder = target.parent_path();
  PrivatePaths::createDirectories(folder, ec);
  if (ec) throw IoError("Cannot create folder " + folder.string() + ": " + ec.message());

  int fd = -1;
  std::optional<TempFile> temp;
  // Only the start of the name goes into the temporary one, so a target whose name is close
  // to the file system's limit can still be written.
  const std::string stem = target.filename().string().substr(0, 32);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Claimed before it exists, so the clean-up of this process never takes it.
    fs::path candidate = folder / ("." + stem + std::to_string(temporaryNumber()) + ".tmp");
    if (isOwned(candidate)) continue;
    temp.emplace(candidate);
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp->created();
    } else {
      int err = errno;
      temp.reset();  // a name taken by someone else is not ours to delete
      if (err != EEXIST) throw IoError(systemError("Cannot create", candidate, err));
    }
  }
  if (fd < 0) throw IoError("Cannot create a temporary file in " + folder.string());
  const fs::path& tempPath = temp->path();
  // Closed before the temporary file is removed on a failure.
  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } open{fd};
  // Held until the target is replaced: the clean-up of another process leaves it alone.
  ::flock(fd, LOCK_EX | LOCK_NB);
  ::fchmod(fd, 0600);

  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(systemError("Cannot write", tempPath, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw IoError(systemError("Cannot flush", tempPath, errno));
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err != EXDEV) throw IoError(systemError("Cannot replace", target, err));
    fs::copy_file(tempPath, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw IoError("Cannot replace " + target.string() + ": " + ec.message());
  }
}

bool JsonFiles::isTemporaryName(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() < 1 + 1 + 19 + suffix.size() || name.front() != '.' ||
      !Text::endsWith(name, suffix))
    return false;
  std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[rest.size() - 1 - digits] >= '0' &&
         rest[rest.size() - 1 - digits] <= '9')
    ++digits;
  // The target's own name may end in (or be all) digits: 19 or more trailing digits with at
  // least one character before them can always be read as a name and a number.
  return digits >= 19 && rest.size() >= 20;
}

std::size_t JsonFiles::removeStaleTemporaryFiles(const fs::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path path = it->path();
      if (!isTemporaryName(path.filename().string()) || isOwned(path)) continue;
      std::error_code typeError;
      if (!fs::is_regular_file(fs::symlink_status(path, typeError))) continue;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) continue;
      // A write still running in another process holds the lock.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && !isOwned(path) && ::unlink(path.c_str()) == 0)
        ++removed;
      ::close(fd);
    }
  } catch (...) {
    // Left for the next start.
  }
  return removed;
}

}  // namespace quorvel
