/*
 * Creates owner-only folders from the outermost missing parent inwards, and opens append-only
 * files.
 */
#include "util/PrivatePaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quorvel {
namespace fs = std::filesystem;

void PrivatePaths::createDirectories(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return;
  fs::path path = folder.lexically_normal();
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();  // "a/b/"
  std::error_code statError;
  if (fs::is_directory(path, statError)) return;
  // The root is its own parent, so this comparison ends the recursion there.
  if (path.has_parent_path() && path.parent_path() != path) {
    createDirectories(path.parent_path(), ec);
    if (ec) return;
  }
  // EEXIST is tolerated because another thread or process may create the folder first; the check
  // below still rejects a non-directory.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  if (!fs::is_directory(path, statError)) ec = std::make_error_code(std::errc::not_a_directory);
}

int PrivatePaths::openAppend(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
}

}  // namespace quorvel
