#include "model/UsageTracker.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <utility>
#include <vector>

#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/OpenAIEndpoints.h"
#include "model/OpenAIUsage.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/Resources.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// Ten minutes.
constexpr std::int64_t kPreviewLifetimeMillis = 600000;
// Ledger key for responses that name no model.
constexpr const char* kUnknownModel = "(unknown)";

// An ISO-8601 instant in UTC ending in "Z", the fraction in groups of three digits and
// left out when zero: 2026-11-08T09:05:03.120Z.
std::string isoInstant(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto nanosTotal = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  auto secs = nanosTotal / 1000000000;
  auto nanos = nanosTotal % 1000000000;
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. One
  // nanosecond before the epoch gives 0 and -1, corrected here to second -1 and 999999999.
  if (nanos < 0) nanos += 1000000000, --secs;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[96];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = base;
  if (nanos != 0) {
    char fraction[16];
    // The shortest exact form wins: 1500000 ns is no whole number of milliseconds but is 1500
    // microseconds, giving ".001500".
    if (nanos % 1000000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    out += fraction;
  }
  return out + "Z";
}

// A random version-4 UUID in its 36-character text form.
std::string randomUuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw IoError("No strong random source for the pricing token");
  // The high four bits carry the version and, in byte 8, the top two bits carry the variant; the
  // rest stays random. A byte of 0xff becomes 0x4f here and 0xbf there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before these bytes give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The model id without a trailing "-yyyy-mm-dd" date, or none when it has no such suffix.
std::optional<std::string> withoutDateSuffix(const std::string& model) {
  // In this pattern 'd' stands for a digit and '-' for itself. "abc-2026-01-02" yields "abc"; only
  // the shape is checked, not whether the date exists.
  static constexpr std::string_view shape = "-dddd-dd-dd";
  if (model.size() < shape.size()) return std::nullopt;
  std::string_view tail = std::string_view(model).substr(model.size() - shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '-' ? tail[i] != '-' : !isAsciiDigit(tail[i])) return std::nullopt;
  }
  return model.substr(0, model.size() - shape.size());
}

// Returns null both for a missing key and for a value of another type, so callers handle the two
// alike. The pointer refers into o and must not outlive it.
const json::Object* objectAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isObject() ? &v->asObject() : nullptr;
}

void logFailure(std::exception_ptr failure) { ProcessLog::log(failure); }

}  // namespace

UsageTracker::UsageTracker(const fs::path& configRoot, const fs::path& logsFolder, WallClock clock,
                           LedgerWriter writer)
    : usageFile_(logsFolder / "usage.json"),
      pricingFile_(configRoot / "pricing.json"),
      clock_(std::move(clock)),
      writer_(writer ? std::move(writer) : LedgerWriter(&JsonFiles::write)) {
  // What a write cut short by a crash left behind next to the two files.
  JsonFiles::removeStaleTemporaryFiles(configRoot);
  JsonFiles::removeStaleTemporaryFiles(logsFolder);
  if (!fs::exists(pricingFile_)) {
    auto bundled = Resources::find("/quorvel/default-pricing.json");
    if (!bundled) throw IoError("Bundled default pricing is missing");
    JsonFiles::write(pricingFile_, json::Parser::parseObject(*bundled));
  }
  json::Object ledger;
  if (fs::exists(usageFile_)) {
    ledger = JsonFiles::read(usageFile_);
  } else {
    ledger = json::Object{{"version", 1}, {"currency", "USD"}, {"bots", json::Object{}}};
  }
  const json::Value& version = ledger.at("version");
  const json::Value& currencyValue = ledger.at("currency");
  if (!currencyValue.isString()) throw JsonError("Value for key \"currency\" is not a string");
  const std::string& currency = currencyValue.asString();
  if (!version.isNumber() || version.asNumber() != json::Decimal(1) || currency != "USD")
    throw IoError("Unsupported usage format in " + usageFile_.string());
  for (const auto& bot : ledger.at("bots").asObject()) {
    const json::Object& entry = bot.value.asObject();
    validateTotals(entry);
    for (const auto& model : entry.at("models").asObject()) validateTotals(model.value.asObject());
  }
  writer_(usageFile_, ledger);
  ledger_ = std::make_shared<const json::Object>(std::move(ledger));
}

