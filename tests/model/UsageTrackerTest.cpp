#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "model/OpenAIEndpoints.h"
#include "model/UsageTracker.h"
#include "tui/TerminalShell.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/SerialExecutor.h"
#include "util/TaskPool.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because an ofstream does not make them. Binary mode keeps the
// bytes exactly as given, which the byte-for-byte comparisons with slurp() need. The stream is a
// temporary, so it is flushed and closed before the function returns.
void spill(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

const std::string kDefaultUrl(OpenAIEndpoints::responses);

// A disk whose ledger writes can be held: once stalled, a write waits until released. It
// notes, in the order they land, the requests of bot "b" in each ledger written.
class StalledDisk {
 public:
  UsageTracker::LedgerWriter writer() {
    return [this](const fs::path& file, const json::Object& ledger) {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalled_; });
      JsonFiles::write(file, ledger);
      const json::Value* b = ledger.at("bots").asObject().find("b");
      landed_.push_back(b ? b->asObject().at("requests").dump() : "none");
    };
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  bool waitForWrites(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
  }
  std::vector<std::string> landed() {
    std::lock_guard lock(mutex_);
    return landed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  int entered_ = 0;
  std::vector<std::string> landed_;
};

class UsageTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessLog::setFolder(logs());
    fs::create_directories(config());
    fs::create_directories(logs());
  }
  fs::path config() const { return dir.path() / "config"; }
  fs::path logs() const { return dir.path() / "logs"; }
  std::string exceptions() const { return slurp(logs() / "exceptions.log"); }
  /// The requests the ledger on disk holds for the bot.
  json::Value requestsOnDisk(const std::string& bot) const {
    return JsonFiles::read(logs() / "usage.json")
        .at("bots")
        .asObject()
        .at(bot)
        .asObject()
        .at("requests");
  }
  TempDir dir;
};

}  // namespace

