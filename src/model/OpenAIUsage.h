#pragma once
// Token usage of one model response and its exact-decimal price: reading counters from JSON,
// pricing a usage under one model's rates and adding usage totals. Static; any thread.

#include <cstdint>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class OpenAIUsage {
 public:
  /// The value of key as a non-negative 64-bit integer. Throws JsonError when missing,
  /// InvalidArgument "<key> must be a number" or "Negative <key>", ArithmeticError for a
  /// fraction or a value outside the 64-bit range.
  static std::int64_t integer(const json::Object& object, std::string_view key);
  /// The value of key as an exact decimal. Throws JsonError when missing, InvalidArgument
  /// "<key> must be a number" when it is not a JSON number.
  static json::Decimal number(const json::Object& object, std::string_view key);
  /// A price: a number that must not be negative ("Negative price: <key>").
  static json::Decimal rate(const json::Object& object, std::string_view key);
  /// A usage totals object with every counter and the cost at 0.
  static json::Object emptyTotals();
  /// Adds delta into target key by key; a counter beyond the 64-bit range is an
  /// ArithmeticError. On failure target is left unchanged.
  static void add(json::Object& target, const json::Object& delta);
  /// The usage totals of one response ("requests" 1, unpriced), in either the Responses
  /// or the Chat Completions form. Throws when the usage is missing or inconsistent.
  static json::Object tokens(const json::Object& response);
  /// Sets usage "costEstimate" to its cost under modelPrice and "unpricedTokensSpent" to 0.
  /// Throws when the price entry is incomplete or invalid; usage is then unchanged.
  static void price(json::Object& usage, const json::Object& modelPrice);
};

}  // namespace quorvel
