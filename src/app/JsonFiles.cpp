/*
 * Reads and writes whole JSON files. read takes the bytes from readBytes, checks that they are
 * UTF-8 and parses them into an object; write turns an object into text for writeText. writeText
 * fills a temporary file in the target's own folder, flushes it and renames it over the target, so
 * a reader normally sees either the old or the new content, and a write that fails before the
 * rename leaves the target alone. Failed reads and writes surface as IoError.
 */
#include "app/JsonFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "json/Parser.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

std::string systemError(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// Removes the temporary file on every path out of write.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    std::error_code ignored;
    // After a successful rename the temporary name is gone and this finds nothing; after an error
    // or the copy fallback it deletes the leftover.
    if (!path_.empty()) fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string JsonFiles::readBytes(const fs::path& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
  // anything but a regular file (links followed) is refused before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw IoError(systemError("Cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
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
    // Carries the parser's error along as the cause, behind a message that names the file.
    throw IoError("Invalid JSON in " + path.string(), std::current_exception());
  }
}

void JsonFiles::write(const fs::path& path, const json::Object& object) {
  writeText(path, json::Value(object).pretty());
}

void JsonFiles::writeText(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::path target = fs::absolute(path, ec);
  if (ec) throw IoError("Cannot resolve " + path.string() + ": " + ec.message());
  fs::path folder = target.parent_path();
  PrivatePaths::createDirectories(folder, ec);
  if (ec) throw IoError("Cannot create folder " + folder.string() + ": " + ec.message());

  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  int fd = -1;
  fs::path tempPath;
  // Only the start of the name goes into the temporary one, so a target whose name is close
  // to the file system's limit can still be written.
  const std::string stem = target.filename().string().substr(0, 32);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempPath = folder / ("." + stem + std::to_string(random()) + ".tmp");
    fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try with a new number.
    if (fd < 0 && errno != EEXIST) throw IoError(systemError("Cannot create", tempPath, errno));
  }
  if (fd < 0) throw IoError("Cannot create a temporary file in " + folder.string());
  // Made only after the open succeeded, so the guard never deletes a file this call did not
  // create.
  TempFile temp(tempPath);
  ::fchmod(fd, 0600);

  std::size_t done = 0;
  // write may take fewer bytes than asked: with 10 bytes and 4 accepted, done is 4 and the next
  // call offers the remaining 6.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw IoError(systemError("Cannot write", tempPath, err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw IoError(systemError("Cannot flush", tempPath, err));
  }
  if (::close(fd) != 0) throw IoError(systemError("Cannot close", tempPath, errno));
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err != EXDEV) throw IoError(systemError("Cannot replace", target, err));
    // Reached only when rename reports that the two paths lie on different file systems, which it
    // cannot cross.
    fs::copy_file(tempPath, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw IoError("Cannot replace " + target.string() + ": " + ec.message());
  }
}

}  // namespace quorvel
