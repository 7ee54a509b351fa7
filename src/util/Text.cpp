#include "util/Text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvel {
namespace {

// Decodes one code point at s[i]; on an ill-formed sequence returns U+FFFD and advances
// by the maximal ill-formed subpart (one byte at least).
char32_t next(std::string_view s, std::size_t& i, bool& ok) noexcept {
  // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss
  // every range test.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // Bounds for the second byte only. The lead bytes below narrow them to reject overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80 fails at A0, and each of
  // its three bytes ends up as its own U+FFFD.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      ok = false;
      return 0xFFFD;
    }
    unsigned char b = byte(j);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is left unread because it may start the next character: E2 82 41 gives
      // U+FFFD, then "A".
      i = j;
      ok = false;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

bool Text::isBlank(std::string_view s) {
  // Empty text has nothing to refuse, so it counts as blank.
  for (char32_t c : decode(s))
    if (!isWhitespace(c)) return false;
  return true;
}

bool Text::isAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r';
}

bool Text::isControl(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool Text::isWhitespace(char32_t c) noexcept {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  // Unicode classes these no-break spaces as space separators, so they must be turned away before
  // the category test.
  if (c == 0x00A0 || c == 0x2007 || c == 0x202F) return false;
  if (c < 0x80) return c == 0x20;
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool Text::containsControl(std::string_view s) {
  for (char32_t c : decode(s))
    if (isControl(c)) return true;
  return false;
}

bool Text::containsWhitespace(std::string_view s) {
  for (char32_t c : decode(s))
    if (isWhitespace(c)) return true;
  return false;
}

std::string Text::trim(std::string_view s) {
  // Bytes up to 0x20 go, NUL and other controls included. Bytes of multi-byte characters are 0x80
  // or more, so none is cut apart, and Unicode spaces stay.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

bool Text::isValidUtf8(std::string_view s) noexcept {
  bool ok = true;
  for (std::size_t i = 0; i < s.size();) {
    // ASCII fast path: eight bytes at a time while none has its top bit set.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      // Copying avoids an unaligned read, since `i` can stand at any offset.
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    // Reached for a block holding a non-ASCII byte or for a tail under eight bytes; the fast path
    // is tried again after each character.
    next(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string Text::sanitizeUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  return encode(decode(s));
}

std::u32string Text::decode(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so this capacity is enough.
  out.reserve(s.size());
  bool ok;
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i, ok));
  return out;
}

std::string Text::encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Surrogates have no UTF-8 form; they become the bytes of U+FFFD, as do values beyond
    // U+10FFFF.
    if (c >= 0xD800 && c <= 0xDFFF) return "\xEF\xBF\xBD";
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return "\xEF\xBF\xBD";
  }
  return out;
}

std::string Text::encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += encode(c);
  return out;
}

bool Text::utf16Less(std::string_view a, std::string_view b) {
  // Byte order would differ: U+1F600 becomes D83D DE00 and sorts before U+FF5E here, but after it
  // in UTF-8.
  auto units = [](std::string_view s) {
    std::u16string out;
    for (char32_t c : decode(s)) {
      if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3ff));
      } else {
        out += static_cast<char16_t>(c);
      }
    }
    return out;
  };
  return units(a) < units(b);
}

std::size_t Text::utf16Length(std::string_view s) {
  std::size_t n = 0;
  bool ok;
  for (std::size_t i = 0; i < s.size();) n += next(s, i, ok) >= 0x10000 ? 2 : 1;
  return n;
}

std::string_view Text::utf8Prefix(std::string_view s, std::size_t bytes) noexcept {
  if (s.size() <= bytes) return s;
  // The byte after the cut must begin a character: back up over continuation bytes to it.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string Text::utf16Prefix(std::string_view s, std::size_t units) {
  std::size_t n = 0, i = 0;
  bool ok;
  while (i < s.size()) {
    std::size_t j = i;
    std::size_t w = next(s, j, ok) >= 0x10000 ? 2 : 1;
    // A surrogate pair is never split: with a limit of 2, "a" followed by U+1F600 stops at "a",
    // since 1 + 2 exceeds 2. The result may thus be shorter than asked.
    if (n + w > units) break;
    n += w;
    i = j;
  }
  return std::string(s.substr(0, i));
}

std::string Text::toLower(std::string_view s) {
  // ASCII text lower-cases the same without Unicode case mapping (nicknames and channel
  // names nearly always are ASCII).
  if (isAscii(s)) return asciiLower(s);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's language settings, such as
  // Turkish rules for "I".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool Text::isAscii(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Text::asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Text::startsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.starts_with(prefix);
}

bool Text::endsWith(std::string_view s, std::string_view suffix) noexcept {
  return s.ends_with(suffix);
}

bool Text::sameIgnoringCase(char32_t a, char32_t b) noexcept {
  if (a == b) return true;
  // Upper-casing alone misses some pairs: the Kelvin sign U+212A is its own upper case, while "k"
  // gives "K"; lower-casing both then yields "k".
  UChar32 ux = u_toupper(static_cast<UChar32>(a)), uy = u_toupper(static_cast<UChar32>(b));
  return ux == uy || u_tolower(ux) == u_tolower(uy);
}

bool Text::equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::u32string x = decode(a), y = decode(b);
  // Characters are paired one to one, so "ß" never equals "ss".
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!sameIgnoringCase(x[i], y[i])) return false;
  return true;
}

std::string Text::flattenLine(std::string_view s) {
  // Each CR or LF becomes its own space, so an inner CRLF leaves two; trimming then removes those
  // at the ends.
  std::string line(s);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return trim(line);
}

std::string Text::replaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, start)) {
    out.append(text, start, at - start);
    out.append(with);
    // The search resumes behind the match, so inserted text is not searched again and matches do
    // not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    start = at + what.size();
  }
  out.append(text, start);
  return out;
}

}  // namespace quorvel