UsageTracker::~UsageTracker() {
  // An exception leaving a destructor would end the process, so a failure is only logged.
  try {
    writeLedger();
  } catch (...) {
    logFailure(std::current_exception());
  }
}

// Applied to bot entries and to the model entries inside them, which share these counters. The
// values read are discarded; the calls matter for what they throw.
void UsageTracker::validateTotals(const json::Object& totals) {
  for (const char* key :
       {"tokensSpent", "inputTokensSpent", "outputTokensSpent", "cachedTokensSpent",
        "unpricedTokensSpent", "requests", "untrackedRequests"})
    OpenAIUsage::integer(totals, key);
  if (OpenAIUsage::number(totals, "costEstimate").signum() < 0)
    throw InvalidArgument("Negative historical cost estimate");
}

std::string UsageTracker::now() const { return isoInstant(clock_()); }

std::int64_t UsageTracker::nowMillis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(clock_().time_since_epoch()).count();
}

// Expects the caller to hold the mutex. Each failure is thrown and leaves delta unpriced, which
// tally accepts and records that way.
void UsageTracker::priceDelta(json::Object& delta, std::string_view url,
                              const json::Object& response, const std::string& model) const {
  const json::Object& pricing = prices();
  const json::Value* currency = pricing.find("currency");
  if (!currency || !currency->isString() || currency->asString() != "USD")
    throw InvalidArgument("pricing.json currency must be USD");
  const json::Object* table = nullptr;
  // Prices for the Responses address sit in the top-level "models"; other addresses have their own
  // table under "endpoints", keyed by the address itself.
  if (url == OpenAIEndpoints::responses) {
    table = &pricing.at("models").asObject();
  } else if (const json::Object* endpoints = objectAt(pricing, "endpoints")) {
    table = objectAt(*endpoints, url);
  }
  const json::Object* entry = nullptr;
  if (table && !model.empty()) {
    // The exact name is tried first, so a dated model can have its own price and otherwise shares
    // that of its undated name.
    entry = objectAt(*table, model);
    if (!entry) {
      if (auto base = withoutDateSuffix(model)) entry = objectAt(*table, *base);
    }
  }
  // A response without a tier counts as "default"; another tier is left unpriced even when the
  // model has an entry.
  std::string tier = response.getText("service_tier", "default");
  if (!entry || model.empty() || tier != "default")
    throw InvalidArgument("No standard pricing for " + model + " at " + std::string(url) +
                          " (tier " + tier + ")");
  OpenAIUsage::price(delta, *entry);
}

// Returns the parsed price table, reading the file again only when its stamp differs. Expects the
// mutex to be held, and the reference is good only until the next call, which may replace the
// table.
const json::Object& UsageTracker::prices() const {
  struct stat st {};
  if (::stat(pricingFile_.c_str(), &st) != 0) {
    prices_.reset();
    return prices_.emplace(JsonFiles::read(pricingFile_));  // fails as the read fails
  }
  // Replacing the file normally changes its inode, and editing it in place changes its times, so
  // either way the table is reloaded.
  FileStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  if (!prices_ || !(stamp == pricesStamp_)) {
    // Dropped before reading, so that after a failed read the next call tries again instead of
    // using old prices.
    prices_.reset();
    prices_.emplace(JsonFiles::read(pricingFile_));
    pricesStamp_ = stamp;
  }
  return *prices_;
}

void UsageTracker::record(std::string_view botId, std::string_view url,
                          const json::Object& response) {
  tally(botId, url, response);
  try {
    writeLedger();
  } catch (const std::exception&) {
    logFailure(std::current_exception());
  }
}

void UsageTracker::count(std::string_view botId, std::string_view url,
                         const json::Object& response) {
  tally(botId, url, response);
}