// Constructing the tracker is enough to create both files; no response has to be recorded first.
TEST_F(UsageTrackerTest, FirstStartCreatesDefaultPricesAndEmptyLedger) {
  UsageTracker tracker(config(), logs());
  json::Object pricing = JsonFiles::read(config() / "pricing.json");
  EXPECT_EQ(pricing.at("models").asObject().size(), 5u);
  EXPECT_EQ(pricing.at("models").asObject().at("gpt-4o"),
            json::Value(obj(R"({"inputPerMillion": 2.5, "cachedInputPerMillion": 1.25,
                               "outputPerMillion": 10})")));
  // The whole object is compared, so a key added to the empty ledger fails here as well as a
  // missing one.
  EXPECT_EQ(JsonFiles::read(logs() / "usage.json"),
            obj(R"({"version": 1, "currency": "USD", "bots": {}})"));
  json::Object status = tracker.pricingStatus();
  EXPECT_EQ(status.at("modelCount"), json::Value(5));
  EXPECT_EQ(status.at("verifiedAt"), json::Value("2026-11-08"));
  EXPECT_EQ(status.at("currency"), json::Value("USD"));
  EXPECT_EQ(status.at("source"), json::Value("https://developers.openai.com/api/docs/pricing"));

  // A bot without entries gets a complete row of zeros instead of an error, so callers can read
  // each counter without checking for it. Full equality also shows that no trackingError key is
  // present.
  json::Object unknown = tracker.forBot("nobody");
  EXPECT_EQ(unknown, obj(R"({"requests": 0, "untrackedRequests": 0, "costEstimate": 0,
      "tokensSpent": 0, "inputTokensSpent": 0, "outputTokensSpent": 0, "cachedTokensSpent": 0,
      "unpricedTokensSpent": 0, "models": {}, "currency": "USD"})"));
}

// Compares raw text, not parsed JSON, so reformatting the file or filling in the absent "models"
// table would fail too.
TEST_F(UsageTrackerTest, ExistingPricingIsNeverReplaced) {
  spill(config() / "pricing.json", "{\"currency\": \"EUR\"}\n");
  UsageTracker tracker(config(), logs());
  EXPECT_EQ(slurp(config() / "pricing.json"), "{\"currency\": \"EUR\"}\n");
}

// A ledger that cannot be accepted must make the constructor throw and must keep its bytes, so
// that recorded usage is not overwritten by an empty ledger.
TEST_F(UsageTrackerTest, BadLedgerStopsStartAndStaysAsItWas) {
  // A complete bot entry that loads, as the "<valid>" row proves. The rows built from it replace a
  // single field, so their error can only come from that field. The replace lengths 13, 17 and 12
  // are the sizes of the searched texts and must change with them. The opening quote in the search
  // for "requests" keeps it from matching inside "untrackedRequests".
  const std::string entry = R"("b": {"requests": 1, "untrackedRequests": 0, "costEstimate": 0,
      "tokensSpent": 1, "inputTokensSpent": 1, "outputTokensSpent": 0, "cachedTokensSpent": 0,
      "unpricedTokensSpent": 1, "models": {}})";
  // The message is the expected start of the error text. "<valid>" is a marker for the one row
  // that must load, not a message.
  struct Case {
    std::string text;
    std::string message;  // empty: any error
  } cases[] = {
      {R"({"version": 2, "currency": "USD", "bots": {}})", "Unsupported usage format in "},
      {R"({"version": 1, "currency": "EUR", "bots": {}})", "Unsupported usage format in "},
      {R"({"version": "1", "currency": "USD", "bots": {}})", "Unsupported usage format in "},
      {R"({"currency": "USD", "bots": {}})", ""},
      {R"({"version": 1, "bots": {}})", "No value for key \"currency\""},
      {R"({"version": 1, "currency": 840, "bots": {}})",
       "Value for key \"currency\" is not a string"},
      {R"({"version": 1, "currency": "USD", "bots": {)" + entry + "}}", "<valid>"},
      {R"({"version": 1, "currency": "USD", "bots": {"b": {"requests": -1}}})", ""},
      {R"({"version": 1, "currency": "USD", "bots": {)" +
           std::string(entry).replace(entry.find("\"requests\": 1"), 13, "\"requests\": -1") + "}}",
       "Negative requests"},
      {R"({"version": 1, "currency": "USD", "bots": {)" +
           std::string(entry).replace(entry.find("\"costEstimate\": 0"), 17,
                                      "\"costEstimate\": -0.1") +
           "}}",
       "Negative historical cost estimate"},
      {R"({"version": 1, "currency": "USD", "bots": {)" +
           std::string(entry).replace(entry.find("\"models\": {}"), 12,
                                      R"("models": {"m": {"requests": 1.5}})") +
           "}}",
       ""},
      {"not json", "Invalid JSON in "},
  };
  for (const auto& c : cases) {
    spill(logs() / "usage.json", c.text);
    // The valid row skips the comparison at the end of the loop, which is about files that were
    // refused.
    if (c.message == "<valid>") {
      EXPECT_NO_THROW(UsageTracker(config(), logs()));
      continue;
    }
    try {
      UsageTracker tracker(config(), logs());
      // Reached only when the constructor did not throw. ADD_FAILURE does not leave the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      // rfind with position 0 tests for a prefix. An empty message is found at 0 in any text,
      // which is how those rows accept any Error.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(slurp(logs() / "usage.json"), c.text);
  }
}

