#pragma once
// The recent lines of one conversation (a channel or a private partner), at most 255, and
// the builder of the model input of an exchange. Owned by its bot, which outlives it; every
// operation takes the log's own lock, the builders then work on a snapshot without it.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/ConversationHost.h"
#include "core/ChatMessage.h"
#include "json/Value.h"

namespace quorvel {

class ChatLog {
 public:
  static constexpr std::size_t maxMessages = 255;

  explicit ChatLog(ConversationHost& bot) : bot_(bot) {}
  ChatLog(const ChatLog&) = delete;
  ChatLog& operator=(const ChatLog&) = delete;

  /// Appends the message, dropping the oldest once more than 255 are held.
  void add(ChatMessagePtr message);
  /// The same, in one step with getLastMessage before it: returns the newest message the
  /// list held before, or none.
  ChatMessagePtr addAfterLast(ChatMessagePtr message);
  /// The newest message, or none.
  ChatMessagePtr getLastMessage() const;
  /// A copy of the list, oldest first.
  std::vector<ChatMessagePtr> getMessages() const;
  /// The last "contextDepth" lines as `sender said "body"`, joined with "\n".
  std::string getConversationalContext() const;
  /// The model input answering the trigger: the system element (preamble, bot operators,
  /// note memories, definitions), the conversation up to the trigger cut to "contextDepth"
  /// lines, and the closing "respond as <nickname>:" element. Does file and network work.
  json::Array getGPTMessages(const ChatMessagePtr& trigger) const;
  /// The definitions of the conversation's less common words from the bot's
  /// "definitionServer", or the empty text.
  std::string getPreambleFromContextServer(std::string_view conversation) const;

  /// The bot-operator sentence of the "botOps" setting, or the empty text.
  static std::string getBotOpsPrompt(const json::Object& settings);

 private:
  ConversationHost& bot_;
  mutable std::mutex mutex_;  // guards messages_
  std::deque<ChatMessagePtr> messages_;
};

}  // namespace quorvel
