#pragma once
// A bot's conversations: the chat logs and channel history, the handling of channel lines
// (the answering rules, cooldown and open questions), private messages and joins, and the
// reply queue ("Quorvel Reply") and open-question scheduler ("Quorvel Scheduler") that run
// the model work. Owned by its bot, which must outlive it; handlers run on the IRC event
// thread, tasks on the two worker threads; every public operation may be called from any
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/ChannelHistory.h"
#include "bot/ChatLog.h"
#include "bot/ChatMessage.h"
#include "bot/ConversationBot.h"
#include "util/SerialExecutor.h"

namespace quorvel {

class BotConversation {
 public:
  static constexpr const char* kRefusal =
      "I'm sorry, my private message features have been disabled.";

  explicit BotConversation(ConversationBot& bot);
  ~BotConversation();
  BotConversation(const BotConversation&) = delete;
  BotConversation& operator=(const BotConversation&) = delete;

  /// A line said in a channel; members are the channel's nicknames (the bot included).
  void onChannelMessage(const std::string& sender, const std::string& channel,
                        const std::string& text, const std::vector<std::string>& members);
  /// A private message to the bot; currentNickname is the nickname the client holds.
  void onPrivateMessage(const std::string& sender, const std::string& text,
                        const std::string& currentNickname);
  /// Someone joined a channel the bot is in; currentNickname is the nickname the client
  /// holds. Failures are dropped.
  void onChannelJoin(const std::string& joiner, const std::string& channel,
                     const std::string& currentNickname) noexcept;

  /// The chat log of the exact target text, created empty on first use.
  ChatLog& getChatLog(const std::string& target);
  /// Adds the line to the channel history when target is a channel name.
  void recordChannelMessage(const std::string& target, const std::string& sender,
                            const std::string& body);
  ChannelHistory& channelHistory() noexcept { return history_; }

  /// Notes the reply target (and the cooldown stamp when counted) and queues the reply.
  void replyToChannel(const std::string& channel, ChatLog& log, ChatMessagePtr trigger,
                      bool countsForCooldown);
  /// The delayed second look at an open question.
  void answerOpenQuestion(const std::string& channel, ChatLog& log, ChatMessagePtr question);
  bool isCoolingDown(const std::string& channel) const;

  /// Nicknames that sent private messages, in order of their first message.
  std::vector<std::string> privateChatNicks() const;
  /// Tasks waiting in the reply queue (for tests and views).
  std::size_t pendingReplies() const { return replies_.pending(); }

  /// The reply text as one line: line feeds become spaces, carriage returns go.
  static std::string flatten(const std::string& text);

  /// Stops both worker threads after their running task; queued work is dropped.
  void shutdown();

 private:
  void channelReplyTask(const std::string& channel, ChatLog& log, const ChatMessagePtr& trigger);
  void privateReplyTask(const std::string& nick, ChatLog& log, const ChatMessagePtr& trigger);
  void greetingTask(json::Array input, ChatLog& log, const std::string& channel,
                    const std::string& joiner);
  void logFailure() noexcept;

  ConversationBot& bot_;
  ChannelHistory history_;
  std::map<std::string, std::unique_ptr<ChatLog>> chatLogs_;  // guarded by the bot's lock

  mutable std::mutex stateMutex_;                       // guards the three members below
  std::map<std::string, std::string> lastReplyTarget_;  // lower-cased channel -> nickname
  std::map<std::string, std::int64_t> lastReplyTime_;   // lower-cased channel -> monotonic ms
  std::vector<std::string> privateChatNicks_;

  // Last, so that they stop before the state their tasks use goes away.
  SerialExecutor scheduler_;
  SerialExecutor replies_;
};

}  // namespace quorvel
