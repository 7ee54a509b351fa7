/*
 * Turns a key into readable text, with modifiers first in the fixed order Ctrl, Alt, Shift.
 */
#include "tui/toolkit/Key.h"

#include "util/Text.h"

namespace quorvel::tui {

std::string Key::toString() const {
  // Indexed by the value of KeyKind, so the names must keep the enum's order, and a new kind needs
  // its entry at the same place.
  static const char* const names[] = {"Character", "Enter",   "Escape",    "Backspace", "Tab",
                                      "Delete",    "Insert",  "Up",        "Down",      "Left",
                                      "Right",     "Home",    "End",       "PageUp",    "PageDown",
                                      "Function",  "WheelUp", "WheelDown", "Click"};
  std::string out;
  if (modifiers.ctrl) out += "Ctrl+";
  if (modifiers.alt) out += "Alt+";
  if (modifiers.shift) out += "Shift+";
  if (kind == KeyKind::Character) {
    out += character == U' ' ? std::string("Space") : Text::encode(character);
  } else if (kind == KeyKind::Function) {
    out += "F" + std::to_string(function);
  } else {
    out += names[static_cast<int>(kind)];
  }
  return out;
}

}  // namespace quorvel::tui
