/*
 * Tests channel names character by character without changing them; isValid builds on the prefix
 * test and then scans the rest.
 */
#include "core/ChannelName.h"

namespace quorvel {

bool ChannelName::hasChannelPrefix(std::string_view text) noexcept {
  if (text.empty()) return false;
  char c = text.front();
  return c == '#' || c == '&' || c == '+' || c == '!';
}

bool ChannelName::isValid(std::string_view name) noexcept {
  // A bare prefix such as "#" is refused. The scan below skips the first character, so "##" is
  // valid while "#a:b" is not.
  if (name.size() < 2 || !hasChannelPrefix(name)) return false;
  for (char c : name.substr(1)) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ',':
      case '\0':
      case '\a':
      case ':':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quorvel
