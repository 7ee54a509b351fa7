#pragma once
// How text appears in terminal cells: which characters are shown (control characters become
// U+FFFD, a tab a blank, zero-width marks are dropped, text is NFC-normalised) and how many
// columns each takes (East Asian Wide and Fullwidth take two, ICU's East Asian Width
// property). Measuring, fitting and drawing all use this one rule. Stateless; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tui {

class TextWidth {
 public:
  static constexpr char32_t replacement = U'\uFFFD';
  /// The characters the screen shows for the text, in order.
  static std::u32string displayed(std::string_view utf8);
  /// Columns one shown character takes: 2 or 1.
  static int columns(char32_t shown);
  static int columns(std::string_view utf8);
  /// The longest start of the text that fits in `columns`; a double-width character that no
  /// longer fits whole becomes a blank. Empty for 0 or less.
  static std::string fit(std::string_view utf8, int columns);
  /// fit(), then blanks up to exactly `columns`.
  static std::string pad(std::string_view utf8, int columns);
  /// Lines of at most `columns`, broken at blanks where possible; line feeds start new lines.
  static std::vector<std::string> wrap(std::string_view utf8, int columns);
};

}  // namespace quorvel::tui
