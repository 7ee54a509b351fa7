/*
 * Checks Decimal through its public interface: text forms, exact arithmetic, comparison and
 * conversion to 64-bit integers. Results are compared as text where trailing zeros matter and as
 * Decimal values where they don't. Operations without an exact result must throw ArithmeticError
 * instead of rounding. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/Decimal.h"
#include "util/Errors.h"

using quorvel::ArithmeticError;
using quorvel::json::Decimal;

// Trailing zeros are kept, so 12.50 stays 12.50. In canonical form the exponent counts from the
// first digit: 15E+2 becomes 1.5E+3, while the plain form writes 1500.
TEST(Decimal, TextForms) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* plain;
  } cases[] = {
      {"0.00018510", "0.00018510", "0.00018510"},
      {"12.50", "12.50", "12.50"},
      {"0", "0", "0"},
      {"1.5E-7", "1.5E-7", "0.00000015"},
      {"0E-8", "0E-8", "0.00000000"},
      {"15E+2", "1.5E+3", "1500"},
      {"-0.000001", "-0.000001", "-0.000001"},
      {"-1E-7", "-1E-7", "-0.0000001"},
  };
  for (const auto& c : cases) {
    Decimal d = Decimal::parse(c.in);
    EXPECT_EQ(d.toString(), c.canonical) << c.in;
    EXPECT_EQ(d.toPlainString(), c.plain) << c.in;
  }
}

TEST(Decimal, ArithmeticIsExact) {
  Decimal a = Decimal::parse("0.1"), b = Decimal::parse("0.2");
  EXPECT_EQ((a + b).toString(), "0.3");
  // Decimal places add up in a product: two and one give three, so the result is -0.250 and not
  // -0.25.
  EXPECT_EQ((Decimal::parse("1.25") * Decimal::parse("-0.2")).toString(), "-0.250");
  EXPECT_EQ(Decimal(1234).divide(Decimal(1000000)).toString(), "0.001234");
  EXPECT_EQ(Decimal(1).divide(Decimal(8)).toString(), "0.125");
  EXPECT_EQ(Decimal::parse("2.5").divide(Decimal::parse("0.5")), Decimal(5));
  EXPECT_EQ((Decimal::parse("1E+3") + Decimal::parse("0.5")).toString(), "1000.5");
}

TEST(Decimal, DivisionThatDoesNotTerminateFails) {
  EXPECT_THROW(Decimal(1).divide(Decimal(3)), ArithmeticError);
  EXPECT_THROW(Decimal(1).divide(Decimal(0)), ArithmeticError);
}

TEST(Decimal, ComparisonIsByValue) {
  EXPECT_EQ(Decimal::parse("1"), Decimal::parse("1.000"));
  EXPECT_LT(Decimal::parse("-2"), Decimal::parse("-1.5"));
  EXPECT_GT(Decimal::parse("1E+1000"), Decimal::parse("99999"));
  EXPECT_LT(Decimal::parse("1E-1000"), Decimal::parse("0.0001"));
  EXPECT_LT(Decimal::parse("-1E+1000"), Decimal::parse("0"));
}

TEST(Decimal, Int64Conversion) {
  EXPECT_EQ(Decimal::parse("3.0").toInt64Exact(), 3);
  EXPECT_EQ(Decimal::parse("-9223372036854775808").toInt64Exact(), INT64_MIN);
  EXPECT_EQ(Decimal::parse("12E+2").toInt64Exact(), 1200);
  EXPECT_THROW(Decimal::parse("3.5").toInt64Exact(), ArithmeticError);
  EXPECT_THROW(Decimal::parse("9223372036854775808").toInt64Exact(), ArithmeticError);
  EXPECT_THROW(Decimal::parse("1E+30").toInt64Exact(), ArithmeticError);
  // integerPart() drops the fraction where toInt64Exact() would throw.
  EXPECT_EQ(Decimal::parse("1E-30").integerPart(), 0);
}

TEST(Decimal, ArithmeticAcrossTheInlineRange) {
  const Decimal max(std::numeric_limits<std::int64_t>::max());
  const Decimal min(std::numeric_limits<std::int64_t>::min());
  // One above the int64 maximum is 2^63, which a signed 64-bit integer can't hold; the next check
  // steps back and must land on the maximum again.
  EXPECT_EQ((max + Decimal(1)).toString(), "9223372036854775808");
  EXPECT_EQ((max + Decimal(1) - Decimal(1)).toInt64Exact(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ((-min).toString(), "9223372036854775808");
  EXPECT_EQ((min * Decimal(-1)).compare(max + Decimal(1)), std::strong_ordering::equal);
  EXPECT_EQ((max * max).divide(max), max);
  EXPECT_TRUE((min - min).isZero());
  EXPECT_EQ((min - Decimal(1)).signum(), -1);
}
