#pragma once
// The ToolHost of a running bot: the tools' view of one Quorvel (nickname, settings, IRC
// client, files, logs, history and memory). Made by the bot's tool set for each call on the
// model worker thread; it holds no state of its own.

#include "model/ToolHost.h"

namespace quorvel {

class Quorvel;

class BotToolHost final : public ToolHost {
 public:
  explicit BotToolHost(Quorvel& bot) : bot_(bot) {}

  std::string nickname() const override;
  json::Object settings() const override;
  std::shared_ptr<irc::IrcClient> ircClient() const override;
  std::filesystem::path logFolder() const override;
  std::filesystem::path notesFolder() override;
  std::filesystem::path noteFile(std::string_view name, bool forWriting) override;
  void logAppend(std::string_view file, std::string_view text) override;
  void appendConversationLog(std::string_view target, std::string_view text) override;
  void recordChannelMessage(std::string_view target, std::string_view sender, std::string_view body) override;
  void addToChatLog(const std::string& conversation, ChatMessagePtr message) override;
  /// Server listings run on the single model worker, so one lock for all bots serialises
  /// them per bot as well.
  std::mutex& listingLock() override;

 private:
  Quorvel& bot_;
};

}  // namespace quorvel
