#pragma once
// A screen back end: what the window system draws its cell buffer on and reads keys from
// (the process's text terminal, memory for tests, a desktop window). Owned by the window
// system, which calls it under its lock; restore() may come from any thread.

#include <optional>

#include "tui/toolkit/CellBuffer.h"
#include "tui/toolkit/Key.h"

namespace quorvel::tui {

class Terminal {
 public:
  virtual ~Terminal() = default;
  /// The current size in cells (follows resizes).
  virtual Size size() = 0;
  /// Shows the frame; back ends send only the cells that changed since the last one.
  virtual void draw(const CellBuffer& frame) = 0;
  /// The visible cursor at a screen position, or hidden.
  virtual void setCursor(std::optional<Point> position) = 0;
  /// One pending key stroke, without waiting for one.
  virtual std::optional<Key> readKey() = 0;
  /// Puts the terminal back as it was found (cursor, echo, normal screen). Idempotent; after
  /// it nothing more is drawn.
  virtual void restore() = 0;
};

}  // namespace quorvel::tui
