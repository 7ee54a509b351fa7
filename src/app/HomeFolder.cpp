/*
 * Finds the home folder by trying HOME, then the password database, then the folder of the running
 * executable.
 */
#include "app/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel {
namespace fs = std::filesystem;

fs::path HomeFolder::find() { return choose(std::getenv("HOME")); }

fs::path HomeFolder::choose(const char* home) {
  // HOME wins when it is an absolute path, as with other Unix programs.
  if (home && std::string_view(home).starts_with('/')) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // An unknown account can leave the call successful with a null result. The strings of entry
  // point into buffer, so the path is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir)
    return fs::path(result->pw_dir);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace quorvel
