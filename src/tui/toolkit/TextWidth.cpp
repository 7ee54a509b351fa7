/*
 * Turns UTF-8 into the characters a terminal row shows and counts the columns they fill. Every
 * public function taking UTF-8 goes through displayed(), which sanitizes, normalizes and then
 * replaces or drops characters one by one. Fitting, padding and wrapping therefore work on whole
 * shown characters, never on bytes.
 */
#include "tui/toolkit/TextWidth.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/Text.h"

namespace quorvel::tui {
namespace {

bool allAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::u32string normalized(std::string_view utf8) {
  std::string clean = Text::sanitizeUtf8(utf8);
  // ASCII is unchanged by NFC, so the common case skips ICU. If ICU fails below, the sanitized
  // text is used without normalization.
  if (allAscii(clean)) return Text::decode(clean);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return Text::decode(clean);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(clean);
  icu::UnicodeString out = nfc->normalize(text, status);
  if (U_FAILURE(status)) return Text::decode(clean);
  std::string back;
  out.toUTF8String(back);
  return Text::decode(back);
}

/// What the screen shows for one character; 0 when it shows nothing.
char32_t shownAs(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return c;
  if (c == U'\t') return U' ';
  if (Text::isControl(c)) return TextWidth::replacement;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return U' ';
    case U_UNASSIGNED:
    case U_SURROGATE:
      return TextWidth::replacement;
    default:
      return c;
  }
}

}  // namespace

std::u32string TextWidth::displayed(std::string_view utf8) {
  std::u32string out;
  for (char32_t c : normalized(utf8)) {
    // A result of 0 means the character takes no cell. A combining accent that NFC could not merge
    // into its base letter is dropped here.
    if (char32_t shown = shownAs(c)) out += shown;
  }
  return out;
}

int TextWidth::columns(char32_t shown) {
  // No Wide or Fullwidth character lies below U+1100, so the property lookup is skipped there.
  if (shown < 0x1100) return 1;
  int w = u_getIntPropertyValue(static_cast<UChar32>(shown), UCHAR_EAST_ASIAN_WIDTH);
  return (w == U_EA_WIDE || w == U_EA_FULLWIDTH) ? 2 : 1;
}

int TextWidth::columns(std::string_view utf8) {
  int total = 0;
  for (char32_t c : displayed(utf8)) total += columns(c);
  return total;
}

std::string TextWidth::fit(std::string_view utf8, int limit) {
  std::u32string out;
  int used = 0;
  for (char32_t c : displayed(utf8)) {
    int w = columns(c);
    // With limit 2, "a" followed by a double-width character gives "a" and a blank: 1 + 2 exceeds
    // 2, but one column is still free.
    if (used + w > limit) {
      if (used < limit) out += U' ';
      break;
    }
    out += c;
    used += w;
  }
  return Text::encode(out);
}

std::string TextWidth::pad(std::string_view utf8, int limit) {
  std::string out = fit(utf8, limit);
  int w = columns(out);
  if (w < limit) out.append(static_cast<std::size_t>(limit - w), ' ');
  return out;
}

std::vector<std::string> TextWidth::wrap(std::string_view utf8, int limit) {
  std::vector<std::string> lines;
  limit = std::max(limit, 1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = utf8.find('\n', start);
    std::u32string rest =
        displayed(utf8.substr(start, end == std::string_view::npos ? end : end - start));
    do {
      int used = 0;
      // For "hello world" and limit 8, cut stops at 8 before "r" with lastBlank at 5, so the line
      // becomes "hello" and "world" remains.
      std::size_t cut = 0, lastBlank = std::u32string::npos;
      while (cut < rest.size() && used + columns(rest[cut]) <= limit) {
        if (rest[cut] == U' ') lastBlank = cut;
        used += columns(rest[cut]);
        ++cut;
      }
      // A blank right after a full line is a break already; otherwise break at the last one.
      if (cut < rest.size() && rest[cut] != U' ' && lastBlank != std::u32string::npos &&
          lastBlank > 0)
        cut = lastBlank;
      // A double-width character with limit 1 fits nowhere. Taking it anyway keeps the loop
      // moving, at the price of a line wider than the limit.
      if (cut == 0 && !rest.empty()) cut = 1;
      lines.push_back(Text::encode(rest.substr(0, cut)));
      std::size_t next = cut;
      while (next < rest.size() && rest[next] == U' ' && cut < rest.size()) ++next;
      // The loop body runs once even for an empty paragraph, so "a\n\nb" gives three lines, the
      // middle one empty.
      rest = rest.substr(next);
    } while (!rest.empty());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace quorvel::tui