void UsageTracker::writeLedger() {
  // One write at a time, each of the ledger as it is when its turn comes: an older snapshot
  // never lands after a newer one, and what is counted during a write goes with the next.
  std::lock_guard writing(writeMutex_);
  std::shared_ptr<const json::Object> snapshot;
  {
    std::lock_guard lock(ledgerMutex_);
    if (!unwritten_) return;
    unwritten_ = false;
    snapshot = ledger_;
  }
  std::optional<std::string> failure = persist(*snapshot);
  std::lock_guard lock(ledgerMutex_);
  trackingError_ = std::move(failure);
}

void UsageTracker::tally(std::string_view botId, std::string_view url,
                         const json::Object& response) {
  try {
    json::Object delta;
    std::optional<std::string> trackingMessage;
    bool tracked = true;
    try {
      delta = OpenAIUsage::tokens(response);
    } catch (const Error& e) {
      if (!dynamic_cast<const JsonError*>(&e) && !dynamic_cast<const InvalidArgument*>(&e) &&
          !dynamic_cast<const ArithmeticError*>(&e))
        throw;
      trackingMessage =
          "Missing or invalid token usage for bot " + std::string(botId) + ": " + e.what();
      logFailure(
          std::make_exception_ptr(InvalidArgument(*trackingMessage, std::current_exception())));
      delta = OpenAIUsage::emptyTotals();
      delta.set("requests", 1);
      delta.set("untrackedRequests", 1);
      tracked = false;
    }
    const std::string model = response.getText("model", "");
    if (tracked) {
      try {
        std::lock_guard prices(pricesMutex_);
        priceDelta(delta, url, response, model);
      } catch (const Error& e) {
        logFailure(std::make_exception_ptr(InvalidArgument(
            "Usage recorded without a price for bot " + std::string(botId) + ": " + e.what(),
            std::current_exception())));
      }
    }

    std::shared_ptr<const json::Object> replaced;  // freed once the lock is released
    std::lock_guard lock(ledgerMutex_);
    json::Object copy = *ledger_;
    json::Object& bots = copy.at("bots").asObject();
    json::Value& botValue = bots[botId];
    if (!botValue.isObject()) {
      json::Object fresh = OpenAIUsage::emptyTotals();
      fresh.set("models", json::Object{});
      botValue = std::move(fresh);
    }
    json::Object& bot = botValue.asObject();
    OpenAIUsage::add(bot, delta);
    json::Value& modelValue = bot["models"].asObject()[model.empty() ? kUnknownModel : model];
    if (!modelValue.isObject()) modelValue = OpenAIUsage::emptyTotals();
    OpenAIUsage::add(modelValue.asObject(), delta);
    bot.set("lastResponseAt", now());
    if (trackingMessage) bot.set("lastTrackingError", *trackingMessage);
    replaced = std::exchange(ledger_, std::make_shared<const json::Object>(std::move(copy)));
    unwritten_ = true;
  } catch (const std::exception&) {
    // Counting must never fail the exchange that reported the usage; the ledger stays as it was.
    logFailure(std::current_exception());
  }
}

std::optional<std::string> UsageTracker::persist(const json::Object& ledger) {
  try {
    writer_(usageFile_, ledger);
    return std::nullopt;
  } catch (const IoError& e) {
    logFailure(std::current_exception());
    std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
    return std::string("Unable to persist usage: ") + e.what();
  }
}

UsageTracker::Snapshot UsageTracker::snapshot() const {
  std::lock_guard lock(ledgerMutex_);
  return {ledger_, trackingError_};
}

json::Object UsageTracker::forBot(std::string_view botId) const {
  const auto [ledger, trackingError] = snapshot();
  json::Object out;
  if (const json::Object* entry = objectAt(ledger->at("bots").asObject(), botId)) {
    out = *entry;
  } else {
    out = OpenAIUsage::emptyTotals();
    out.set("models", json::Object{});
  }
  out.set("currency", "USD");
  if (trackingError) out.set("trackingError", *trackingError);
  return out;
}

json::Object UsageTracker::totals() const {
  const auto [ledger, trackingError] = snapshot();
  json::Object out = OpenAIUsage::emptyTotals();
  out.set("currency", "USD");
  for (const auto& bot : ledger->at("bots").asObject())
    if (bot.value.isObject()) OpenAIUsage::add(out, bot.value.asObject());
  if (trackingError) out.set("trackingError", *trackingError);
  return out;
}

