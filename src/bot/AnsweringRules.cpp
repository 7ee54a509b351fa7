/*
 * Decides from one channel line and its context whether the bot answers now, looks again later or
 * stays silent. The text tests scan by hand: question and open-question words are matched with
 * ASCII case folding, names with Unicode rules when either side is not ASCII. decide() combines
 * them in order of strength: direct address first, then weaker follow-up signs that a cooldown can
 * hold back, and last the open question, tried only if no reply was chosen. Nothing is kept
 * between calls, so the caller supplies the last line, the reply target and the cooldown state.
 */
#include "bot/AnsweringRules.h"

#include <unicode/uchar.h>

#include "core/ChatMessage.h"
#include "util/Clock.h"
#include "util/Text.h"

namespace quorvel {
namespace {

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool asciiWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether text continues at pos with word (ASCII letters compared without case).
bool hasWordAt(std::string_view text, std::size_t pos, std::string_view word) {
  // Clamping pos keeps the unsigned subtraction from wrapping when pos lies past the end. Only the
  // text is folded, so word must be given in lower case.
  if (text.size() - std::min(pos, text.size()) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lowerAscii(text[pos + i]) != word[i]) return false;
  return true;
}
bool boundaryAt(std::string_view text, std::size_t pos) {
  return pos >= text.size() || !asciiWord(text[pos]);
}

bool unicodeWord(char32_t c) {
  return c == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool sameIgnoringCase(char32_t a, char32_t b) { return Text::sameIgnoringCase(a, b); }

std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // A difference overflows only when the operands have opposite signs, so comparing them tells
  // which limit to return.
  if (__builtin_sub_overflow(a, b, &out)) return a > b ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

bool AnsweringRules::isQuestion(std::string_view raw) {
  std::string text = Text::trim(raw);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '?') continue;
    if (i + 1 == text.size()) return true;
    char next = text[i + 1];
    if (asciiSpace(next) || next == '"' || next == '\'' || next == ')' || next == ']') return true;
  }
  static constexpr std::string_view words[] = {
      "who",   "what",  "when", "where",  "why", "how", "which", "whose", "can",
      "could", "would", "will", "should", "is",  "are", "am",    "was",   "were",
      "do",    "does",  "did",  "have",   "has", "any", "anyone"};
  // The boundary keeps "whatever" from matching "what", while "what's" passes because an
  // apostrophe is no word character. It also makes "any" fail on "anyone", which is why that word
  // has its own entry.
  for (std::string_view w : words)
    if (hasWordAt(text, 0, w) && boundaryAt(text, w.size())) return true;
  return false;
}

bool AnsweringRules::isOpenQuestion(std::string_view raw) {
  std::string text = Text::trim(raw);
  static constexpr std::string_view verbs[] = {"does",  "do",   "did", "can", "could",
                                               "would", "will", "is",  "has"};
  auto spaces = [&](std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && asciiSpace(text[end])) ++end;
    return end;
  };
  // (?:any|some)\s?(?:one|body)\b from pos.
  auto anyone = [&](std::size_t pos) {
    for (std::string_view first : {"any", "some"}) {
      if (!hasWordAt(text, pos, first)) continue;
      std::size_t after = pos + first.size();
      // Tries the second word directly after the first, then one white-space character later:
      // "someone" matches with gap 0 and "any one" with gap 1, but two spaces match neither.
      for (std::size_t gap : {std::size_t{0}, std::size_t{1}}) {
        std::size_t at = after + gap;
        if (gap == 1 && (after >= text.size() || !asciiSpace(text[after]))) continue;
        for (std::string_view second : {"one", "body"})
          if (hasWordAt(text, at, second) && boundaryAt(text, at + second.size())) return true;
      }
    }
    return false;
  };
  // (?:there\s+)? from pos.
  auto thereAnyone = [&](std::size_t pos) {
    if (anyone(pos)) return true;
    if (!hasWordAt(text, pos, "there")) return false;
    std::size_t end = spaces(pos + 5);
    return end > pos + 5 && anyone(end);
  };
  if (thereAnyone(0)) return true;
  for (std::string_view verb : verbs) {
    if (!hasWordAt(text, 0, verb)) continue;
    // For "is there someone", the verb ends at 2 and the spaces at 3; "there" is found at 3 and
    // "someone" at 9. Requiring at least one space stops "do" from matching the start of "does".
    std::size_t end = spaces(verb.size());
    if (end > verb.size() && thereAnyone(end)) return true;
  }
  return false;
}

