#pragma once
// Text helpers shared by every subsystem: UTF-8 decoding, the character classes used by
// settings checks, trimming, UTF-16 lengths and Unicode case mapping. Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class Text {
 public:
  /// U+0000 to U+001F and U+007F to U+009F.
  static bool isControl(char32_t c) noexcept;
  /// Space, line and paragraph separators other than the no-break spaces
  /// (U+00A0, U+2007, U+202F), plus U+0009 to U+000D and U+001C to U+001F.
  static bool isWhitespace(char32_t c) noexcept;
  /// Empty or nothing but isWhitespace characters.
  static bool isBlank(std::string_view s);
  /// The ASCII white space of a "\s" pattern: space, tab, LF, vertical tab, form feed, CR.
  static bool isAsciiSpace(char c) noexcept;
  static bool containsControl(std::string_view s);
  static bool containsWhitespace(std::string_view s);
  /// Removes every leading and trailing character up to U+0020.
  static std::string trim(std::string_view s);

  /// Whether the bytes are well-formed UTF-8 (no surrogates, no overlongs).
  static bool isValidUtf8(std::string_view s) noexcept;
  /// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
  static std::string sanitizeUtf8(std::string_view s);
  /// Code points of the text; ill-formed sequences decode as U+FFFD.
  static std::u32string decode(std::string_view s);
  static std::string encode(char32_t c);
  static std::string encode(std::u32string_view s);
  /// Length in UTF-16 code units.
  static std::size_t utf16Length(std::string_view s);
  /// The longest prefix of at most `bytes` bytes that never ends inside a UTF-8 sequence.
  static std::string_view utf8Prefix(std::string_view s, std::size_t bytes) noexcept;
  /// The longest prefix of at most `units` UTF-16 code units that never splits a
  /// surrogate pair or a UTF-8 sequence.
  static std::string utf16Prefix(std::string_view s, std::size_t units);
  /// Orders texts by their UTF-16 code units (the order of code points, except that those
  /// above U+FFFF come before U+E000..U+FFFF).
  static bool utf16Less(std::string_view a, std::string_view b);

  /// Full Unicode lower-casing, independent of the locale.
  static std::string toLower(std::string_view s);
  /// ASCII-only lower-casing.
  static std::string asciiLower(std::string_view s);
  /// Whether every byte is ASCII (below 0x80).
  static bool isAscii(std::string_view s) noexcept;
  /// Whether two code points are equal ignoring case (each to upper case, then lower case).
  static bool sameIgnoringCase(char32_t a, char32_t b) noexcept;
  /// Whether two texts are equal ignoring case, code point by code point.
  static bool equalsIgnoreCase(std::string_view a, std::string_view b);
  /// The text on one line: CR and LF made spaces, then trimmed.
  static std::string flattenLine(std::string_view s);
  /// Every occurrence of what replaced by with, in one pass (the inserted text is not
  /// searched again).
  static std::string replaceAll(std::string_view s, std::string_view what, std::string_view with);
  static bool startsWith(std::string_view s, std::string_view prefix) noexcept;
  static bool endsWith(std::string_view s, std::string_view suffix) noexcept;
};

}  // namespace quorvel