// Runs one response per row through a new tracker and checks the bot totals, the model totals, the
// log and the ledger file against each other.
TEST_F(UsageTrackerTest, RecordCountsPricesAndKeepsUntrackedApart) {
  // Extra entries beside the defaults, to reach the long-context and no-cached-rate paths.
  json::Object pricing =
      obj(slurp(fs::path(QUORVEL_SOURCE_DIR) / "resources/default-pricing.json"));
  // A reference into pricing, so the entries set through it are part of what is written below.
  json::Object& models = pricing.at("models").asObject();
  // The small threshold makes both sides easy to reach. Up to 10 input tokens the rates per
  // million are 1, 0.5 for cached input and 2 for output; from 11 on they become 2, 1 and 3. Only
  // input counts toward the threshold: the row with 10 input and 10 output tokens still pays the
  // lower rates.
  models.set("long", obj(R"({"inputPerMillion": 1, "cachedInputPerMillion": 0.5,
      "outputPerMillion": 2, "longContextThreshold": 10, "longContextInputMultiplier": 2,
      "longContextOutputMultiplier": 1.5})"));
  models.set("nocache", obj(R"({"inputPerMillion": 1, "outputPerMillion": 1})"));
  // Prices for another endpoint are looked up by URL and then by model. The rate of 100 makes a
  // mix-up visible: one input and one output token cost 0.0002 here, but would cost 0.0000125 at
  // the default gpt-4o rates.
  pricing.set("endpoints", obj(R"({"http://127.0.0.1:1/v1/responses": {"gpt-4o":
      {"inputPerMillion": 100, "outputPerMillion": 100}}})"));
  // Has to be written before the loop builds its trackers, which keep an existing price file
  // instead of creating the default one.
  JsonFiles::write(config() / "pricing.json", pricing);

  // The cost is held as text and parsed as a Decimal, so it is compared without binary rounding.
  // In a row with unusable usage, untracked is 1 and the other numbers are 0. In a row without a
  // price, the tokens are still counted and unpriced equals their total.
  struct Case {
    const char* name;
    std::string url;
    const char* response;
    // expected bot-level deltas
    long long tokens, input, output, cached, unpriced, untracked;
    const char* cost;
    const char* modelKey;
  };
  const std::string other = "http://127.0.0.1:1/v1/responses";
  // Cached tokens are part of the input, not added to it. In the worked example 4 of 10 input
  // tokens are cached, so the cost is (6 * 2.5 + 4 * 1.25 + 5 * 10) / 1e6 = 0.00007. When both
  // naming forms are present, the cached count under the chat form is ignored, which gives (10 *
  // 2.5 + 5 * 10) / 1e6 = 0.000075. A dated model is charged at 2.5 per million input tokens but
  // listed under its full name.
  const Case cases[] = {
      {"worked example", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15,
           "input_tokens_details": {"cached_tokens": 4}}})",
       15, 10, 5, 4, 0, 0, "0.00007", "gpt-4o"},
      {"chat completions form", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15,
           "prompt_tokens_details": {"cached_tokens": 4}}})",
       15, 10, 5, 4, 0, 0, "0.00007", "gpt-4o"},
      {"responses form wins", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 15,
           "prompt_tokens": 99, "prompt_tokens_details": {"cached_tokens": 4}}})",
       15, 10, 5, 0, 0, 0, "0.000075", "gpt-4o"},
      {"counter 3.0", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 3.0, "output_tokens": 0, "total_tokens": 3}})",
       3, 3, 0, 0, 0, 0, "0.0000075", "gpt-4o"},
      {"total mismatch", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 10, "output_tokens": 5, "total_tokens": 16}})",
       0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"cached above input", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2,
           "input_tokens_details": {"cached_tokens": 2}}})",
       0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"fraction", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 3.5, "output_tokens": 0, "total_tokens": 3.5}})",
       0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"text counter", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": "3", "output_tokens": 0, "total_tokens": 3}})",
       0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"no usage", kDefaultUrl, R"({"model": "gpt-4o"})", 0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"overflowing sum", kDefaultUrl,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 9223372036854775807, "output_tokens": 1,
           "total_tokens": 0}})",
       0, 0, 0, 0, 0, 1, "0", "gpt-4o"},
      {"no model", kDefaultUrl,
       R"({"usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2}})", 2, 1, 1, 0, 2, 0,
       "0", "(unknown)"},
      {"dated model", kDefaultUrl,
       R"({"model": "gpt-4o-2024-08-06", "usage": {"input_tokens": 1000000, "output_tokens": 0,
           "total_tokens": 1000000}})",
       1000000, 1000000, 0, 0, 0, 0, "2.5", "gpt-4o-2024-08-06"},
      {"unknown model", kDefaultUrl,
       R"({"model": "gpt-9", "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2}})",
       2, 1, 1, 0, 2, 0, "0", "gpt-9"},
      {"flex tier", kDefaultUrl,
       R"({"model": "gpt-4o", "service_tier": "flex", "usage": {"input_tokens": 1, "output_tokens": 1,
           "total_tokens": 2}})",
       2, 1, 1, 0, 2, 0, "0", "gpt-4o"},
      {"null tier is default", kDefaultUrl,
       R"({"model": "gpt-4o", "service_tier": null, "usage": {"input_tokens": 0, "output_tokens": 1,
           "total_tokens": 1}})",
       1, 0, 1, 0, 0, 0, "0.00001", "gpt-4o"},
      {"other endpoint", other,
       R"({"model": "gpt-4o", "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2}})",
       2, 1, 1, 0, 0, 0, "0.0002", "gpt-4o"},
      {"endpoint without table", "http://127.0.0.1:2/v1/responses",
       R"({"model": "gpt-4o", "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2}})",
       2, 1, 1, 0, 2, 0, "0", "gpt-4o"},
      {"at threshold", kDefaultUrl,
       R"({"model": "long", "usage": {"input_tokens": 10, "output_tokens": 10, "total_tokens": 20,
           "input_tokens_details": {"cached_tokens": 2}}})",
       20, 10, 10, 2, 0, 0, "0.000029", "long"},  // (8 + 1 + 20) / 1e6
      {"above threshold", kDefaultUrl,
       R"({"model": "long", "usage": {"input_tokens": 11, "output_tokens": 10, "total_tokens": 21,
           "input_tokens_details": {"cached_tokens": 2}}})",
       21, 11, 10, 2, 0, 0, "0.000050", "long"},  // (9*2 + 2*0.5*2 + 10*3) / 1e6
      {"cached without cached rate", kDefaultUrl,
       R"({"model": "nocache", "usage": {"input_tokens": 2, "output_tokens": 0, "total_tokens": 2,
           "input_tokens_details": {"cached_tokens": 1}}})",
       2, 2, 0, 1, 2, 0, "0", "nocache"},
      {"no cached tokens without cached rate", kDefaultUrl,
       R"({"model": "nocache", "usage": {"input_tokens": 2, "output_tokens": 0, "total_tokens": 2}})",
       2, 2, 0, 0, 0, 0, "0.000002", "nocache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty logs folder for each row means an empty ledger, so the totals read back are those
    // of this single response. The price table is shared by all rows.
    TempDir logsDir;
    // The process log has to move along with the ledger, because the row reads its own
    // exceptions.log further down.
    ProcessLog::setFolder(logsDir.path());
    UsageTracker tracker(config(), logsDir.path());
    tracker.record("bot", c.url, obj(c.response));
    json::Object bot = tracker.forBot("bot");
    EXPECT_EQ(bot.at("requests"), json::Value(1));
    EXPECT_EQ(bot.at("untrackedRequests"), json::Value(c.untracked));
    EXPECT_EQ(bot.at("tokensSpent"), json::Value(c.tokens));
    EXPECT_EQ(bot.at("inputTokensSpent"), json::Value(c.input));
    EXPECT_EQ(bot.at("outputTokensSpent"), json::Value(c.output));
    EXPECT_EQ(bot.at("cachedTokensSpent"), json::Value(c.cached));
    EXPECT_EQ(bot.at("unpricedTokensSpent"), json::Value(c.unpriced));
    EXPECT_EQ(bot.at("costEstimate"), json::Value(json::Decimal::parse(c.cost)));
    const json::Object& models = bot.at("models").asObject();
    // An ASSERT, because the next line indexes the first key and must not run on an empty object.
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models.keys()[0], c.modelKey);
    json::Object modelTotals = models.at(c.modelKey).asObject();
    // With a single response the model's row must carry the same numbers as the bot's row.
    for (const char* key : {"requests", "untrackedRequests", "tokensSpent", "costEstimate"})
      EXPECT_EQ(modelTotals.at(key), bot.at(key)) << key;
    // The error key exists only when the usage could not be read; a missing price does not set it.
    EXPECT_EQ(bot.contains("lastTrackingError"), c.untracked == 1);
    if (c.untracked) {
      EXPECT_EQ(bot.at("lastTrackingError")
                    .asString()
                    .rfind("Missing or invalid token usage for bot bot: ", 0),
                0u);
    }
    // The missing price is logged only for tokens that were counted. Untracked responses have no
    // unpriced tokens, so they must not produce this line.
    std::string log = slurp(logsDir.path() / "exceptions.log");
    EXPECT_EQ(log.find("Usage recorded without a price for bot bot: ") != std::string::npos,
              c.unpriced > 0);
    // What is in memory is what is on disk.
    json::Object onDisk = JsonFiles::read(logsDir.path() / "usage.json");
    // forBot() adds the currency, which the ledger keeps once at its top level, so it is removed
    // before the two are compared.
    EXPECT_EQ(onDisk.at("bots").asObject().at("bot"), json::Value([&] {
                json::Object b = tracker.forBot("bot");
                b.erase("currency");
                return b;
              }()));
    // The row's folder goes out of scope at the end of this pass, so the log is pointed back at
    // the fixture's folder first.
    ProcessLog::setFolder(logs());
  }
}

