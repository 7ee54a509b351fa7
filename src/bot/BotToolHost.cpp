/*
 * Passes the calls of the bot's tools on to the bot, keeping no state of its own besides the
 * shared pointer that holds the bot alive. Results and exceptions come straight from the bot.
 */
#include "bot/BotToolHost.h"

#include "bot/ChatLog.h"
#include "bot/Quorvel.h"

namespace quorvel {

// bot_ refers to what holder_ owns, so the pointer must not be null and holder_ has to be
// initialized first.
BotToolHost::BotToolHost(std::shared_ptr<Quorvel> bot) : holder_(std::move(bot)), bot_(*holder_) {}

std::string BotToolHost::nickname() const { return bot_.nickname(); }
json::Object BotToolHost::settings() const { return bot_.settings()->snapshot(); }
void BotToolHost::readSettings(const std::function<void(const json::Object&)>& reader) const {
  // The reader runs inside the settings object's read call, so it should not keep the reference
  // afterwards; settings() gives a snapshot for that.
  bot_.settings()->read([&](const json::Object& s) { reader(s); });
}
std::shared_ptr<irc::IrcClient> BotToolHost::ircClient() const { return bot_.client(); }
std::filesystem::path BotToolHost::logFolder() const { return bot_.getLogFolder(); }
std::filesystem::path BotToolHost::notesFolder() { return bot_.getNotesFolder(); }
std::filesystem::path BotToolHost::noteFile(std::string_view name, bool forWriting) {
  return bot_.getNoteFile(name, forWriting);
}
// For tools that write a note through its path: only BotNotes::save and remove invalidate the
// listing themselves.
void BotToolHost::notesChanged() noexcept { bot_.notes().changed(); }
void BotToolHost::logAppend(std::string_view file, std::string_view text) {
  bot_.logAppend(file, text);
}
void BotToolHost::appendConversationLog(std::string_view target, std::string_view text) {
  bot_.appendConversationLog(target, text);
}
void BotToolHost::recordChannelMessage(std::string_view target, std::string_view sender,
                                       std::string_view body) {
  bot_.recordChannelMessage(target, sender, body);
}
void BotToolHost::addToChatLog(const std::string& conversation, ChatMessagePtr message) {
  bot_.getChatLog(conversation)->add(std::move(message));
}

}  // namespace quorvel
