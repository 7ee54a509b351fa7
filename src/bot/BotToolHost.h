#pragma once
// The ToolHost of a running bot: the tools' view of one Quorvel (nickname, settings, IRC
// client, files, logs, history and memory). Made by the bot for each model request and
// owned by its tool set, so the bot lives as long as a tool call may run; no other state.

#include <memory>

#include "model/ToolHost.h"

namespace quorvel {

class Quorvel;

class BotToolHost final : public ToolHost {
 public:
  explicit BotToolHost(std::shared_ptr<Quorvel> bot);

  std::string nickname() const override;
  json::Object settings() const override;
  void readSettings(const std::function<void(const json::Object&)>& reader) const override;
  std::shared_ptr<irc::IrcClient> ircClient() const override;
  std::filesystem::path logFolder() const override;
  std::filesystem::path notesFolder() override;
  std::filesystem::path noteFile(std::string_view name, bool forWriting) override;
  void notesChanged() noexcept override;
  void logAppend(std::string_view file, std::string_view text) override;
  void appendConversationLog(std::string_view target, std::string_view text) override;
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body) override;
  void addToChatLog(const std::string& conversation, ChatMessagePtr message) override;

 private:
  const std::shared_ptr<Quorvel> holder_;  // keeps the bot alive while its tools run
  Quorvel& bot_;
};

}  // namespace quorvel
