#pragma once
// What the model client reads of the global settings: the OpenAI key and the endpoint
// overrides. The master settings implement it; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class ModelApiSettings {
 public:
  virtual ~ModelApiSettings() = default;
  /// The stored key, the empty text when none is stored.
  virtual std::string openAiKey() const = 0;
  /// The stored global value of an endpoint key ("modelsApiUrl", "responsesApiUrl",
  /// "completionsApiUrl"), none when absent.
  virtual std::optional<json::Value> apiUrl(std::string_view key) const = 0;
};

}  // namespace quorvel
