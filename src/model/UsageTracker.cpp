#include "model/UsageTracker.h"

#include "model/OpenAIUsage.h"

namespace quorvel {

UsageTracker::UsageTracker(const std::filesystem::path&, const std::filesystem::path&) {}

json::Object UsageTracker::forBot(std::string_view) const { return OpenAIUsage::emptyTotals(); }

json::Object UsageTracker::totals() const { return OpenAIUsage::emptyTotals(); }

}  // namespace quorvel
