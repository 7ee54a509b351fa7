#pragma once
// What the built-in model tools need of their bot: its configured nickname and live
// settings, its IRC client, its log folder and notes, its log append, the channel history
// and the conversation memory. The bot's tool set implements it over a Quorvel; tests use a
// small fake. Called on the model worker.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/ChatMessage.h"
#include "json/Value.h"

namespace quorvel {

namespace irc {
class IrcClient;
}

class ToolHost {
 public:
  virtual ~ToolHost() = default;
  /// The configured nickname (not the one the IRC client currently holds).
  virtual std::string nickname() const = 0;
  /// A snapshot of the bot's live settings.
  virtual json::Object settings() const = 0;
  /// Calls the reader with the live settings under their lock (or with a snapshot).
  virtual void readSettings(const std::function<void(const json::Object&)>& reader) const {
    reader(settings());
  }
  /// The IRC client, or none before the first connection.
  virtual std::shared_ptr<irc::IrcClient> ircClient() const = 0;
  /// The bot's log folder (may not exist yet).
  virtual std::filesystem::path logFolder() const = 0;
  /// The notes folder, created when missing.
  virtual std::filesystem::path notesFolder() = 0;
  /// The note file of a name; InvalidArgument for a refused name or, unless writing, a
  /// missing note.
  virtual std::filesystem::path noteFile(std::string_view name, bool forWriting) = 0;
  /// Called after a note was written or removed through `noteFile`.
  virtual void notesChanged() noexcept {}
  /// Appends one time-stamped line to a file of the bot's log folder.
  virtual void logAppend(std::string_view file, std::string_view text) = 0;
  /// Appends a line to the conversation log of a channel or nickname; names that would
  /// reach another file of the bot (its exceptions or tools log, a note) write nothing there.
  virtual void appendConversationLog(std::string_view target, std::string_view text) {
    logAppend(std::string(target) + ".log", text);
  }
  /// Keeps a line of the bot in the channel history (for well-formed channel names).
  virtual void recordChannelMessage(std::string_view target, std::string_view sender,
                                    std::string_view body) = 0;
  /// Adds a message to the conversation memory of that target.
  virtual void addToChatLog(const std::string& conversation, ChatMessagePtr message) = 0;
};

}  // namespace quorvel
