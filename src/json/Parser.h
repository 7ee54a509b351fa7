#pragma once
// JSON text to values, exactly: every number keeps its decimal digits. Errors name the
// position (line, column, byte offset) and never quote the input, which may hold secrets.
// Stateless; any thread.

#include <cstddef>
#include <string_view>

#include "json/Value.h"

namespace quorvel::json {

class Parser {
 public:
  /// Longest number text (sign, digits, point and exponent) a document may hold.
  static constexpr std::size_t kMaxNumberLength = 4096;

  /// Parses one JSON document; throws JsonError on a syntax error, invalid UTF-8,
  /// trailing text, nesting deeper than 512 levels or a number longer than kMaxNumberLength.
  static Value parse(std::string_view text);
  /// Parses a document that must be an object; throws JsonError otherwise.
  static Object parseObject(std::string_view text);
};

}  // namespace quorvel::json
