#pragma once
// How a bot's model endpoints are found: its own setting, else the global one, else a
// fallback; and the Responses endpoint, which an older completions address still names.
// Pure; any thread.

#include <optional>
#include <string>

#include "json/Value.h"

namespace quorvel {

class ApiUrls {
 public:
  /// The bot's value when it has the key at all, else the global value, else fallback; a
  /// null value reads as fallback, a number or boolean as its JSON text.
  static std::optional<std::string> resolve(const json::Value* own,
                                            const std::optional<json::Value>& global,
                                            std::optional<std::string> fallback);
  /// The Responses address when it is not blank (as stored, untrimmed); else a completions
  /// address holding "/chat/completions" with that made "/responses"; else the provider's.
  static std::string responses(const std::optional<std::string>& responsesUrl,
                               const std::optional<std::string>& completionsUrl);
};

}  // namespace quorvel