TEST_F(UsageTrackerTest, LedgerWritesIntegersPlainAndInstantsInUtc) {
  // A fixed clock given to the constructor makes the written time predictable: 1762592703120 ms
  // after the epoch is 2025-11-08T09:05:03.120 in UTC, whatever time zone the machine uses.
  auto fixed = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1762592703120));
  };
  UsageTracker tracker(config(), logs(), fixed);
  // 3.0 and 1E+1 are whole numbers in other spellings, so they count as 3 and 10. The cost is (3 *
  // 2.5 + 10 * 10) / 1e6 = 0.0001075.
  tracker.record("b", kDefaultUrl, obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 3.0,
      "output_tokens": 1E+1, "total_tokens": 13}})"));
  std::string text = slurp(logs() / "usage.json");
  // The comma belongs to the search text: without it, "3" would also match 3.0 or 30.
  EXPECT_NE(text.find("\"inputTokensSpent\": 3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"outputTokensSpent\": 10,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"costEstimate\": 0.0001075,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"lastResponseAt\": \"2025-11-08T09:05:03.120Z\""), std::string::npos)
      << text;
}

// Totals are summed over a bot loaded from disk and one recorded now, and rewriting the ledger
// must carry along keys the tracker does not use itself.
TEST_F(UsageTrackerTest, TotalsAddBotsAndKeepUnknownKeys) {
  // "extra" at the top and "note" inside a bot stand for such keys. The tiny cost in exponent form
  // checks that the sum stays exact.
  spill(logs() / "usage.json", R"({"version": 1, "currency": "USD", "extra": [1.10],
      "bots": {"old": {"requests": 2, "untrackedRequests": 1, "costEstimate": 2.5E-8,
      "tokensSpent": 9, "inputTokensSpent": 5, "outputTokensSpent": 4, "cachedTokensSpent": 0,
      "unpricedTokensSpent": 0, "models": {}, "note": "kept"}}})");
  UsageTracker tracker(config(), logs());
  tracker.record("new", kDefaultUrl, obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 0,
      "output_tokens": 1, "total_tokens": 1}})"));
  // One output token costs 0.00001, and 0.00001 + 0.000000025 = 0.000010025. The totals carry
  // neither the per-model rows nor the bot's note.
  json::Object totals = tracker.totals();
  EXPECT_EQ(totals, obj(R"({"requests": 3, "untrackedRequests": 1, "costEstimate": 0.000010025,
      "tokensSpent": 10, "inputTokensSpent": 5, "outputTokensSpent": 5, "cachedTokensSpent": 0,
      "unpricedTokensSpent": 0, "currency": "USD"})"));
  // Read after record() has rewritten the file, so both keys have been through a load and a save.
  json::Object disk = JsonFiles::read(logs() / "usage.json");
  EXPECT_EQ(disk.at("extra"), json::Value(json::Array{json::Decimal::parse("1.10")}));
  EXPECT_EQ(disk.at("bots").asObject().at("old").asObject().at("note"), json::Value("kept"));
}

