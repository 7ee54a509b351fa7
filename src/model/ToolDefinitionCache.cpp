/*
 * Looks definitions up by the tool set's key and builds them on a miss; a tool set without a key
 * is built anew each time.
 */
#include "model/ToolDefinitionCache.h"

#include "model/ModelToolSet.h"

namespace quorvel {

json::Array ToolDefinitionCache::definitions(ModelToolSet& tools) {
  std::optional<std::string> key = tools.definitionsKey();
  if (!key) return tools.getToolDefinitions();
  if (auto it = entries_.find(*key); it != entries_.end()) return it->second;
  json::Array built = tools.getToolDefinitions();
  if (tools.definitionsKey() != key) return built;  // the settings changed meanwhile: not kept
  // Emptied before the insert, so the limit is never exceeded.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.emplace(std::move(*key), built);
  return built;
}

}  // namespace quorvel
