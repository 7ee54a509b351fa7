#pragma once
// What the answering rules, private replies and greetings need of their bot, beyond the
// conversation memory: its names, lock, counters, notifications, model exchanges, tool sets
// and raw IRC sends. The bot object implements it; tests use a fake. Any thread.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bot/ChannelMessageEvent.h"
#include "bot/ChatMessage.h"
#include "bot/ConversationHost.h"
#include "bot/PrivateMessageEvent.h"
#include "json/Value.h"

namespace quorvel {

class ModelToolSet;

class ConversationBot : public ConversationHost {
 public:
  virtual const std::string& id() const noexcept = 0;
  /// The configured nickname (as of construction or the latest connect).
  virtual std::string nickname() const = 0;
  /// The bot's own lock: guards its chat logs, history calls and log appends. Recursive,
  /// because history records are appended while it is held.
  virtual std::recursive_mutex& botLock() const noexcept = 0;

  virtual void countMessageSeen() noexcept = 0;
  virtual void countMessageHandled() noexcept = 0;
  virtual void fireChannelMessage(const ChannelMessageEvent& event) = 0;
  virtual void firePrivateMessage(const PrivateMessageEvent& event) = 0;
  virtual void fireStats() = 0;

  /// The tool set of a conversation with target (a channel name or a nickname).
  virtual std::shared_ptr<ModelToolSet> createTools(const std::string& target) = 0;
  /// Queues one model exchange of this bot; the future yields the reply (the apology on a
  /// failed exchange).
  virtual std::future<ChatMessagePtr> callModel(json::Array input, std::optional<std::string> user,
                                                std::shared_ptr<ModelToolSet> tools) = 0;

  /// PRIVMSG and NOTICE through the current IRC client, split as needed; nothing else is
  /// recorded. Fail when there is no client or the text is refused.
  virtual void ircSendMessage(const std::string& target, const std::string& text) = 0;
  virtual void ircSendNotice(const std::string& target, const std::string& text) = 0;
  /// Whether the current IRC client tracks a channel of that name.
  virtual bool ircInChannel(const std::string& channel) const = 0;
  /// Forgets the pending channel-operator request of the lower-cased channel name.
  virtual void clearOpRequest(const std::string& lowerChannel) = 0;
};

}  // namespace quorvel
