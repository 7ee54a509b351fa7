#pragma once
// Every key the program reads from the master settings ("quorvel.json") and from a bot's
// settings file, for the documentation and its check. Constant data; any thread.

#include <string_view>
#include <vector>

namespace quorvel {

class SettingsKeys {
 public:
  /// The keys of "quorvel.json" ("bots" holds the bots' settings by identifier).
  static const std::vector<std::string_view>& master();
  /// The keys of a bot's settings object.
  static const std::vector<std::string_view>& bot();
};

}  // namespace quorvel