namespace {

/// mentionsName for ASCII text and name: ASCII letters and digits are the only word
/// characters there, and letters the only ones with a case.
bool asciiMentionsName(std::string_view text, std::string_view name) {
  if (name.size() > text.size()) return false;
  for (std::size_t start = 0; start + name.size() <= text.size(); ++start) {
    if (start > 0 && asciiWord(text[start - 1])) continue;
    std::size_t i = 0;
    while (i < name.size() && lowerAscii(text[start + i]) == lowerAscii(name[i])) ++i;
    if (i < name.size()) continue;
    // In "bobby, bob" the name "bob" fits at 0 but is followed by a "b", so the search continues
    // and succeeds at 7.
    if (!boundaryAt(text, start + name.size())) continue;
    return true;
  }
  return false;
}

}  // namespace

bool AnsweringRules::mentionsName(std::string_view textUtf8, std::string_view nameUtf8) {
  if (nameUtf8.empty()) return false;
  // Most lines and nicknames are ASCII: no decoding and no Unicode case tables for them.
  if (Text::isAscii(textUtf8) && Text::isAscii(nameUtf8))
    return asciiMentionsName(textUtf8, nameUtf8);
  // Decoding makes each index a whole character, so the neighbour checks never look at part of a
  // UTF-8 sequence.
  std::u32string text = Text::decode(textUtf8), name = Text::decode(nameUtf8);
  if (name.size() > text.size()) return false;
  for (std::size_t start = 0; start + name.size() <= text.size(); ++start) {
    if (start > 0 && unicodeWord(text[start - 1])) continue;
    std::size_t i = 0;
    while (i < name.size() && sameIgnoringCase(text[start + i], name[i])) ++i;
    if (i < name.size()) continue;
    std::size_t end = start + name.size();
    if (end < text.size() && unicodeWord(text[end])) continue;
    return true;
  }
  return false;
}

bool AnsweringRules::bodyMentionsBot(std::string_view text, std::string_view nickname,
                                     const json::Value* aliases) {
  if (mentionsName(text, nickname)) return true;
  if (!aliases || !aliases->isArray()) return false;
  for (const json::Value& alias : aliases->asArray()) {
    if (alias.isNull()) continue;
    if (mentionsName(text, Text::trim(alias.textOr()))) return true;
  }
  return false;
}

bool AnsweringRules::equalsIgnoreCase(std::string_view a, std::string_view b) {
  return Text::equalsIgnoreCase(a, b);
}

AnsweringRules::Decision AnsweringRules::decide(const Input& in) {
  Decision d;
  bool mention = bodyMentionsBot(in.body, in.nickname, in.aliases);
  bool twoUsers = in.members == 2;
  bool botAsked = false, userAsks = false, repliedTo = false;
  // Follow-up signs count only if the bot itself wrote the last line, recently enough. With 120
  // seconds, a gap of exactly 120000 ms still counts. Outside this window a plain question sets no
  // flag, so it can get only the open-question treatment below.
  if (in.last && in.last->sender() == in.nickname &&
      saturatingDifference(in.time, in.last->time()) <=
          Clock::secondsToMillis(in.followUpSeconds)) {
    botAsked = isQuestion(in.last->body());
    userAsks = isQuestion(in.body);
    // The sender's name is searched for in the bot's line only from three UTF-16 units up, since
    // shorter nicknames easily coincide with ordinary words.
    repliedTo = (in.lastReplyTarget && equalsIgnoreCase(in.sender, *in.lastReplyTarget)) ||
                (Text::utf16Length(in.sender) >= 3 && mentionsName(in.last->body(), in.sender));
  }
  d.tags = "U=" + std::to_string(in.members);
  if (twoUsers) d.tags += " U2";
  if (botAsked) d.tags += " B?";
  if (userAsks) d.tags += " U?";
  if (repliedTo) d.tags += " RE";
  if (mention) d.tags += " @B";
  d.direct = mention || twoUsers || botAsked;
  if (d.direct) {
    d.reply = true;
  } else if (userAsks || repliedTo) {
    // The cooldown affects only this weaker branch, and CD is added only where it held back a
    // reply.
    if (in.coolingDown)
      d.tags += " CD";
    else
      d.reply = true;
  }
  // A reply held back by the cooldown can still end here. With 3 members and the bot's recent line
  // "Done, ann.", ann's "does anyone know?" during a cooldown gives "U=3 U? RE CD OQ" and no
  // immediate reply. A setting below 1 turns this second look off.
  if (!d.reply && in.openQuestionSeconds >= 1 && isOpenQuestion(in.body)) {
    d.tags += " OQ";
    d.openQuestion = true;
  }
  return d;
}

}  // namespace quorvel
