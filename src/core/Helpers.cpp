/*
 * Reduces a text to its distinct uncommon words, and answers small questions about JSON arrays and
 * settings. The word path lower-cases the whole text, cuts it at whitespace, trims each token's
 * punctuation and then drops common and repeated words; trimming has to come first because both
 * comparisons need the bare word. Nothing is kept between calls.
 */
#include "core/Helpers.h"

#include <algorithm>
#include <array>

#include "util/Text.h"

namespace quorvel {
namespace {

// Entries must be lower case, as they are compared with lower-cased words. The array size must
// match the list: spare slots would be empty views, and the empty word would then count as common.
constexpr std::array<std::string_view, 103> kCommonWords = {
    "the",   "be",    "to",   "of",    "and",   "a",       "in",   "that",  "have", "i",    "it",
    "for",   "not",   "on",   "with",  "he",    "as",      "you",  "do",    "at",   "this", "but",
    "his",   "by",    "from", "they",  "we",    "say",     "her",  "she",   "or",   "an",   "will",
    "my",    "one",   "all",  "would", "there", "their",   "what", "so",    "up",   "out",  "if",
    "about", "who",   "get",  "which", "go",    "me",      "when", "make",  "can",  "like", "time",
    "no",    "just",  "him",  "know",  "take",  "person",  "into", "year",  "your", "good", "some",
    "could", "them",  "see",  "other", "than",  "then",    "now",  "look",  "only", "come", "its",
    "over",  "think", "also", "back",  "after", "use",     "two",  "how",   "our",  "work", "first",
    "well",  "way",   "even", "new",   "want",  "because", "any",  "these", "give", "day",  "most",
    "us",    "yes",   "no",   "maybe"};

bool isTrimmed(char c) {
  return c == '.' || c == '?' || c == '!' || c == ',' || c == ':' || c == ';';
}

bool isSplit(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Punctuation inside a word stays: "e.g.," becomes "e.g". For "?!" the first loop moves b up to e,
// so the second does not run and the result is empty.
std::string Helpers::trimPeriods(std::string_view word) {
  std::size_t b = 0, e = word.size();
  while (b < e && isTrimmed(word[b])) ++b;
  while (e > b && isTrimmed(word[e - 1])) --e;
  return std::string(word.substr(b, e - b));
}

// For "  Hi, THE hi!" the tokens are "", "hi,", "the" and "hi!", and the result is ["", "hi"]: the
// empty word is not in the common list.
json::Array Helpers::getUncommonWords(std::string_view text) {
  std::string lower = Text::toLower(text);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  // A leading run of whitespace yields one empty token; a trailing one yields none.
  while (true) {
    std::size_t start = i;
    while (i < lower.size() && !isSplit(lower[i])) ++i;
    tokens.push_back(lower.substr(start, i - start));
    while (i < lower.size() && isSplit(lower[i])) ++i;
    if (i >= lower.size()) break;
  }
  json::Array out;
  std::vector<std::string> seen;
  for (const auto& token : tokens) {
    std::string word = trimPeriods(token);
    if (std::find(kCommonWords.begin(), kCommonWords.end(), word) != kCommonWords.end()) continue;
    if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
    seen.push_back(word);
    out.emplace_back(word);
  }
  return out;
}

// A null array or value counts as no match.
bool Helpers::inJSONArray(const json::Value* array, const std::string* value) {
  if (!array || !value) return false;
  return inJSONArray(*array, *value);
}

bool Helpers::inJSONArray(const json::Value& array, std::string_view value) {
  if (!array.isArray()) return false;
  for (const auto& element : array.asArray())
    if (element.isString() && element.asString() == value) return true;
  return false;
}

std::string Helpers::webInterfaceAddress(const json::Object& masterSettings) {
  return "http://127.0.0.1:" + std::to_string(masterSettings.getInt("apiPort", 6553)) + "/";
}

}  // namespace quorvel
