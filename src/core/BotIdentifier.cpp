/*
 * Decides whether a text may name a bot's file and folder by testing its characters, then its
 * outer dots, then a lower-cased copy against reserved names. The first failed test throws, and
 * passing returns nothing.
 */
#include "core/BotIdentifier.h"

#include <algorithm>
#include <string>

#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

namespace {

// Slash, backslash, colon and white space are missing from this set, so an identifier stays a
// single path component.
bool isIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '[' || c == ']' || c == '{' || c == '}' || c == '^' || c == '`' ||
         c == '.';
}

// "<base>" or "<base>.<anything>".
bool isDeviceName(std::string_view lower, std::string_view base) {
  if (!Text::startsWith(lower, base)) return false;
  return lower.size() == base.size() || lower[base.size()] == '.';
}

bool isReserved(const std::string& lower) {
  if (lower == "quorvel" || lower == "pricing" || lower == "usage") return true;
  // The process files of the logs folder share it with the bots' folders.
  if (lower == "exceptions.log" || lower == "openai.log" || lower == "usage.json") return true;
  // Windows treats these as devices even with an extension: "con" and "con.log" are refused,
  // "console" is not.
  for (auto base : {"con", "prn", "aux", "nul"})
    if (isDeviceName(lower, base)) return true;
  for (auto prefix : {"com", "lpt"}) {
    // "com1" and "com1.txt" are refused, "com0" and "com10" are not. The length test must come
    // first because lower[3] is read.
    if (lower.size() >= 4 && Text::startsWith(lower, prefix) && lower[3] >= '1' &&
        lower[3] <= '9' && (lower.size() == 4 || lower[4] == '.'))
      return true;
  }
  return false;
}

}  // namespace

void BotIdentifier::validate(std::string_view id) {
  auto refuse = [&] {
    throw InvalidArgument("Invalid or reserved bot identifier: " + std::string(id));
  };
  // std::all_of is true for an empty range, so emptiness needs its own test, which also guards
  // front() and back() below.
  if (id.empty() || !std::all_of(id.begin(), id.end(), isIdChar)) refuse();
  if (id.front() == '.' || id.back() == '.') refuse();
  if (isReserved(Text::asciiLower(id))) refuse();
}

}  // namespace quorvel