json::Object UsageTracker::pricingStatus() const {
  std::lock_guard lock(pricesMutex_);
  return pricingStatus(JsonFiles::read(pricingFile_));
}

json::Object UsageTracker::pricingStatus(const json::Object& table) {
  json::Object out;
  out.set("currency", table.at("currency").asString());
  out.set("source", table.getText("source", "Manually configured"));
  out.set("verifiedAt", table.getText("verifiedAt", "Not recorded"));
  out.set("modelCount", static_cast<long long>(table.at("models").asObject().size()));
  return out;
}

json::Object UsageTracker::previewPrices(const json::Object& proposed) {
  std::lock_guard lock(pricesMutex_);
  json::Object current = JsonFiles::read(pricingFile_);
  const std::string& currentCurrency = current.at("currency").asString();
  const std::string& proposedCurrency = proposed.at("currency").asString();
  if (currentCurrency != "USD" || proposedCurrency != "USD")
    throw InvalidArgument("Pricing currency must be USD");
  const json::Value* proposedModelsValue = proposed.find("models");
  if (!proposedModelsValue || !proposedModelsValue->isObject() ||
      proposedModelsValue->asObject().empty() || proposedModelsValue->asObject().size() > 100)
    throw InvalidArgument("Invalid pricing model count");
  const json::Object& proposedModels = proposedModelsValue->asObject();
  const json::Object& currentModels = current.at("models").asObject();

  std::vector<const json::Member*> ordered;
  for (const auto& m : proposedModels) ordered.push_back(&m);
  std::sort(ordered.begin(), ordered.end(), [](const json::Member* a, const json::Member* b) {
    return Text::utf16Less(a->key, b->key);
  });
  json::Array changes;
  for (const json::Member* m : ordered) {
    const json::Object& after = m->value.asObject();
    json::Object probe = OpenAIUsage::emptyTotals();
    OpenAIUsage::price(probe, after);
    const json::Object* before = objectAt(currentModels, m->key);
    if (!before || !(*before == after)) {
      changes.push_back(json::Object{{"model", m->key},
                                     {"before", before ? json::Value(*before) : json::Value()},
                                     {"after", after}});
    }
  }
  json::Object preview{{"source", proposed.at("source").asString()},
                       {"changes", std::move(changes)},
                       {"skipped", proposed.at("skipped").asArray()},
                       {"modelCount", static_cast<long long>(proposedModels.size())},
                       {"expiresAt", static_cast<long long>(nowMillis() + kPreviewLifetimeMillis)},
                       {"token", randomUuid()}};
  pendingPreview_ = PricingPreview{preview, std::move(current)};
  return preview;
}

json::Object UsageTracker::applyPrices(std::string_view token) {
  std::lock_guard lock(pricesMutex_);
  if (!pendingPreview_ || token != pendingPreview_->preview.at("token").asString() ||
      nowMillis() > pendingPreview_->preview.at("expiresAt").asNumber().toInt64Exact())
    throw InvalidArgument("Pricing preview expired or was replaced; fetch a new preview.");
  json::Object current = JsonFiles::read(pricingFile_);
  if (!(current == pendingPreview_->snapshot))
    throw InvalidArgument("pricing.json changed since preview; fetch a new preview.");
  const json::Array& changes = pendingPreview_->preview.at("changes").asArray();
  // Counted now: `changes` lives in the preview, which is gone once the write succeeded.
  const auto updated = static_cast<long long>(changes.size());
  json::Object& models = current.at("models").asObject();
  for (const json::Value& change : changes) {
    const json::Object& c = change.asObject();
    models.set(c.at("model").asString(), c.at("after"));
  }
  current.set("source", pendingPreview_->preview.at("source"));
  current.set("verifiedAt", now());
  JsonFiles::write(pricingFile_, current);
  pendingPreview_.reset();
  json::Object out = pricingStatus(current);
  out.set("updated", updated);
  return out;
}

}  // namespace quorvel
