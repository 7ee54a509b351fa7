#pragma once
// Reading whole numbers from JSON objects with the errors the users see. Static; any thread.

#include <cstdint>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class JsonNumbers {
 public:
  /// The value of key as a non-negative 64-bit integer. Throws JsonError when missing,
  /// InvalidArgument "<key> must be a number" or "Negative <key>", ArithmeticError for a
  /// fraction or a value outside the 64-bit range.
  static std::int64_t integer(const json::Object& object, std::string_view key);
};

}  // namespace quorvel
