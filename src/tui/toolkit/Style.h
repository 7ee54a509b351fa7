#pragma once
// The 16 terminal colours (bright ones are indexes 8 to 15, never bold plus a base colour) and
// the look of one cell: text colour, background and bold. Plain values; any thread.

#include <cstdint>

namespace quorvel::tui {

enum class Color : std::uint8_t {
  Black = 0,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  White,
  BrightBlack,
  BrightRed,
  BrightGreen,
  BrightYellow,
  BrightBlue,
  BrightMagenta,
  BrightCyan,
  BrightWhite
};

struct Style {
  Color foreground = Color::White;
  Color background = Color::Black;
  bool bold = false;

  Style withBold(bool on = true) const { return {foreground, background, on}; }
  Style withForeground(Color c) const { return {c, background, bold}; }
  Style withBackground(Color c) const { return {foreground, c, bold}; }
  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace quorvel::tui
