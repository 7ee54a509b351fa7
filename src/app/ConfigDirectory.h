#pragma once
// The configuration directory: the master file "quorvel.json", one settings file per bot,
// the one-time backup of an older master file; loading (with the conversion of the older
// layouts) and saving, and the rule for bot identifiers. One per process; load, save and
// saveMaster are serialised on the object and may be called from any thread.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class ConfigDirectory {
 public:
  /// The directory a path designates: for a path ending in ".json" or naming an existing
  /// regular file, its sibling without ".json" and with ".d"; else the path itself.
  explicit ConfigDirectory(const std::filesystem::path& path);
  static std::filesystem::path directoryFor(const std::filesystem::path& path);

  const std::filesystem::path& root() const noexcept { return root_; }
  std::filesystem::path masterFile() const { return root_ / "quorvel.json"; }

  /// Reads the master file (or, when there is none, the legacy file), adds the bot files,
  /// saves everything back and deletes the legacy file it used. Returns the settings with
  /// "bots" holding every bot.
  json::Object load(const std::optional<std::filesystem::path>& legacyFile);
  /// Writes every bot file, deletes the files of removed bots, then the master file. A file
  /// whose text would be the one this object last read from it or wrote to it, and which is
  /// still there, is left alone.
  void save(const json::Object& settings);
  /// Writes only the master file (without "bots" and "headless"), the same way.
  void saveMaster(const json::Object& settings);

  /// Throws InvalidArgument "Invalid or reserved bot identifier: " + id unless acceptable.
  static void validateBotId(std::string_view id);

 private:
  void saveLocked(const json::Object& settings);
  void saveMasterLocked(const json::Object& settings);
  /// Writes the object's file text unless it is what the file last held.
  void writeIfChanged(const std::filesystem::path& file, const json::Object& object);

  const std::filesystem::path root_;
  std::mutex mutex_;                // guards knownIds_ and every file operation
  std::set<std::string> knownIds_;  // bot files read or written by this object
  std::map<std::filesystem::path, std::string> lastText_;  // a file's text last read or written
};

}  // namespace quorvel
