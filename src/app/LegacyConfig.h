#pragma once
// Conversion of the old single-bot settings layout (global keys and one bot's keys side by
// side, "channels" as an array and "channelKeys" beside it) into master settings with one
// entry under "bots". Stateless; any thread.

#include <string_view>

#include "json/Value.h"

namespace quorvel {

class LegacyConfig {
 public:
  /// Whether the key is one of the eleven that belong to the master settings in the old
  /// layout.
  static bool isGlobalKey(std::string_view key) noexcept;
  /// Converts settings in place when they hold "nickname" and no "bots"; returns them.
  /// Throws JsonError for a "channelKeys" that is not an object or a channel that is not text.
  static json::Object& migrate(json::Object& settings);
};

}  // namespace quorvel