// The request counter already holds the largest signed 64-bit value, so one more response cannot
// be counted. The update must then be dropped as a whole, not applied in part.
TEST_F(UsageTrackerTest, OverflowingCounterChangesNothing) {
  spill(logs() / "usage.json", R"({"version": 1, "currency": "USD",
      "bots": {"b": {"requests": 9223372036854775807, "untrackedRequests": 0, "costEstimate": 0,
      "tokensSpent": 0, "inputTokensSpent": 0, "outputTokensSpent": 0, "cachedTokensSpent": 0,
      "unpricedTokensSpent": 0, "models": {}}}})");
  UsageTracker tracker(config(), logs());
  // Taken after construction, so the comparison covers only what record() does to the file.
  std::string before = slurp(logs() / "usage.json");
  EXPECT_NO_THROW(tracker.record("b", kDefaultUrl, obj(R"({"model": "gpt-4o"})")));
  EXPECT_EQ(slurp(logs() / "usage.json"), before);
  // No row for gpt-4o may remain in memory either; otherwise the next successful write would store
  // a model whose response was never added to the bot.
  EXPECT_EQ(tracker.forBot("b").at("models"), json::Value(json::Object{}));
  EXPECT_NE(exceptions().find("overflow"), std::string::npos);
}

TEST_F(UsageTrackerTest, FailedWriteIsReportedUntilALaterWriteSucceeds) {
  UsageTracker tracker(config(), logs());
  const auto response = obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 1,
      "output_tokens": 1, "total_tokens": 2}})");
  fs::remove(logs() / "usage.json");
  fs::create_directory(logs() / "usage.json");  // a folder in the way makes the write fail
  testing::internal::CaptureStderr();
  tracker.record("b", kDefaultUrl, response);
  tracker.record("b", kDefaultUrl, response);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("IOException"), std::string::npos) << err;
  for (const json::Object& seen : {tracker.forBot("b"), tracker.totals()}) {
    EXPECT_EQ(seen.at("trackingError").asString().rfind("Unable to persist usage: ", 0), 0u);
    EXPECT_EQ(seen.at("requests"), json::Value(2));
  }
  EXPECT_FALSE(exceptions().empty());

  fs::remove(logs() / "usage.json");
  tracker.record("b", kDefaultUrl, response);
  EXPECT_FALSE(tracker.totals().contains("trackingError"));
  EXPECT_EQ(requestsOnDisk("b"), json::Value(3));
}

