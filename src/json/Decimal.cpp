/*
 * Does exact decimal arithmetic on the unscaled integer and keeps the scale beside it. Sums and
 * comparisons bring both operands to one scale through pow10, whose limit keeps a huge scale from
 * building an enormous integer. Computed results go through the BigInt constructor, which picks
 * the storage, and keep the scale they were computed with; stripTrailingZeros is a separate step.
 * Malformed text raises JsonError in parse, while the arithmetic raises ArithmeticError.
 */
#include "json/Decimal.h"

#include <limits>

#include "util/Errors.h"

namespace quorvel::json {
namespace {

using BigInt = Decimal::BigInt;

constexpr std::int64_t kMaxScaleGap = 1'000'000;  // refuse alignments that would explode

// Callers add or subtract scales in 64 bits, where two 32-bit values cannot wrap, and narrow the
// result here.
std::int32_t checkedScale(std::int64_t s) {
  if (s > std::numeric_limits<std::int32_t>::max() || s < std::numeric_limits<std::int32_t>::min())
    throw ArithmeticError("Decimal scale out of range");
  return static_cast<std::int32_t>(s);
}

}  // namespace

// isZero and signum rely on this choice: zero lands in small_, so a set big_ means a non-zero
// value.
Decimal::Decimal(BigInt unscaled, std::int32_t scale) : scale_(scale) {
  if (unscaled >= std::numeric_limits<std::int64_t>::min() &&
      unscaled <= std::numeric_limits<std::int64_t>::max())
    small_ = static_cast<std::int64_t>(unscaled);
  else
    big_ = std::make_shared<const BigInt>(std::move(unscaled));
}

Decimal::Decimal(const Decimal& other) = default;
Decimal::Decimal(Decimal&& other) noexcept = default;
Decimal& Decimal::operator=(const Decimal& other) = default;
Decimal& Decimal::operator=(Decimal&& other) noexcept = default;
Decimal::~Decimal() = default;

BigInt Decimal::pow10(std::uint32_t n) {
  if (n > kMaxScaleGap) throw ArithmeticError("Decimal value too large");
  BigInt r = 1;
  BigInt base = 10;
  // Square and multiply: for n = 13, binary 1101, r collects 10^1, 10^4 and 10^8.
  while (n) {
    if (n & 1) r *= base;
    base *= base;
    n >>= 1;
  }
  return r;
}

Decimal Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  std::int64_t fractionDigits = 0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++], any = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      digits += text[i++], ++fractionDigits, any = true;
  }
  if (!any) throw JsonError("Invalid number");
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) expNegative = text[i++] == '-';
    bool expAny = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      exponent = exponent * 10 + (text[i++] - '0');
      expAny = true;
      // Checked after each digit, so a long exponent is refused well before the 64-bit integer
      // could overflow. The exact 32-bit limit is applied to the final scale below.
      if (exponent > (std::int64_t{1} << 40)) throw JsonError("Number exponent out of range");
    }
    if (!expAny) throw JsonError("Invalid number");
    if (expNegative) exponent = -exponent;
  }
  if (i != text.size()) throw JsonError("Invalid number");
  // Leading zeros must go because cpp_int reads a string starting with 0 as octal: "010" would
  // become 8. Text of zeros alone gives zero.
  std::size_t nz = digits.find_first_not_of('0');
  BigInt unscaled = nz == std::string::npos ? BigInt(0) : BigInt(digits.substr(nz));
  if (negative) unscaled = -unscaled;
  // "2.5E-8" has digits 25, one fraction digit and exponent -8, so its scale is 1 + 8 = 9.
  std::int64_t scale = fractionDigits - exponent;
  if (scale > std::numeric_limits<std::int32_t>::max() ||
      scale < std::numeric_limits<std::int32_t>::min())
    throw JsonError("Number exponent out of range");
  return Decimal(std::move(unscaled), static_cast<std::int32_t>(scale));
}

std::int64_t Decimal::precision() const {
  if (isZero()) return 1;
  BigInt v = abs(unscaled());
  return static_cast<std::int64_t>(v.str().size());
}

bool Decimal::isInteger() const {
  if (scale_ <= 0 || isZero()) return true;
  // More decimal places than digits means a non-zero value below one, such as 5 with scale 3
  // (0.005), so the power of ten need not be built.
  if (scale_ > precision()) return false;
  return unscaled() % pow10(static_cast<std::uint32_t>(scale_)) == 0;
}

