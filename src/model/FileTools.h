#pragma once
// The note tools (list, read in chunks, write or append within the size limit, delete) and
// the read-only log-folder tools (list, read the end of a file, with a confidentiality
// header for private conversation logs). Paths the model names are kept inside the bot's
// log folder. Used on the model worker thread for one exchange.

#include <filesystem>
#include <optional>
#include <string>

#include "core/NoteLimit.h"
#include "json/Value.h"
#include "model/ToolContext.h"

namespace quorvel {

class FileTools {
 public:
  static constexpr std::size_t kNoteLimitBytes = NoteLimit::maxBytes;
  static constexpr std::size_t kChunk = 8000;
  static constexpr std::size_t kListLimit = 500;

  explicit FileTools(const ToolContext& context) : context_(context) {}

  std::string listNotes() const;
  std::string readNote(const json::Object& args) const;
  std::string writeNote(const json::Object& args) const;
  std::string deleteNote(const json::Object& args) const;
  std::string listLogFiles(const json::Object& args) const;
  std::string readLogFile(const json::Object& args) const;

  /// The listing {"path", "count", "files"} of folder, paths relative to base.
  std::string listFiles(const std::filesystem::path& base,
                        const std::filesystem::path& folder) const;
  /// The existing file or folder the path names inside the log folder; InvalidArgument when
  /// it leads outside (absolute paths included) or does not exist.
  std::filesystem::path resolveInLogFolder(const std::string& path) const;
  /// The file's text for read_log_file: its last `lines` lines when 1 or more, cut to the
  /// last 8000 characters.
  static std::string readFile(const std::filesystem::path& file, std::int64_t lines);
  /// The conversation partner of a private log path relative to the log folder, or nothing.
  static std::optional<std::string> privateLogOwner(const std::filesystem::path& relative);
  /// "Tue Dec 15 17:06:12 UTC 2026" in the local time zone.
  static std::string formatModified(std::int64_t epochSeconds);

 private:
  const ToolContext context_;
};

}  // namespace quorvel
