#pragma once
// The tests behind a bot's decision to answer a channel line: questions, open questions,
// whole-word mentions, and the decision with its log tags. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class ChatMessage;

class AnsweringRules {
 public:
  /// A question mark followed by white space, a quote, ) or ], or ending the trimmed text;
  /// or the trimmed text starts with a question word ("who", "can", "anyone"...).
  static bool isQuestion(std::string_view text);
  /// The trimmed text starts like "anyone", "does anybody", "is there someone"...
  static bool isOpenQuestion(std::string_view text);
  /// Whether name occurs in text as a whole word (not touching a letter, digit or "_"),
  /// compared case-insensitively. An empty name never matches.
  static bool mentionsName(std::string_view text, std::string_view name);
  /// Whether the text mentions the nickname or one of the aliases (a JSON array whose
  /// elements are read as text and trimmed).
  static bool bodyMentionsBot(std::string_view text, std::string_view nickname,
                              const json::Value* aliases);
  /// Case-insensitive equality, one character at a time.
  static bool equalsIgnoreCase(std::string_view a, std::string_view b);

  struct Input {
    std::string_view sender;
    std::string_view body;
    std::int64_t time = 0;                 // of the new line, ms since the epoch
    std::string_view nickname;             // the bot's configured nickname
    const json::Value* aliases = nullptr;  // setting "aliases"
    std::int64_t members = 0;              // channel nicknames not ignored
    const ChatMessage* last = nullptr;     // newest chat-log line before this one
    std::int64_t followUpSeconds = 120;
    std::optional<std::string> lastReplyTarget;  // in this channel
    bool coolingDown = false;
    std::int64_t openQuestionSeconds = 60;
  };
  struct Decision {
    std::string tags;           // "U=3 U? RE CD OQ"...
    bool reply = false;         // answer now
    bool direct = false;        // asked for directly: does not count for the cooldown
    bool openQuestion = false;  // look again after openQuestionSeconds
  };
  static Decision decide(const Input& input);
};

}  // namespace quorvel
