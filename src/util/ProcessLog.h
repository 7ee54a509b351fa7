#pragma once
// The process-wide log files below the logs folder: time-stamped appends, serialised per
// file, and the exception log. Each file's path is checked once and its descriptor kept open
// while lines keep coming (a later append closes it after a second without one); no thread
// of its own. A lost line is not its caller's error, but the first failing append to a file
// and the first one that works again after failures each send one notice (`setNotices`).
// Static; any thread.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

class ProcessLog {
 public:
  /// Sets the logs folder (at start-up, before any append).
  static void setFolder(const std::filesystem::path& folder);
  static std::filesystem::path folder();
  /// Appends "[HH:mm:ss yyyy-MM-dd] " + text + "\n" to the file `name` below the logs
  /// folder with one write, creating missing folders. The line is in the file on return; a
  /// file moved, removed or replaced is noticed within the path-check interval of the
  /// previous look at its path, and the next line creates it anew there. A name leading
  /// outside the folder writes nothing. Never throws.
  static void append(std::string_view name, std::string_view text) noexcept;
  static constexpr std::chrono::milliseconds defaultPathCheckInterval{50};
  /// How often at most an open file's path is looked at (tests pass zero: every line).
  static void setPathCheckInterval(std::chrono::nanoseconds interval);
  /// Where the notices of failing and recovered log files go: by default straight to
  /// standard error; the process entry routes them past the terminal interface. A file's
  /// first failing append sends "Cannot append to the log file PATH: REASON (its lines are
  /// lost until an append works again)", its first working one after that "The log file PATH
  /// is written again (N lines were lost)"; further failures send nothing. Each notice is one
  /// line ending in "\n", sent in the order the files changed, one at a time, with no lock of
  /// the log held; it may itself append to a log. None restores the default.
  using Notices = std::function<void(std::string_view line)>;
  static void setNotices(Notices notices);
  /// Appends the failure's message and full description to "exceptions.log".
  static void log(const std::exception_ptr& failure) noexcept;
  /// Adds a secret (the OpenAI key) that every later append writes as "[redacted]"; secrets
  /// replaced since stay redacted. The empty text is ignored.
  static void addSecret(std::string_view secret);
  /// The text with every registered secret replaced by "[redacted]".
  static std::string redact(std::string_view text);
  /// Whether `name`, resolved below `base`, stays inside it (path components compared).
  static bool isInside(const std::filesystem::path& base, std::string_view name);
};

}  // namespace quorvel
