/*
 * Turns JSON text into a Value tree by running Boost.JSON's event parser over a Builder. Scalars
 * go onto values_ as they are read, and each closing bracket replaces its children there with one
 * container, so a complete document leaves a single value for take. Strings, keys and numbers may
 * arrive in pieces, which text_ and number_ collect until the final event. Parser::parse turns a
 * failure into a JsonError that names its position.
 */
#include "json/Parser.h"

#include <boost/json/basic_parser_impl.hpp>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "util/Errors.h"

namespace quorvel::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

class Builder {
 public:
  // The parser reads these limits from its handler; the largest size_t means no limit in practice.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  // Members and elements wait on one stack until their container ends; the container is then
  // made with exactly their number, so a parsed document keeps no spare capacity.
  bool on_array_begin(error_code&) { return true; }
  // The last n values are this array's elements in document order. For [1,[2,3]] the stack holds
  // 1, 2, 3; the inner end leaves 1 and [2,3], and the outer end takes both.
  bool on_array_end(std::size_t n, error_code&) {
    Array array;
    array.reserve(n);
    auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    std::move(first, values_.end(), std::back_inserter(array));
    values_.erase(first, values_.end());
    return add(Value(std::move(array)));
  }
  bool on_object_begin(error_code&) { return true; }
  // Names of enclosing objects lie deeper in keys_, so the last n belong to this one. Keys and
  // values were pushed in the same order, which lets one index pair them.
  bool on_object_end(std::size_t n, error_code&) {
    std::vector<Member> members;
    members.reserve(n);
    auto firstValue = values_.end() - static_cast<std::ptrdiff_t>(n);
    auto firstKey = keys_.end() - static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < n; ++i)
      members.push_back(Member{std::move(firstKey[i]), std::move(firstValue[i])});
    values_.erase(firstValue, values_.end());
    keys_.erase(firstKey, keys_.end());
    return add(Value(Object::fromMembers(std::move(members))));
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    Value v(std::move(text_));
    // A moved-from string has unspecified content, so it is cleared before the next string or key,
    // which share this buffer.
    text_.clear();
    return add(std::move(v));
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    keys_.push_back(std::move(text_));
    text_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code& ec) {
    if (!fits(s, ec)) return false;
    number_.append(s.data(), s.size());
    return true;
  }
  // The value Boost converted is ignored and the original text parsed instead, so no digits are
  // lost to a double and 6667.0 keeps its scale of 1.
  bool on_int64(std::int64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, error_code&) { return add(Value(b)); }
  bool on_null(error_code&) { return add(Value()); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  Value take() { return values_.empty() ? Value() : std::move(values_.back()); }
  bool numberTooLong() const noexcept { return numberTooLong_; }

 private:
  // Converting a number costs more than reading it, and grows faster than its length: a
  // longer one is refused before any conversion.
  bool fits(string_view s, error_code& ec) {
    // Counts the pieces already collected, so splitting a number does not get it past the limit.
    if (number_.size() + s.size() <= Parser::kMaxNumberLength) return true;
    // The error code below only stops the parser; this flag lets parse report the length as the
    // cause.
    numberTooLong_ = true;
    ec = boost::json::error::exponent_overflow;
    return false;
  }

  bool number(string_view s, error_code& ec) {
    if (!fits(s, ec)) return false;
    number_.append(s.data(), s.size());
    try {
      Value v(Decimal::parse(number_));
      number_.clear();
      return add(std::move(v));
    } catch (const Error&) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
  }

  bool add(Value v) {
    values_.push_back(std::move(v));
    return true;
  }

  // A deque grows without moving what it holds and without doubling its room.
  std::deque<Value> values_;
  std::deque<std::string> keys_;
  std::string text_;
  std::string number_;
  bool numberTooLong_ = false;
};

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte character
      // counts as one column, while the reported offset counts bytes.
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (offset " +
         std::to_string(offset) + ")";
}

}  // namespace

Value Parser::parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::json::basic_parser<Builder> parser(options);
  error_code ec;
  // The false says that no more input follows, which makes a truncated document an error instead
  // of a pause. Text left after a complete document is not an error to write_some, so used is
  // checked separately.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (parser.handler().numberTooLong())
      throw JsonError("Invalid JSON at " + position(text, used) + ": a number longer than " +
                      std::to_string(kMaxNumberLength) + " characters");
    throw JsonError("Invalid JSON at " + position(text, used) + ": " + ec.message());
  }
  if (used < text.size()) {
    throw JsonError("Invalid JSON at " + position(text, used) +
                    ": unexpected text after the document");
  }
  return parser.handler().take();
}

Object Parser::parseObject(std::string_view text) {
  Value v = parse(text);
  if (!v.isObject()) {
    throw JsonError(std::string("Expected a JSON object, found ") + Value::typeName(v.type()));
  }
  // The explicit move is needed because the result is part of v, not v itself, and would otherwise
  // be copied.
  return std::move(v.asObject());
}

}  // namespace quorvel::json