Decimal Decimal::operator+(const Decimal& other) const {
  if (scale_ == other.scale_) return Decimal(unscaled() + other.unscaled(), scale_);
  const Decimal& a = scale_ > other.scale_ ? *this : other;  // larger scale
  const Decimal& b = scale_ > other.scale_ ? other : *this;
  std::int64_t gap = static_cast<std::int64_t>(a.scale_) - b.scale_;
  if (gap > kMaxScaleGap) throw ArithmeticError("Decimal scale gap too large");
  // 1.25 + 3 has a gap of 2: 125 + 3 * 100 = 425 with scale 2, which is 4.25.
  return Decimal(a.unscaled() + b.unscaled() * pow10(static_cast<std::uint32_t>(gap)), a.scale_);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

Decimal Decimal::operator*(const Decimal& other) const {
  return Decimal(unscaled() * other.unscaled(),
                 checkedScale(static_cast<std::int64_t>(scale_) + other.scale_));
}

Decimal Decimal::divide(const Decimal& divisor) const {
  if (divisor.isZero()) throw ArithmeticError("Division by zero");
  // In lowest terms, a quotient terminates exactly when its denominator has no prime factors but 2
  // and 5. Without the reduction, 3 / 6 would be refused for its factor 3.
  BigInt g = gcd(abs(unscaled()), abs(divisor.unscaled()));
  if (g.is_zero()) g = 1;
  BigInt n = unscaled() / g;
  BigInt d = divisor.unscaled() / g;
  if (d < 0) {
    d = -d;
    n = -n;
  }
  std::uint32_t twos = 0, fives = 0;
  while (d % 2 == 0) d /= 2, ++twos;
  while (d % 5 == 0) d /= 5, ++fives;
  if (d != 1)
    throw ArithmeticError(
        "Non-terminating decimal expansion; no exact representable decimal result.");
  // The missing twos or fives turn the denominator into 10^k. For 3 / 8, twos is 3 and fives 0, so
  // n is multiplied by 125 and 375 gets scale 3: 0.375.
  std::uint32_t k = std::max(twos, fives);
  BigInt factor = 1;
  for (std::uint32_t i = twos; i < k; ++i) factor *= 2;
  for (std::uint32_t i = fives; i < k; ++i) factor *= 5;
  return Decimal(n * factor, checkedScale(static_cast<std::int64_t>(scale_) - divisor.scale_ + k));
}

std::strong_ordering Decimal::compare(const Decimal& other) const {
  int sa = signum(), sb = other.signum();
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return std::strong_ordering::equal;
  // Same sign, both non-zero: compare adjusted exponents first so that huge scale
  // gaps never need to be materialised.
  std::int64_t ea = precision() - 1 - scale_;
  std::int64_t eb = other.precision() - 1 - other.scale_;
  // Among negatives the larger magnitude is the smaller number, hence the swapped operands: -100
  // against -5 compares 0 with 2 and gives less.
  if (ea != eb) return sa > 0 ? ea <=> eb : eb <=> ea;
  // With equal adjusted exponents the gap equals the difference in digit counts, so it stays small
  // even for huge scales. 1.50 against 1.5 has gap 1, and 15 becomes 150.
  std::int64_t gap = static_cast<std::int64_t>(scale_) - other.scale_;
  BigInt a = unscaled(), b = other.unscaled();
  if (gap > 0)
    b *= pow10(static_cast<std::uint32_t>(gap));
  else if (gap < 0)
    a *= pow10(static_cast<std::uint32_t>(-gap));
  return a == b ? std::strong_ordering::equal
                : (a < b ? std::strong_ordering::less : std::strong_ordering::greater);
}

std::int64_t Decimal::toInt64Exact() const {
  if (!isInteger()) throw ArithmeticError("Rounding necessary");
  return integerPart();
}

std::int64_t Decimal::integerPart() const {
  BigInt v;
  if (scale_ <= 0) {
    if (isZero()) return 0;
    // This difference is the number of integer digits. An int64 has at most 19, so larger values
    // are refused before the multiplication; the range check below settles the rest.
    if (precision() - scale_ > 20) throw ArithmeticError("Overflow");
    v = unscaled() * pow10(static_cast<std::uint32_t>(-scale_));
  } else if (scale_ > precision()) {
    return 0;
  } else {
    v = unscaled() / pow10(static_cast<std::uint32_t>(scale_));
  }
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    throw ArithmeticError("Overflow");
  return static_cast<std::int64_t>(v);
}

Decimal Decimal::stripTrailingZeros() const {
  // Zero drops its scale at once, where the loop would run once for each decimal place.
  if (isZero()) return Decimal(0);
  BigInt u = unscaled();
  std::int32_t s = scale_;
  while (s > 0 && u % 10 == 0) u /= 10, --s;
  return Decimal(std::move(u), s);
}

std::string Decimal::toPlainString() const {
  BigInt a = abs(unscaled());
  std::string digits = a.str();
  std::string out = signum() < 0 ? "-" : "";
  if (scale_ <= 0) {
    if (static_cast<std::int64_t>(-scale_) > kMaxScaleGap)
      throw ArithmeticError("Decimal value too large");
    out += digits;
    if (!a.is_zero()) out.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale_)), '0');
    return out;
  }
  std::size_t s = static_cast<std::size_t>(scale_);
  if (s > static_cast<std::size_t>(kMaxScaleGap)) throw ArithmeticError("Decimal value too small");
  // Pads so that one digit remains before the point: 5 with scale 3 becomes "0005", then "0.005".
  if (digits.size() <= s) digits.insert(0, s - digits.size() + 1, '0');
  out += digits.substr(0, digits.size() - s) + "." + digits.substr(digits.size() - s);
  return out;
}

std::string Decimal::toString() const {
  std::string digits = BigInt(abs(unscaled())).str();
  // The exponent with one digit before the point: 15 with scale 8 gives 1 - 8 = -7, printed as
  // 1.5E-7.
  std::int64_t adjusted = static_cast<std::int64_t>(digits.size()) - 1 - scale_;
  if (scale_ >= 0 && adjusted >= -6) return toPlainString();
  std::string out = signum() < 0 ? "-" : "";
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += "E";
  out += adjusted < 0 ? "-" : "+";
  out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  return out;
}

}  // namespace quorvel::json
