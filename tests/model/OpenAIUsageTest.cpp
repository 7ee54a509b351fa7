/*
 * Pins down how token counts are read from a usage object: integer() accepts a number by its
 * value, not its spelling, and the kind of error tells why a field was refused.
 */
#include <gtest/gtest.h>

#include "json/Parser.h"
#include "model/OpenAIUsage.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {
json::Object obj(const char* text) { return json::Parser::parseObject(text); }
}  // namespace

TEST(OpenAIUsage, IntegerReadsExactNonNegativeWholeNumbers) {
  // 30E-1 is 3 and 0E+3 is 0, so an exponent or a zero fraction does no harm while the value is
  // whole.
  json::Object o = obj(R"({"a": 3, "b": 3.0, "c": 9223372036854775807, "d": 0E+3, "e": 30E-1})");
  EXPECT_EQ(OpenAIUsage::integer(o, "a"), 3);
  EXPECT_EQ(OpenAIUsage::integer(o, "b"), 3);
  EXPECT_EQ(OpenAIUsage::integer(o, "c"), INT64_MAX);
  EXPECT_EQ(OpenAIUsage::integer(o, "d"), 0);
  EXPECT_EQ(OpenAIUsage::integer(o, "e"), 3);
}

// The order of the checks shows in the error type. -0.5 and the huge negative number fail as
// inexact or out of range before their sign is looked at; only -1 gets as far as the "Negative"
// message.
TEST(OpenAIUsage, IntegerRefusals) {
  json::Object o = obj(
      R"({"text": "3", "null": null, "frac": 3.5, "big": 9223372036854775808, "neg": -1,
          "negfrac": -0.5, "hugeneg": -99999999999999999999})");
  EXPECT_THROW(OpenAIUsage::integer(o, "missing"), JsonError);
  for (const char* key : {"text", "null"}) {
    try {
      OpenAIUsage::integer(o, key);
      FAIL() << key;
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), std::string(key) + " must be a number");
    }
  }
  EXPECT_THROW(OpenAIUsage::integer(o, "frac"), ArithmeticError);
  EXPECT_THROW(OpenAIUsage::integer(o, "big"), ArithmeticError);
  EXPECT_THROW(OpenAIUsage::integer(o, "negfrac"), ArithmeticError);
  EXPECT_THROW(OpenAIUsage::integer(o, "hugeneg"), ArithmeticError);
  try {
    OpenAIUsage::integer(o, "neg");
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Negative neg");
  }
}
