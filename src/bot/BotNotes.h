#pragma once
// A bot's note files: the "notes" folder of its log folder, the note-name rule, and listing,
// reading, saving and deleting notes. The model's note tools, the control API and the
// terminal note editor all come here; there is no common lock and the last write wins.
// Owned by its bot; any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bot/NotesListing.h"
#include "core/NoteLimit.h"
#include "json/Value.h"

namespace quorvel {

class BotNotes {
 public:
  /// The notes of the bot whose log folder this is.
  explicit BotNotes(std::filesystem::path logFolder);

  /// The notes folder, created (owner-only) with its parents when missing.
  std::filesystem::path folder() const;
  /// The note's file in the folder, for the name trimmed. InvalidArgument "'<name>' is not a
  /// valid note name" for an empty, too long or path-like name, one holding a control character
  /// (U+0000 to U+001F, U+007F to U+009F; quoted in the message as "\u00XX"), one shaped like
  /// a temporary file of a write (JsonFiles::isTemporaryName), or one that resolves outside the
  /// folder; "note '<name>' does not exist" for a folder or, unless writing, a missing note.
  std::filesystem::path file(std::string_view name, bool forWriting) const;
  /// {"name", "size", "modified"} per regular file, by name ignoring case; an unreadable
  /// folder gives none. Links are not followed and not listed. Temporary files of a write
  /// are left out and stale ones removed.
  json::Array list() const;
  /// The note file names the prompt's note memories match (NotesListing), the folder created
  /// when missing; read again only after a change.
  NotesListing::Names names() const;
  /// Tells the listing that a note was written or removed.
  void changed() const noexcept { listing_->invalidate(); }
  /// The note as UTF-8 text.
  std::string read(std::string_view name) const;
  /// Creates or replaces the note in one step; at most NoteLimit::maxBytes.
  void save(std::string_view name, std::string_view text) const;
  void remove(std::string_view name) const;

 private:
  const std::filesystem::path logFolder_;
  const std::unique_ptr<NotesListing> listing_;
};

}  // namespace quorvel
