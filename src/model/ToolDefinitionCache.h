#pragma once
// The tool definitions the model client has built, kept by the key their tool set gives
// (the target and the settings they depend on), so an exchange with the same tools copies
// them instead of building them again. Owned by the model client; its worker thread only.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "json/Value.h"

namespace quorvel {

class ModelToolSet;

class ToolDefinitionCache {
 public:
  /// Beyond this many keys the cache starts afresh.
  static constexpr std::size_t kMaxEntries = 256;

  /// The tool set's definitions: kept ones when its key was seen, else built and kept
  /// unless its key changed while they were built (a settings change meanwhile).
  json::Array definitions(ModelToolSet& tools);

 private:
  std::unordered_map<std::string, json::Array> entries_;
};

}  // namespace quorvel
