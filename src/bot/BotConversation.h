#pragma once
// How a bot takes part in its conversations: the handling of channel lines (the answering
// rules, cooldown and open questions), of private messages and of joins (greetings), and
// the reply and open-question tasks it queues on the bot's two sequences. A reply builds the
// model input on the reply sequence, holds the sequence while the model answers and ends
// there, so nothing waits for the model and one bot's replies stay in order, one at a time.
// Owned by its bot, which must stop those sequences before destroying it; handlers run on the
// IRC event sequence, tasks on the bot's; every public operation may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/ChatLog.h"
#include "bot/ConversationBot.h"
#include "core/ChatMessage.h"
#include "irc/MemberList.h"
#include "util/SequenceChecker.h"

namespace quorvel {

class BotConversation {
 public:
  static constexpr const char* kRefusal =
      "I'm sorry, my private message features have been disabled.";

  explicit BotConversation(ConversationBot& bot) : bot_(bot) {}
  BotConversation(const BotConversation&) = delete;
  BotConversation& operator=(const BotConversation&) = delete;

  /// A line said in a channel; members are the channel's (the bot included), of which only
  /// the count and the ignored nicknames are looked at.
  void onChannelMessage(const std::string& sender, const std::string& channel,
                        const std::string& text, const irc::MemberList& members);
  /// A private message to the bot.
  void onPrivateMessage(const std::string& sender, const std::string& text);
  /// Someone joined a channel the bot is in (the bot has handled its own join already):
  /// greets when asked to. Failures are dropped.
  void onChannelJoin(const std::string& joiner, const std::string& channel) noexcept;

  /// Notes the reply target (and the cooldown stamp when counted) and queues the reply.
  void replyToChannel(const std::string& channel, std::shared_ptr<ChatLog> log,
                      ChatMessagePtr trigger, bool countsForCooldown);
  /// The delayed second look at an open question.
  void answerOpenQuestion(const std::string& channel, const std::shared_ptr<ChatLog>& log,
                          const ChatMessagePtr& question);
  bool isCoolingDown(const std::string& channel) const;

  /// Nicknames that sent private messages, in order of their first message.
  std::vector<std::string> privateChatNicks() const;

  /// The reply text as one line: line feeds become spaces, carriage returns go.
  static std::string flatten(const std::string& text);

 private:
  // Each reply task holds the bot (`keep`) until its end has run.
  void channelReplyTask(const std::string& channel, const std::shared_ptr<ChatLog>& log,
                        const ChatMessagePtr& trigger, std::shared_ptr<void> keep);
  void privateReplyTask(const std::string& nick, const std::shared_ptr<ChatLog>& log,
                        const ChatMessagePtr& trigger, std::shared_ptr<void> keep);
  void greetingTask(const json::Array& input, const std::shared_ptr<ChatLog>& log,
                    const std::string& channel, const std::string& joiner,
                    std::shared_ptr<void> keep);
  /// From a reply task: queues the exchange and holds the reply sequence until `end` has run
  /// on it with the reply (a failure is logged instead).
  void askModel(json::Array input, std::optional<std::string> user,
                std::shared_ptr<ModelToolSet> tools, std::shared_ptr<void> keep,
                std::function<void(const ChatMessagePtr&)> end);
  void logFailure() noexcept;
  /// Whether the channel (its lower-cased name) is cooling down; stateMutex_ held.
  bool coolingDownLocked(const std::string& key, std::int64_t cooldownMillis) const;

  ConversationBot& bot_;
  SequenceChecker replySequence_;                       // the reply tasks and their ends
  mutable std::mutex stateMutex_;                       // guards the three members below
  std::map<std::string, std::string> lastReplyTarget_;  // lower-cased channel -> nickname
  std::map<std::string, std::int64_t> lastReplyTime_;   // lower-cased channel -> monotonic ms
  std::vector<std::string> privateChatNicks_;
};

}  // namespace quorvel
