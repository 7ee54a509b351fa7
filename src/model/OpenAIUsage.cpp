/*
 * Keeps token counts and cost as JSON totals with exact checks. tokens() reads the usage of one
 * response into a fresh totals object with all its tokens marked unpriced, price() then sets the
 * cost on that object and clears the mark, and add() sums such an object into running totals.
 * Skipping price() leaves the tokens counted as unpriced with a cost of zero.
 */
#include "model/OpenAIUsage.h"

#include <array>
#include <limits>
#include <string>

#include "core/JsonNumbers.h"
#include "util/Errors.h"

namespace quorvel {

namespace {

// The whole-number fields that add() sums. costEstimate is absent because it is a decimal and is
// summed separately.
constexpr std::array<const char*, 7> kCounterKeys = {
    "tokensSpent",         "inputTokensSpent", "outputTokensSpent", "cachedTokensSpent",
    "unpricedTokensSpent", "requests",         "untrackedRequests"};

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw ArithmeticError("Usage counter overflow");
  return sum;
}

}  // namespace

std::int64_t OpenAIUsage::integer(const json::Object& object, std::string_view key) {
  return JsonNumbers::integer(object, key);
}

json::Decimal OpenAIUsage::number(const json::Object& object, std::string_view key) {
  const json::Value& value = object.at(key);
  if (!value.isNumber()) throw InvalidArgument(std::string(key) + " must be a number");
  return value.asNumber();
}

json::Decimal OpenAIUsage::rate(const json::Object& object, std::string_view key) {
  json::Decimal d = number(object, key);
  if (d.signum() < 0) throw InvalidArgument("Negative price: " + std::string(key));
  return d;
}

json::Object OpenAIUsage::emptyTotals() {
  return json::Object{{"requests", 0},          {"untrackedRequests", 0},  {"costEstimate", 0},
                      {"tokensSpent", 0},       {"inputTokensSpent", 0},   {"outputTokensSpent", 0},
                      {"cachedTokensSpent", 0}, {"unpricedTokensSpent", 0}};
}

void OpenAIUsage::add(json::Object& target, const json::Object& delta) {
  // All sums are worked out before the first set, so an overflow or a bad field throws with target
  // unchanged.
  std::array<std::int64_t, kCounterKeys.size()> sums{};
  for (std::size_t i = 0; i < kCounterKeys.size(); ++i)
    sums[i] = checkedSum(integer(target, kCounterKeys[i]), integer(delta, kCounterKeys[i]));
  json::Decimal cost = number(target, "costEstimate") + number(delta, "costEstimate");
  for (std::size_t i = 0; i < kCounterKeys.size(); ++i)
    target.set(kCounterKeys[i], json::Value(static_cast<long long>(sums[i])));
  target.set("costEstimate", cost.stripTrailingZeros());
}

json::Object OpenAIUsage::tokens(const json::Object& response) {
  const json::Object& usage = response.at("usage").asObject();
  // The Responses API names its counts input and output, the chat completions form prompt and
  // completion; one key decides for all the names below.
  const bool responsesForm = usage.contains("input_tokens");
  std::int64_t input = integer(usage, responsesForm ? "input_tokens" : "prompt_tokens");
  std::int64_t output = integer(usage, responsesForm ? "output_tokens" : "completion_tokens");
  std::int64_t total = integer(usage, "total_tokens");
  std::int64_t cached = 0;
  const json::Value* details =
      usage.find(responsesForm ? "input_tokens_details" : "prompt_tokens_details");
  // Missing details count as no cached tokens.
  if (details && details->isObject() && details->asObject().contains("cached_tokens"))
    cached = integer(details->asObject(), "cached_tokens");
  // Cached tokens are part of the input, not an addition to it: input 1000 with 400 cached and
  // output 200 must total 1200.
  if (cached > input || checkedSum(input, output) != total)
    throw InvalidArgument("Invalid OpenAI token usage");
  json::Object totals = emptyTotals();
  totals.set("requests", 1);
  totals.set("tokensSpent", static_cast<long long>(total));
  totals.set("inputTokensSpent", static_cast<long long>(input));
  totals.set("outputTokensSpent", static_cast<long long>(output));
  totals.set("cachedTokensSpent", static_cast<long long>(cached));
  totals.set("unpricedTokensSpent", static_cast<long long>(total));
  return totals;
}

void OpenAIUsage::price(json::Object& usage, const json::Object& modelPrice) {
  const json::Decimal input = integer(usage, "inputTokensSpent");
  const json::Decimal cachedCount = integer(usage, "cachedTokensSpent");
  const json::Decimal output = integer(usage, "outputTokensSpent");
  json::Decimal inRate = rate(modelPrice, "inputPerMillion");
  // A cached rate is required once there are cached tokens. Without any, a missing one is replaced
  // by the input rate, which is then multiplied by zero.
  json::Decimal cachedRate =
      (cachedCount.signum() > 0 || modelPrice.contains("cachedInputPerMillion"))
          ? rate(modelPrice, "cachedInputPerMillion")
          : inRate;
  json::Decimal outRate = rate(modelPrice, "outputPerMillion");
  if (modelPrice.contains("longContextThreshold")) {
    std::int64_t threshold = integer(modelPrice, "longContextThreshold");
    if (threshold == 0) throw InvalidArgument("longContextThreshold must be positive");
    json::Decimal inMul = rate(modelPrice, "longContextInputMultiplier");
    json::Decimal outMul = rate(modelPrice, "longContextOutputMultiplier");
    // An input exactly at the threshold keeps the short rates. Above it the multipliers apply to
    // the whole request, output included, not just to the tokens beyond the threshold.
    if (input > json::Decimal(threshold)) {
      inRate = inRate * inMul;
      cachedRate = cachedRate * inMul;
      outRate = outRate * outMul;
    }
  }
  // Cached tokens are taken out of the input so they are charged once. With 1000 input, 400 of
  // them cached, 200 output and rates of 2, 0.5 and 8, the sum is 1200 + 200 + 1600 = 3000, a cost
  // of 0.003.
  json::Decimal cost =
      (inRate * (input - cachedCount) + cachedRate * cachedCount + outRate * output)
          .divide(json::Decimal(1000000));
  // Written last, so a faulty price entry throws before usage changes and its tokens stay marked
  // as unpriced.
  usage.set("costEstimate", cost);
  usage.set("unpricedTokensSpent", 0);
}

}  // namespace quorvel
