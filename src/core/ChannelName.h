#pragma once
// The channel-name rule shared by the settings checks, the channel views and the history:
// one of # & + ! followed by one or more characters that are not whitespace, comma, NUL,
// BEL or colon. Stateless; any thread.

#include <string_view>

namespace quorvel {

class ChannelName {
 public:
  /// Whether the whole text is a channel name.
  static bool isValid(std::string_view name) noexcept;
  /// Whether the text starts with a channel prefix character (# & + !).
  static bool hasChannelPrefix(std::string_view text) noexcept;
};

}  // namespace quorvel
