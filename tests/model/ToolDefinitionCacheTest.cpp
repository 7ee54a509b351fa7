#include <gtest/gtest.h>

#include <functional>

#include "model/ModelToolSet.h"
#include "model/ToolDefinitionCache.h"

using namespace quorvel;

namespace {

// Definitions that name how often they were built; the key may change during a build.
class CountingTools final : public ModelToolSet {
 public:
  json::Array getToolDefinitions() override {
    ++builds;
    if (duringBuild) duringBuild();
    return json::Array{json::Object{{"build", builds}}};
  }
  std::optional<std::string> definitionsKey() override { return key; }
  std::string getInstructions() override { return ""; }
  std::string execute(const std::string&, const std::optional<std::string>&) override { return ""; }

  std::optional<std::string> key = "k";
  int builds = 0;
  std::function<void()> duringBuild;
};

int build(const json::Array& definitions) {
  return static_cast<int>(definitions.at(0).asObject().getInt("build", 0));
}

}  // namespace

TEST(ToolDefinitionCache, KeepsDefinitionsByKeyOnlyWhenTheKeyHeldStill) {
  ToolDefinitionCache cache;
  CountingTools tools;
  EXPECT_EQ(build(cache.definitions(tools)), 1);
  EXPECT_EQ(build(cache.definitions(tools)), 1);  // copied, not built again
  tools.key = "other";
  EXPECT_EQ(build(cache.definitions(tools)), 2);
  tools.key = "k";
  EXPECT_EQ(build(cache.definitions(tools)), 1);

  // A settings change while the definitions are built: they are used once, not kept.
  tools.key = "changing";
  tools.duringBuild = [&] { tools.key = "changed"; };
  EXPECT_EQ(build(cache.definitions(tools)), 3);
  tools.duringBuild = nullptr;
  tools.key = "changing";
  EXPECT_EQ(build(cache.definitions(tools)), 4);

  // Without a key nothing is kept.
  tools.key = std::nullopt;
  EXPECT_EQ(build(cache.definitions(tools)), 5);
  EXPECT_EQ(build(cache.definitions(tools)), 6);
}

TEST(ToolDefinitionCache, StartsAfreshBeyondItsLimit) {
  ToolDefinitionCache cache;
  CountingTools tools;
  for (std::size_t i = 0; i < ToolDefinitionCache::kMaxEntries; ++i) {
    tools.key = std::to_string(i);
    cache.definitions(tools);
  }
  tools.key = "0";
  cache.definitions(tools);
  EXPECT_EQ(tools.builds, static_cast<int>(ToolDefinitionCache::kMaxEntries));
  tools.key = "one more";
  cache.definitions(tools);  // clears the full cache first
  tools.key = "0";
  cache.definitions(tools);
  EXPECT_EQ(tools.builds, static_cast<int>(ToolDefinitionCache::kMaxEntries) + 2);
}
