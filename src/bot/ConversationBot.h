#pragma once
// What the answering rules, private replies and greetings need of their bot, beyond the
// conversation memory: its names, counters, notifications, chat logs, channel history,
// conversation logs, reply and scheduler sequences, model exchanges, tool sets and raw IRC
// sends. The bot object implements it; tests use a fake. Any thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bot/ChatLog.h"
#include "bot/ConversationHost.h"
#include "core/ChannelMessageEvent.h"
#include "core/ChatMessage.h"
#include "core/PrivateMessageEvent.h"
#include "json/Value.h"
#include "util/SerialExecutor.h"

namespace quorvel {

class ModelToolSet;

class ConversationBot : public ConversationHost {
 public:
  virtual const std::string& id() const noexcept = 0;
  /// The configured nickname (as of construction or the latest connect).
  virtual std::string nickname() const = 0;
  /// Whether nick is the nickname the IRC client currently holds on the server.
  virtual bool isOwnNickname(const std::string& nick) const = 0;
  /// Whether nick is the nickname another bot of this process holds on its server now.
  virtual bool isSiblingNickname(const std::string& nick) const = 0;

  virtual void countSeen() noexcept = 0;
  virtual void countHandled() noexcept = 0;
  virtual void fireChannelMessage(const ChannelMessageEvent& event) = 0;
  virtual void firePrivateMessage(const PrivateMessageEvent& event) = 0;
  virtual void fireStats() = 0;

  /// The chat log of exactly this target, created empty when missing.
  virtual std::shared_ptr<ChatLog> getChatLog(const std::string& target) = 0;
  /// Adds the line to the channel history when the target is a channel name.
  virtual void recordChannelMessage(std::string_view target, std::string_view sender,
                                    std::string_view body) = 0;
  /// Appends a line to the log of a channel or private partner (target + ".log").
  virtual void appendConversationLog(std::string_view target, std::string_view text) noexcept = 0;
  /// "Quorvel Reply" (a sequence on the blocking pool): channel replies, private replies and
  /// greetings, one at a time; a reply holds it while the model answers.
  virtual SerialExecutor& replyExecutor() noexcept = 0;
  /// "Quorvel Scheduler" (a sequence on the serving pool): delayed open-question checks.
  virtual SerialExecutor& openQuestionScheduler() noexcept = 0;
  /// Shares the bot's lifetime: a queued task holds it weakly and runs only while the bot
  /// exists, holding it for as long as it runs.
  virtual std::shared_ptr<void> lifetime() = 0;

  /// The tool set of a conversation with target (a channel name or a nickname).
  virtual std::shared_ptr<ModelToolSet> createTools(const std::string& target) = 0;
  /// What a model exchange hands back: the reply, or the failure that kept it from being made.
  using ModelAnswer = std::function<void(ChatMessagePtr reply, std::exception_ptr failure)>;
  /// Queues one model exchange of this bot and returns; `then` is called once with the reply
  /// (the apology on a failed exchange), on the model's worker or, on a failure to queue it,
  /// on the calling thread.
  virtual void callModel(json::Array input, std::optional<std::string> user,
                         std::shared_ptr<ModelToolSet> tools, ModelAnswer then) = 0;

  /// PRIVMSG and NOTICE through the current IRC client, split as needed; nothing else is
  /// recorded. Fail when there is no client or the text is refused.
  virtual void ircSendMessage(const std::string& target, const std::string& text) = 0;
  virtual void ircSendNotice(const std::string& target, const std::string& text) = 0;
  /// Whether the current IRC client tracks a channel of that name.
  virtual bool ircInChannel(const std::string& channel) const = 0;
};

}  // namespace quorvel
