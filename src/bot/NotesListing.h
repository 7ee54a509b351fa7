#pragma once
// The names in a bot's notes folder, as the note memories of every prompt match them: temporary
// files of a write left out, in UTF-16 order. Read again only when the folder (its device, inode
// or modification time) changed or a write of ours said so: a prompt costs a stat, not a reading of
// the folder. Owned by BotNotes; any thread.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

class NotesListing {
 public:
  using Names = std::shared_ptr<const std::vector<std::string>>;
  /// A folder read less than this after its last change is read again next time: a change
  /// in the same tick of the file system's clock would leave its modification time as it was.
  static constexpr std::chrono::seconds kSettleTime{2};

  explicit NotesListing(std::filesystem::path folder);

  /// The names, from the last reading while the folder is unchanged. IoError "<folder>:
  /// <reason>" when it cannot be read.
  Names names();
  /// The next call reads the folder again (after a note was written or removed here).
  void invalidate() noexcept;

  /// Reads the folder now: clears stale temporary files, then lists it.
  static Names read(const std::filesystem::path& folder);

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;  // guards the members below; held while the folder is read
  bool valid_ = false;
  struct stat seen_ {};  // the folder as it was just before the last reading
  Names names_;
};

}  // namespace quorvel
