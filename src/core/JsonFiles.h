#pragma once
// Reading a JSON object file, and replacing one in a single atomic step through an
// owner-only temporary file in the same folder. Stateless; callers serialise writes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class JsonFiles {
 public:
  /// The JSON object held in the file. Throws IoError for a missing or unreadable file,
  /// bytes that are not UTF-8, or "Invalid JSON in " + path when it is not one object.
  static json::Object read(const std::filesystem::path& path);
  /// Replaces the file with the object's indented JSON text and a final newline.
  /// On failure the old file stays as it was and no temporary file is left. Throws IoError.
  static void write(const std::filesystem::path& path, const json::Object& object);
  /// Replaces the file with the given bytes the same way (owner-only, atomic).
  static void writeText(const std::filesystem::path& path, std::string_view text);
  /// The whole file as bytes. Throws IoError.
  static std::string readBytes(const std::filesystem::path& path);

  /// Whether a file name has the form of the temporary files of `writeText`:
  /// "." + the start of the target's name + 19 or 20 decimal digits + ".tmp".
  static bool isTemporaryName(std::string_view name);
  /// Deletes the temporary files directly in the folder that no write of any process still
  /// holds (left by a crash). Never throws; returns how many it deleted.
  static std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder) noexcept;
};

}  // namespace quorvel
