#include "core/JsonNumbers.h"

#include <string>

#include "util/Errors.h"

namespace quorvel {

std::int64_t JsonNumbers::integer(const json::Object& object, std::string_view key) {
  const json::Value& value = object.at(key);
  if (!value.isNumber()) throw InvalidArgument(std::string(key) + " must be a number");
  const json::Decimal& d = value.asNumber();
  if (!d.isInteger()) throw ArithmeticError("Rounding necessary");
  if (d.signum() < 0) {
    // Range first, so that a huge negative value reports the overflow like a huge positive one.
    d.toInt64Exact();
    throw InvalidArgument("Negative " + std::string(key));
  }
  return d.toInt64Exact();
}

}  // namespace quorvel
