#pragma once
// Folders and files that only the owner may read: the logs folder with the model trace and
// the notes, and the configuration directory with the keys. Stateless; any thread.

#include <filesystem>
#include <system_error>

namespace quorvel {

class PrivatePaths {
 public:
  /// Creates the folder and every missing parent with mode 0700; folders that already
  /// exist keep their mode. An existing folder is not an error.
  static void createDirectories(const std::filesystem::path& folder, std::error_code& ec);
  /// Opens the file for appending, creating it with mode 0600 when missing. Returns the
  /// descriptor, or -1 with errno set.
  static int openAppend(const std::filesystem::path& file);
};

}  // namespace quorvel
