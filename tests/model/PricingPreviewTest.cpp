/*
 * Covers the two-step price update. previewPrices() validates a proposal, compares it with
 * pricing.json and hands out a token; applyPrices() takes that token and merges the proposal into
 * the file. Between the two calls the tests move the clock, replace the preview or edit the file
 * to see when the token stops working. The fixture gives each test its own folder, a starting
 * price table and a tracker whose time is set by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "TempDir.h"
#include "TestFiles.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

// Milliseconds since the epoch, equal to 2025-11-08T09:05:03Z. A preview lasts 600000 ms, so the
// last usable moment is 09:15:03.
constexpr std::int64_t kStart = 1762592703000;
const char* kExpired = "Pricing preview expired or was replaced; fetch a new preview.";
const char* kChanged = "pricing.json changed since preview; fetch a new preview.";

// The price file is written before the tracker is built, and the tracker reads the time through
// the fixture, so assigning *clock changes what it sees at its next reading.
class PricingPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessLog::setFolder(dir.path() / "logs");
    JsonFiles::write(pricingFile(), obj(R"({"currency": "USD", "note": "kept",
        "models": {"a": {"inputPerMillion": 2.5, "outputPerMillion": 1},
                   "only-current": {"inputPerMillion": 1, "outputPerMillion": 1}},
        "endpoints": {"http://127.0.0.1:9/v1/responses": {}}})"));
    tracker = std::make_unique<UsageTracker>(dir.path(), dir.path() / "logs", [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(*clock));
    });
  }
  fs::path pricingFile() const { return dir.path() / "pricing.json"; }

  // Wraps a models object, given as JSON text, in the other keys a proposal carries, so each test
  // spells out just the prices it cares about.
  static json::Object proposal(const std::string& models) {
    return obj(R"({"currency": "USD", "source": "https://example.test/pricing.md",
        "skipped": ["x: no cached-input price published"], "models": )" +
               models + "}");
  }
  TempDir dir;
  std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(kStart);
  std::unique_ptr<UsageTracker> tracker;
};

}  // namespace

// The proposal lists z first to show that the changes come back sorted. modelCount is 3 in the
// preview, counting the proposed models, but 4 after applying, because only-current stays in the
// file next to a, b and z.
TEST_F(PricingPreviewTest, PreviewListsChangesInIdOrderAndApplyWritesThem) {
  json::Object preview = tracker->previewPrices(proposal(R"({
      "z": {"inputPerMillion": 1, "outputPerMillion": 2, "cachedInputPerMillion": 0.5},
      "a": {"outputPerMillion": 1.0, "inputPerMillion": 2.50},
      "b": {"inputPerMillion": 3, "outputPerMillion": 4, "longContextThreshold": 272000,
            "longContextInputMultiplier": 2, "longContextOutputMultiplier": 1.5}})"));
  EXPECT_EQ(preview.at("modelCount"), json::Value(3));
  EXPECT_EQ(preview.at("expiresAt"), json::Value(static_cast<long long>(kStart + 600000)));
  EXPECT_EQ(preview.at("source"), json::Value("https://example.test/pricing.md"));
  EXPECT_EQ(preview.at("skipped").asArray().size(), 1u);
  const json::Array& changes = preview.at("changes").asArray();
  ASSERT_EQ(changes.size(), 2u);  // "a" equals the current entry by value
  EXPECT_EQ(changes[0].asObject().at("model"), json::Value("b"));
  // A null "before" marks a model that the current table does not have.
  EXPECT_TRUE(changes[0].asObject().at("before").isNull());
  EXPECT_EQ(changes[1].asObject().at("model"), json::Value("z"));
  const std::string token = preview.at("token").asString();
  // The token has the shape of a version 4 UUID: 36 characters, the version digit at index 14 and
  // the variant digit, one of 8, 9, a or b, at index 19.
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos);

  *clock = kStart + 600000;  // the last millisecond still counts
  json::Object result = tracker->applyPrices(token);
  // verifiedAt is the time of applying, ten minutes after kStart, not the time of the preview.
  EXPECT_EQ(result, obj(R"({"currency": "USD", "source": "https://example.test/pricing.md",
      "verifiedAt": "2025-11-08T09:15:03Z", "modelCount": 4, "updated": 2})"));
  json::Object written = JsonFiles::read(pricingFile());
  // Keys the proposal does not mention, such as the note and the endpoints, survive the write.
  EXPECT_EQ(written.at("note"), json::Value("kept"));
  EXPECT_EQ(written.at("endpoints"),
            json::Value(obj(R"({"http://127.0.0.1:9/v1/responses": {}})")));
  const json::Object& models = written.at("models").asObject();
  EXPECT_TRUE(models.contains("only-current"));
  EXPECT_EQ(models.at("b").asObject().at("longContextThreshold"), json::Value(272000));
  EXPECT_EQ(failure([&] { tracker->applyPrices(token); }), kExpired);  // preview is cleared
}

// Only the latest preview can be applied. A second one replaces the first even when the proposal
// is identical, and an empty token is refused although a preview is pending.
TEST_F(PricingPreviewTest, ApplyRefusesExpiredReplacedOrChangedPreviews) {
  const auto p = proposal(R"({"a": {"inputPerMillion": 3, "outputPerMillion": 1}})");
  std::string first = tracker->previewPrices(p).at("token").asString();
  std::string second = tracker->previewPrices(p).at("token").asString();
  EXPECT_NE(first, second);
  EXPECT_EQ(failure([&] { tracker->applyPrices(first); }), kExpired);
  EXPECT_EQ(failure([&] { tracker->applyPrices(""); }), kExpired);

  *clock = kStart + 600001;
  EXPECT_EQ(failure([&] { tracker->applyPrices(second); }), kExpired);
  *clock = kStart;  // a refused apply keeps the preview

  // The same values in another layout are no change; another value is.
  json::Object same = JsonFiles::read(pricingFile());
  JsonFiles::writeText(pricingFile(), json::Value(same).dump());
  json::Object changed = same;
  // Edits a copy, so "same" still holds the original table and can be written back below.
  changed.at("models").asObject().at("a").asObject().set("outputPerMillion", 7);
  JsonFiles::write(pricingFile(), changed);
  EXPECT_EQ(failure([&] { tracker->applyPrices(second); }), kChanged);
  JsonFiles::write(pricingFile(), same);
  // Putting the original values back makes the token usable again, so what counts is the content
  // at the time of applying and not whether the file was written in between. The one update is the
  // input price of "a", from 2.5 to 3.
  EXPECT_EQ(tracker->applyPrices(second).at("updated"), json::Value(1));
}

// A proposal that fails validation must not disturb the pending preview. The token taken first is
// therefore applied last, after all the refusals.
TEST_F(PricingPreviewTest, RefusedPreviewKeepsTheEarlierOne) {
  std::string token =
      tracker->previewPrices(proposal(R"({"a": {"inputPerMillion": 2.5, "outputPerMillion": 1}})"))
          .at("token")
          .asString();
  // 101 models, one over the limit. Their entries are empty, so the count message also shows that
  // the number of models is checked before their prices.
  std::string many = "{";
  for (int i = 0; i < 101; ++i) many += (i ? "," : "") + ("\"m" + std::to_string(i) + "\": {}");
  many += "}";
  struct Case {
    json::Object proposed;
    std::string message;
  } cases[] = {
      {proposal("{}"), "Invalid pricing model count"},
      {proposal(many), "Invalid pricing model count"},
      {[] {
         // proposal() fixes the currency to USD, so this case changes it in a lambda that is
         // called on the spot.
         auto p = proposal(R"({"a": {"inputPerMillion": 1, "outputPerMillion": 1}})");
         p.set("currency", "EUR");
         return p;
       }(),
       "Pricing currency must be USD"},
      {proposal(R"({"a": {"inputPerMillion": -1, "outputPerMillion": 1}})"),
       "Negative price: inputPerMillion"},
      {proposal(R"({"a": {"inputPerMillion": "1", "outputPerMillion": 1}})"),
       "inputPerMillion must be a number"},
      {proposal(R"({"a": {"inputPerMillion": 1, "outputPerMillion": 1, "longContextThreshold": 0,
          "longContextInputMultiplier": 1, "longContextOutputMultiplier": 1}})"),
       "longContextThreshold must be positive"},
      {proposal(R"({"a": {"inputPerMillion": 1, "outputPerMillion": 1, "longContextThreshold": -5,
          "longContextInputMultiplier": 1, "longContextOutputMultiplier": 1}})"),
       "Negative longContextThreshold"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { tracker->previewPrices(c.proposed); }), c.message);
  // Missing keys fail with the JSON reader's error.
  EXPECT_THROW(tracker->previewPrices(proposal(R"({"a": {"inputPerMillion": 1,
      "outputPerMillion": 1, "longContextThreshold": 5}})")),
               JsonError);
  // With all multipliers present, the fractional threshold itself is what fails: 1.5 is not a
  // whole number.
  EXPECT_THROW(
      tracker->previewPrices(proposal(R"({"a": {"inputPerMillion": 1, "outputPerMillion": 1,
      "longContextThreshold": 1.5, "longContextInputMultiplier": 1,
      "longContextOutputMultiplier": 1}})")),
      ArithmeticError);
  // Zero updates, because the earlier proposal repeats the prices already in the file. Getting a
  // result at all proves that the token survived.
  EXPECT_EQ(tracker->applyPrices(token).at("updated"), json::Value(0));
}

// A table written by hand may lack the details an applied update records: a null source and a
// missing verifiedAt are replaced by fixed texts. modelCount is 1 because the model under the
// endpoint is not counted.
TEST_F(PricingPreviewTest, StatusOfAHandWrittenTable) {
  EXPECT_EQ(UsageTracker::pricingStatus(obj(R"({"currency": "USD", "source": null,
      "models": {"a": {}}, "endpoints": {"u": {"b": {}}}})")),
            obj(R"({"currency": "USD", "source": "Manually configured",
                   "verifiedAt": "Not recorded", "modelCount": 1})"));
  JsonFiles::writeText(pricingFile(), "{");
  // Called without a table, pricingStatus() reads the file. rfind from position 0 can match only
  // at the start, so this compares the beginning of the message and leaves the rest open.
  EXPECT_EQ(failure([&] { tracker->pricingStatus(); }).rfind("Invalid JSON in ", 0), 0u);
}
