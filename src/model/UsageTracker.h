#pragma once
// The process-wide usage ledger ("usage.json") and keeper of the price table ("pricing.json"):
// counts and prices every model response per bot and model, answers per-bot and all-bots
// totals, and previews and applies price changes. One per process, made at start-up; any
// thread. Readers hold the ledger lock only to copy a pointer; "usage.json" is written with
// only the write lock held, "pricing.json" is read and written under the price lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"
#include "model/PricingPreview.h"

namespace quorvel {

class UsageTracker {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  /// Replaces "usage.json" with the ledger whole; throws IoError when it cannot.
  using LedgerWriter =
      std::function<void(const std::filesystem::path& file, const json::Object& ledger)>;

  /// Creates "pricing.json" from the built-in table when missing, loads and checks
  /// "usage.json" (or starts an empty ledger) and writes it back. Throws IoError, JsonError,
  /// InvalidArgument or ArithmeticError; "usage.json" is then left as it was. Every write of
  /// the ledger goes through `writer` (none: the atomic JsonFiles::write).
  UsageTracker(const std::filesystem::path& configRoot, const std::filesystem::path& logsFolder,
               WallClock clock = std::chrono::system_clock::now, LedgerWriter writer = {});
  /// Writes what was counted and not yet written.
  ~UsageTracker();

  /// Counts one response posted to url for the bot and writes the ledger. Never throws:
  /// unusable usage or prices are counted as untracked or unpriced, other failures are
  /// logged and change nothing.
  void record(std::string_view botId, std::string_view url, const json::Object& response);
  /// Like record, but leaves the ledger file to the next writeLedger (the model client
  /// counts during an exchange and writes once its answer is handed over).
  void count(std::string_view botId, std::string_view url, const json::Object& response);
  /// Writes the ledger when something was counted since the last write: the newest ledger,
  /// after any write under way, while readers and counting go on.
  void writeLedger();
  /// A copy of the bot's ledger entry (zeroed when it has none) with "currency" and, after a
  /// failed write, "trackingError".
  json::Object forBot(std::string_view botId) const;
  /// The bot-level totals of every bot added up, with "currency" and "trackingError".
  json::Object totals() const;
  /// Checks a stored usage totals object; throws on a missing, mistyped or negative value.
  static void validateTotals(const json::Object& totals);

  /// Currency, source, verification time and model count of "pricing.json".
  json::Object pricingStatus() const;
  static json::Object pricingStatus(const json::Object& table);
  /// Compares a proposed table with "pricing.json" and keeps it pending for ten minutes
  /// under a new token, replacing any earlier preview. Writes nothing.
  json::Object previewPrices(const json::Object& proposed);
  /// Writes the pending preview's changes when the token matches, the preview has not
  /// expired and "pricing.json" is unchanged since the preview.
  json::Object applyPrices(std::string_view token);

  const std::filesystem::path& pricingFile() const noexcept { return pricingFile_; }

 private:
  void priceDelta(json::Object& delta, std::string_view url, const json::Object& response,
                  const std::string& model) const;
  void tally(std::string_view botId, std::string_view url, const json::Object& response);
  /// What the readers use: the ledger and the last write's failure, read under the ledger
  /// lock at once.
  struct Snapshot {
    std::shared_ptr<const json::Object> ledger;
    std::optional<std::string> trackingError;
  };
  Snapshot snapshot() const;
  /// Writes the ledger; the failure to report, if any. Called with only writeMutex_ held.
  std::optional<std::string> persist(const json::Object& ledger);
  /// The price table, read again only when "pricing.json" changed since the last read
  /// (pricesMutex_ held).
  const json::Object& prices() const;
  std::string now() const;
  std::int64_t nowMillis() const;

  const std::filesystem::path usageFile_;
  const std::filesystem::path pricingFile_;
  const WallClock clock_;
  const LedgerWriter writer_;

  // Held across each write of "usage.json", so that writes land in the order of their
  // snapshots; ledgerMutex_ is taken under it, never the other way round.
  std::mutex writeMutex_;
  // The ledger lock: guards ledger_, trackingError_ and unwritten_; nothing is taken under it.
  mutable std::mutex ledgerMutex_;
  std::shared_ptr<const json::Object> ledger_;  // replaced whole, never changed in place
  std::optional<std::string> trackingError_;
  bool unwritten_ = false;  // counted since the snapshot of the last write

  // The price lock: guards pendingPreview_, prices_, pricesStamp_ and "pricing.json"; taken
  // with no other lock of the tracker held.
  mutable std::mutex pricesMutex_;
  std::optional<PricingPreview> pendingPreview_;
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;
    bool operator==(const FileStamp&) const = default;
  };
  mutable std::optional<json::Object> prices_;  // "pricing.json" as of pricesStamp_
  mutable FileStamp pricesStamp_;
};

}  // namespace quorvel
