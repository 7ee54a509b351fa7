#pragma once
// JSON text from values: compact, or indented by two spaces with a final newline. Text that
// is not valid UTF-8 is written with U+FFFD in place of the bad bytes. Stateless; any thread.

#include <string>
#include <string_view>

namespace quorvel::json {

class Object;
class Value;

class Writer {
 public:
  static std::string compact(const Value& value);
  static std::string pretty(const Value& value);
  /// The same for an object, without copying it into a value first.
  static std::string compact(const Object& object);
  static std::string pretty(const Object& object);
  /// Compact JSON text (as `compact` writes it) indented as `pretty` writes the same value,
  /// without the final newline; nothing is parsed or built.
  static std::string indent(std::string_view compactText);
  /// A JSON string literal (with quotes) for the text.
  static std::string quote(std::string_view text);
  /// Appends the literal of `quote` to `out`.
  static void appendQuoted(std::string& out, std::string_view text);
};

}  // namespace quorvel::json
