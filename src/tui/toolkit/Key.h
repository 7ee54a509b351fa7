#pragma once
// One key stroke (or mouse-wheel step or click) with its Ctrl, Alt and Shift states. Two keys are
// equal only when kind, character, function number and all three states match, so Shift+F2 is not
// F2. Plain value; any thread.

#include <string>

#include "tui/toolkit/Geometry.h"

namespace quorvel::tui {

enum class KeyKind {
  Character,
  Enter,
  Escape,
  Backspace,
  Tab,
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Function,
  WheelUp,
  WheelDown,
  Click  // a mouse button pressed
};

struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Key {
  KeyKind kind = KeyKind::Character;
  char32_t character = 0;  // Character keys only
  int function = 0;        // F1 to F12 for Function keys
  Modifiers modifiers;
  Point position;  // wheel steps and clicks: the cell under the mouse

  static Key of(KeyKind kind, Modifiers m = {}) { return {kind, 0, 0, m, {}}; }
  static Key ofChar(char32_t c, Modifiers m = {}) { return {KeyKind::Character, c, 0, m, {}}; }
  static Key ctrl(char32_t c) { return ofChar(c, {.ctrl = true}); }
  static Key alt(char32_t c) { return ofChar(c, {.alt = true}); }
  static Key functionKey(int n, Modifiers m = {}) { return {KeyKind::Function, 0, n, m, {}}; }
  static Key shiftTab() { return of(KeyKind::Tab, {.shift = true}); }

  bool is(KeyKind k) const { return kind == k; }
  bool plain() const { return modifiers == Modifiers{}; }
  /// A printable character typed without Ctrl or Alt (Shift is part of the character).
  bool typed() const { return kind == KeyKind::Character && !modifiers.ctrl && !modifiers.alt; }
  /// "Ctrl+Alt+Shift+F2", "a", "Enter"... for logs and test messages.
  std::string toString() const;

  friend bool operator==(const Key& a, const Key& b) {
    return a.kind == b.kind && a.character == b.character && a.function == b.function &&
           a.modifiers == b.modifiers;
  }
};

}  // namespace quorvel::tui