// Prices are applied when a response is recorded. A changed table affects later responses, while
// costs already added stay as they are.
TEST_F(UsageTrackerTest, EditedPriceTableIsUsedFromTheNextResponse) {
  UsageTracker tracker(config(), logs());
  // An endpoint other than the default one, so its price comes only from the table this test
  // writes.
  const std::string url = "http://127.0.0.1:1/v1/responses";
  const auto response = obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 1000000,
      "output_tokens": 0, "total_tokens": 1000000}})");
  // Takes the current file and replaces its "endpoints" table. The price is spliced in as text, so
  // one digit can be swapped for another without changing the length.
  auto priceAt = [&](const char* price) {
    json::Object pricing = JsonFiles::read(config() / "pricing.json");
    pricing.set("endpoints", obj(std::string(R"({")") + url + R"(": {"gpt-4o":
        {"inputPerMillion": )" + price +
                                 R"(, "outputPerMillion": 1}}})"));
    return pricing;
  };
  auto cost = [&] { return tracker.forBot("b").at("costEstimate").dump(); };
  JsonFiles::write(config() / "pricing.json", priceAt("2"));
  // Each response has exactly 1,000,000 input tokens, so it costs the price itself: 2 + 2 = 4, and
  // with the edited table 4 + 3 = 7.
  tracker.record("b", url, response);
  tracker.record("b", url, response);
  EXPECT_EQ(cost(), "4");
  // Rewritten in place with the same size: still noticed.
  spill(config() / "pricing.json", json::Value(priceAt("3")).pretty());
  tracker.record("b", url, response);
  EXPECT_EQ(cost(), "7");
  // Gone: the response is unpriced and logged, as before.
  fs::remove(config() / "pricing.json");
  // The earlier prices must not live on in memory once the file is gone. The cost stays at 7 and
  // the million tokens are counted as unpriced.
  tracker.record("b", url, response);
  EXPECT_EQ(cost(), "7");
  EXPECT_EQ(tracker.forBot("b").at("unpricedTokensSpent"), json::Value(1000000));
}

