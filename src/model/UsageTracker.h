#pragma once
// The process-wide usage ledger and price-table keeper. Stand-in until the ledger lands:
// it counts nothing and answers zeroed totals. One per process; any thread.

#include <filesystem>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class UsageTracker {
 public:
  UsageTracker(const std::filesystem::path& configRoot, const std::filesystem::path& logsFolder);
  /// The bot's usage totals.
  json::Object forBot(std::string_view botId) const;
  /// The totals of every bot.
  json::Object totals() const;
};

}  // namespace quorvel
