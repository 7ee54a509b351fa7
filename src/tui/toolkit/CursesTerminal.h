#pragma once
// The screen back end on the process's own text terminal, through ncursesw. It opens the
// terminal with newterm (never initscr) and fails to build when standard input or output is
// not a terminal or the terminal cannot position the cursor. Escape arrives within 50 ms; an
// escape sequence the terminal description does not know is dropped whole; F13 and above
// are shifted, Ctrl and Alt function keys; a resize redraws everything. Owned by the window
// system; every curses call happens under this object's own lock, so restore() is safe from
// any thread (a shutdown path started by a signal, say).

#include <memory>

#include "tui/toolkit/Terminal.h"

namespace quorvel::tui {

class CursesTerminal final : public Terminal {
 public:
  /// Takes over the terminal; throws IoError when it cannot.
  CursesTerminal();
  ~CursesTerminal() override;

  Size size() override;
  void draw(const CellBuffer& frame) override;
  void setCursor(std::optional<Point> position) override;
  std::optional<Key> readKey() override;
  void restore() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::tui
