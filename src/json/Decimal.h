#pragma once
// Exact decimal number of arbitrary precision: an unscaled integer and a scale, the value
// being unscaled times ten to the power minus scale. A value type; any thread.

#include <boost/multiprecision/cpp_int.hpp>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::json {

class Decimal {
 public:
  using BigInt = boost::multiprecision::cpp_int;

  Decimal() = default;
  Decimal(std::int64_t value) : small_(value) {}  // NOLINT: implicit on purpose
  Decimal(BigInt unscaled, std::int32_t scale);
  // Out of line: inlined into a variant's copy, g++ 12 takes the shared pointer for unset.
  Decimal(const Decimal& other);
  Decimal(Decimal&& other) noexcept;
  Decimal& operator=(const Decimal& other);
  Decimal& operator=(Decimal&& other) noexcept;
  ~Decimal();

  /// Parses a JSON number text ("-12", "6667.0", "2.5E-8"). Throws JsonError when the
  /// text is not a number or its exponent leaves the 32-bit range.
  static Decimal parse(std::string_view text);

  BigInt unscaled() const { return big_ ? *big_ : BigInt(small_); }
  std::int32_t scale() const noexcept { return scale_; }
  int signum() const noexcept { return big_ ? big_->sign() : (small_ > 0) - (small_ < 0); }
  bool isInteger() const;
  bool isZero() const noexcept { return !big_ && small_ == 0; }

  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  Decimal operator-() const { return Decimal(-unscaled(), scale_); }
  /// Exact quotient; throws ArithmeticError on division by zero or when the quotient
  /// has no terminating decimal expansion.
  Decimal divide(const Decimal& divisor) const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

  /// Comparison by numeric value: 1 equals 1.0.
  std::strong_ordering compare(const Decimal& other) const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    return a.compare(b);
  }

  /// The value as int64; throws ArithmeticError on a fractional part or when out of range.
  std::int64_t toInt64Exact() const;
  /// The integer part (truncated toward zero) when it fits int64; throws ArithmeticError otherwise.
  std::int64_t integerPart() const;
  /// The same value with trailing zeros of the fraction removed (scale never below 0).
  Decimal stripTrailingZeros() const;

  /// Never an exponent: 0.00000015, 12.50, 1500 for 15E+2.
  std::string toPlainString() const;
  /// Plain when scale >= 0 and the adjusted exponent >= -6, else the exponent form
  /// (1.5E-7, 0E-8, 1E+3).
  std::string toString() const;

 private:
  static BigInt pow10(std::uint32_t n);
  std::int64_t precision() const;

  // Most numbers fit 64 bits and are kept inline, which keeps a JSON value small; the rest
  // share one immutable big integer between copies.
  std::int64_t small_ = 0;
  std::int32_t scale_ = 0;
  std::shared_ptr<const BigInt> big_;  // set exactly when the unscaled value does not fit small_
};

}  // namespace quorvel::json
