#pragma once
// Automatic note memories: the notes named after the speaker ("nickname.<nick>...") or
// after a word of the message ("token.<word>...") and the guidance on how the bot's memory
// works, written into the system text. Static; runs on the thread that builds the model input.

#include <set>
#include <string>
#include <string_view>

#include "bot/ConversationHost.h"
#include "core/ChatMessage.h"
#include "core/NoteLimit.h"
#include "json/Value.h"

namespace quorvel {

class ContextNotes {
 public:
  static constexpr std::size_t maxMatches = 64;
  static constexpr std::size_t maxNoteBytes = NoteLimit::maxBytes;
  static constexpr std::size_t maxContentUnits = 65536;

  /// The guidance, then the matching notes of the message (when there is one) with the
  /// limit and failure notices. Never throws for unreadable notes: they become error
  /// entries and "exceptions.log" entries.
  static std::string forMessage(ConversationHost& bot, const ChatMessage* message);
  /// The memory guidance naming "contextDepth", or the empty text when the bot may not
  /// write notes.
  static std::string memoryGuidance(const json::Object& settings);
  /// Whether a note of that file name is a memory for the sender and words (lower-cased).
  static bool matches(std::string_view name, std::string_view nick,
                      const std::set<std::string>& words);
  /// The lower-cased runs of letters, digits and "_" of a text, without duplicates.
  static std::set<std::string> words(std::string_view text);
  /// Whether a precedes b in UTF-16 code-unit order.
  static bool utf16Less(std::string_view a, std::string_view b);
};

}  // namespace quorvel
