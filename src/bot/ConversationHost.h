#pragma once
// What the conversation memory (chat logs, channel history, note memories) needs of its bot:
// the live settings, the bot's log folder and notes, and its two log appends. The bot object
// implements it; tests use a small fake. Every operation may be called from any thread.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "bot/NotesListing.h"
#include "json/SharedObject.h"

namespace quorvel {

class ConversationHost {
 public:
  virtual ~ConversationHost() = default;
  /// The bot's live settings object.
  virtual const std::shared_ptr<json::SharedObject>& settings() const noexcept = 0;
  /// The bot's log folder (nothing is created or checked).
  virtual std::filesystem::path getLogFolder() const = 0;
  /// The notes folder, created when missing.
  virtual std::filesystem::path getNotesFolder() = 0;
  /// The canonical path of a note; InvalidArgument for a refused name or a missing note.
  virtual std::filesystem::path getNoteFile(std::string_view name, bool forWriting) = 0;
  /// The note file names (NotesListing); IoError when the folder cannot be read.
  virtual NotesListing::Names noteNames() { return NotesListing::read(getNotesFolder()); }
  /// Appends one time-stamped line to a file of the bot's log folder; never throws.
  virtual void logAppend(std::string_view file, std::string_view text) noexcept = 0;
  /// Writes the message (if any), the failure's message and its description to the bot's
  /// "exceptions.log"; never throws.
  virtual void log(std::optional<std::string_view> message,
                   const std::exception_ptr& failure) noexcept = 0;
};

}  // namespace quorvel
