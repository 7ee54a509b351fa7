#pragma once
// A bot's files and memory of conversations: the log appends under its folder of the logs
// folder, its exception log, the chat logs by target, the channel history and the notes.
// It is what the conversation memory sees of its bot. Owned by the bot; any thread. Three
// plain locks, each taken alone or in this order: the history lock (around the channel
// history's calls), then the log lock (around one append); the chat-log lock is never held
// with another.

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bot/BotNotes.h"
#include "bot/ChannelHistory.h"
#include "bot/ChatLog.h"
#include "bot/ConversationHost.h"
#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class BotFiles final : public ConversationHost {
 public:
  /// The files of bot `id` under `logsFolder` (empty: the process has none, and no bot file
  /// is written). Creates the notes folder and clears stale temporary files from it.
  BotFiles(std::string id, std::shared_ptr<json::SharedObject> settings,
           std::filesystem::path logsFolder);
  BotFiles(const BotFiles&) = delete;
  BotFiles& operator=(const BotFiles&) = delete;

  const std::shared_ptr<json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  std::filesystem::path getLogFolder() const override { return logsFolder_ / id_; }
  std::filesystem::path getNotesFolder() override { return notes_.folder(); }
  std::filesystem::path getNoteFile(std::string_view name, bool forWriting) override {
    return notes_.file(name, forWriting);
  }
  NotesListing::Names noteNames() override { return notes_.names(); }
  /// Appends one time-stamped line to a file of the bot's folder; a name that leads out of
  /// it, or into the notes folder, is dropped. Never throws: a file whose appends fail is
  /// told of by the process log's notices, as every log file is.
  void logAppend(std::string_view file, std::string_view text) noexcept override;
  void log(std::optional<std::string_view> message,
           const std::exception_ptr& failure) noexcept override;

  /// The log file name of a conversation (target + ".log"), or none when it would be
  /// anything but a plain log of the bot's folder (a "." or ".." segment, a path into the
  /// notes folder, the bot's own "exceptions.log" or "tools.log").
  static std::optional<std::string> conversationLogFile(std::string_view target);
  /// Appends to the conversation's log; a refused name writes nothing and is logged.
  void appendConversationLog(std::string_view target, std::string_view text) noexcept;

  /// The chat log of exactly this target, created empty when missing.
  std::shared_ptr<ChatLog> chatLog(const std::string& target);
  /// Adds the line to the channel history when the target is a channel name.
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body);
  /// The channel's history snapshot (ChannelHistory::snapshot).
  json::Object historySnapshot(std::string_view channel);

  const BotNotes& notes() const noexcept { return notes_; }

 private:
  const std::string id_;
  const std::shared_ptr<json::SharedObject> settings_;
  const std::filesystem::path logsFolder_;
  const BotNotes notes_;  // in the log folder of logsFolder_ and id_

  std::mutex logMutex_;  // guards logNames_; serialises the bot's appends
  /// Whether each log file name written lately stays inside the bot's folder.
  std::map<std::string, bool, std::less<>> logNames_;

  std::mutex chatLogsMutex_;  // guards chatLogs_
  std::map<std::string, std::shared_ptr<ChatLog>> chatLogs_;

  std::mutex historyMutex_;  // orders the history's calls (and the log lines they write)
  ChannelHistory channelHistory_;
};

}  // namespace quorvel