// count() updates only memory, which lets several responses share one write of the ledger.
TEST_F(UsageTrackerTest, CountedResponsesReachTheFileWithTheNextLedgerWrite) {
  UsageTracker tracker(config(), logs());
  const auto response = obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 1,
      "output_tokens": 1, "total_tokens": 2}})");
  // Reads the file itself, not the tracker, and returns "none" while the bot has no entry there.
  auto written = [&] {
    const json::Object ledger = JsonFiles::read(logs() / "usage.json");
    const json::Value* b = ledger.at("bots").asObject().find("b");
    return b ? b->asObject().at("requests").dump() : std::string("none");
  };
  tracker.count("b", kDefaultUrl, response);
  tracker.count("b", kDefaultUrl, response);
  // Memory already shows both responses while the file has no entry for the bot.
  EXPECT_EQ(tracker.forBot("b").at("requests"), json::Value(2));
  EXPECT_EQ(written(), "none");
  tracker.writeLedger();
  EXPECT_EQ(written(), "2");
}

TEST_F(UsageTrackerTest, AStalledLedgerWriteDelaysNoReaderAndLandsTheNewestLedgerLast) {
  using namespace std::chrono_literals;
  StalledDisk disk;
  UsageTracker tracker(config(), logs(), std::chrono::system_clock::now, disk.writer());
  const auto response = obj(R"({"model": "gpt-4o", "usage": {"input_tokens": 1,
      "output_tokens": 1, "total_tokens": 2}})");
  TaskPool pool("Test Pool", 2);
  SerialExecutor notifier("Test Notify", nullptr, &pool);
  std::future<std::string> notified, pass;
  std::thread first, second;
  struct Release {
    StalledDisk& disk;
    std::thread &first, &second;
    ~Release() {
      disk.release();  // whatever happened, nothing is left waiting on the disk
      if (first.joinable()) first.join();
      if (second.joinable()) second.join();
    }
  } release{disk, first, second};

  disk.stall();
  first = std::thread([&] { tracker.record("b", kDefaultUrl, response); });
  ASSERT_TRUE(disk.waitForWrites(2)) << "the start-up write, then this one";

  // While the disk holds that write: a bot's stats notification on the notifier sequence,
  // another exchange's count and the terminal's pass, which reads the totals for its title.
  notified = notifier.submit([&] { return tracker.forBot("b").at("requests").dump(); });
  pass = std::async(std::launch::async, [&] {
    tracker.count("b", kDefaultUrl, response);
    return TerminalShell::costTitle(tracker.totals());
  });
  ASSERT_EQ(notified.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(notified.get(), "1");
  ASSERT_EQ(pass.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pass.get(), "QUORVEL | Total Cost Estimate: $0.000025 USD");

  // A write asked for meanwhile waits for the one under way and then takes the newest ledger.
  second = std::thread([&] { tracker.record("b", kDefaultUrl, response); });
  ASSERT_TRUE(eventually([&] { return tracker.totals().at("requests") == json::Value(3); }));
  EXPECT_EQ(disk.landed(), std::vector<std::string>{"none"}) << "nothing landed yet";
  disk.release();
  first.join();
  second.join();
  EXPECT_EQ(disk.landed(), (std::vector<std::string>{"none", "1", "3"}));
  EXPECT_EQ(requestsOnDisk("b"), json::Value(3));
  EXPECT_FALSE(tracker.totals().contains("trackingError"));
}
