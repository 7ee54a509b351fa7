/*
 * Supplies the built-in palette, in which a focused input and the focused list's selected line
 * share bright white on blue, and their unfocused forms share black on cyan.
 */
#include "tui/toolkit/Theme.h"

namespace quorvel::tui {

Theme Theme::standard() {
  Theme t;
  // WindowSystem clears the whole buffer with this style before it draws any window.
  t.background = {Color::White, Color::Black, false};
  t.window = {Color::Black, Color::White, false};
  t.frame = {Color::Black, Color::White, false};
  t.title = {Color::Blue, Color::White, true};
  t.button = {Color::Black, Color::White, false};
  t.buttonFocused = {Color::BrightWhite, Color::Blue, true};
  t.input = {Color::Black, Color::Cyan, false};
  t.inputFocused = {Color::BrightWhite, Color::Blue, false};
  t.selected = {Color::Black, Color::Cyan, false};
  t.selectedFocused = {Color::BrightWhite, Color::Blue, true};
  t.disabled = {Color::BrightBlack, Color::White, false};
  return t;
}

}  // namespace quorvel::tui
