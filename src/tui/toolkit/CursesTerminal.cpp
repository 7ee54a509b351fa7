/*
 * Runs the text interface on a real terminal through wide-character ncurses. The constructor
 * switches the terminal over, draw sends the cells that differ from the last frame, setCursor
 * places the cursor and readKey turns curses input into keys. One mutex covers these calls, and
 * the restored flag turns them into no-ops once restore has handed the terminal back. The
 * destructor calls restore before it frees the screen.
 */
#include "tui/toolkit/CursesTerminal.h"

#ifndef NCURSES_WIDECHAR
// Has to come before curses.h, which declares the wide-character functions only when this is set.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <thread>

#include "tui/toolkit/StandardError.h"
#include "util/Errors.h"

// curses.h defines macros that clash with ordinary names.
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout

namespace quorvel::tui {
namespace {

constexpr int escapeDelayMillis = 50;
constexpr int escapeCode = 27;

/// Modifier digit of xterm's extended key names ("kUP5"): 2 Shift, 3 Alt, 5 Ctrl and sums.
Modifiers fromDigit(int digit) {
  // The digit is one more than a bit set: 6 gives 5, which is Ctrl (4) plus Shift (1).
  int bits = digit - 1;
  return {.ctrl = (bits & 4) != 0, .alt = (bits & 2) != 0, .shift = (bits & 1) != 0};
}

/// A key from curses' own key code, or none for codes that mean nothing here.
std::optional<Key> fromKeyCode(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(63)) {
    // Function keys come in blocks of 12: code 15 gives block 1 and key 3, so Shift+F3. The
    // highest code, 63, gives block 5, the last entry of the table.
    int n = code - KEY_F(0);
    int block = (n - 1) / 12;  // xterm: plain, Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift
    static const Modifiers blocks[] = {{},
                                       {.shift = true},
                                       {.ctrl = true},
                                       {.ctrl = true, .shift = true},
                                       {.alt = true},
                                       {.alt = true, .shift = true}};
    return Key::functionKey((n - 1) % 12 + 1, blocks[block]);
  }
  const Modifiers shift{.shift = true};
  switch (code) {
    case KEY_UP:
      return Key::of(KeyKind::Up);
    case KEY_DOWN:
      return Key::of(KeyKind::Down);
    case KEY_LEFT:
      return Key::of(KeyKind::Left);
    case KEY_RIGHT:
      return Key::of(KeyKind::Right);
    case KEY_HOME:
      return Key::of(KeyKind::Home);
    case KEY_END:
      return Key::of(KeyKind::End);
    case KEY_PPAGE:
      return Key::of(KeyKind::PageUp);
    case KEY_NPAGE:
      return Key::of(KeyKind::PageDown);
    case KEY_DC:
      return Key::of(KeyKind::Delete);
    case KEY_IC:
      return Key::of(KeyKind::Insert);
    case KEY_BACKSPACE:
      return Key::of(KeyKind::Backspace);
    case KEY_ENTER:
      return Key::of(KeyKind::Enter);
    case KEY_BTAB:
      return Key::shiftTab();
    case KEY_SR:
      return Key::of(KeyKind::Up, shift);
    case KEY_SF:
      return Key::of(KeyKind::Down, shift);
    case KEY_SLEFT:
      return Key::of(KeyKind::Left, shift);
    case KEY_SRIGHT:
      return Key::of(KeyKind::Right, shift);
    case KEY_SHOME:
      return Key::of(KeyKind::Home, shift);
    case KEY_SEND:
      return Key::of(KeyKind::End, shift);
    case KEY_SPREVIOUS:
      return Key::of(KeyKind::PageUp, shift);
    case KEY_SNEXT:
      return Key::of(KeyKind::PageDown, shift);
    case KEY_SDC:
      return Key::of(KeyKind::Delete, shift);
    case KEY_SIC:
      return Key::of(KeyKind::Insert, shift);
    default:
      break;
  }
  // Keys the terminal description names as extended capabilities ("kUP5", "kDC3"...).
  const char* name = keyname(code);
  if (!name) return std::nullopt;
  std::string_view n(name);
  static const std::array<std::pair<std::string_view, KeyKind>, 10> named{
      {{"kUP", KeyKind::Up},
       {"kDN", KeyKind::Down},
       {"kLFT", KeyKind::Left},
       {"kRIT", KeyKind::Right},
       {"kHOM", KeyKind::Home},
       {"kEND", KeyKind::End},
       {"kPRV", KeyKind::PageUp},
       {"kNXT", KeyKind::PageDown},
       {"kDC", KeyKind::Delete},
       {"kIC", KeyKind::Insert}}};
  for (auto& [prefix, kind] : named) {
    // The name must be exactly one character longer than the prefix: kDC5 matches and gives
    // Ctrl+Delete, a bare kDC does not.
    if (n.size() == prefix.size() + 1 && n.substr(0, prefix.size()) == prefix) {
      char d = n.back();
      if (d >= '2' && d <= '8') return Key::of(kind, fromDigit(d - '0'));
    }
  }
  return std::nullopt;
}

/// A key from a character curses returned as text.
Key fromCharacter(wint_t c) {
  // These codes are picked out before the general control rule below, which would otherwise report
  // Tab, code 9, as Ctrl+I.
  switch (c) {
    case '\r':
    case '\n':
      return Key::of(KeyKind::Enter);
    case '\t':
      return Key::of(KeyKind::Tab);
    case 8:
    case 127:
      return Key::of(KeyKind::Backspace);
    case 0:
      return Key::ctrl(U' ');
    default:
      break;
  }
  // Control codes count from 1 for the letter a, so code 3 becomes Ctrl+C.
  if (c < 32) return Key::ctrl(static_cast<char32_t>(U'a' + c - 1));
  return Key::ofChar(static_cast<char32_t>(c));
}

}  // namespace

struct CursesTerminal::Impl {
  std::mutex mutex;  // every curses call happens under it
  SCREEN* screen = nullptr;
  // Atomic because restore sets it before it has the mutex; a draw still waiting for the mutex
  // then sees it and leaves the terminal alone.
  std::atomic<bool> restored{false};
  CellBuffer last;  // what the terminal shows
  bool repaint = true;
  // Curses pair numbers by foreground and background, filled on first use; 0 means not asked for
  // yet.
  std::array<std::array<int, 16>, 16> pairs{};
  int colors = 0;

  int pairFor(Color fg, Color bg, attr_t& attributes) {
    if (colors == 0) return 0;
    int f = static_cast<int>(fg), b = static_cast<int>(bg);
    // With 8 colours a bright foreground becomes the dark one in bold, so 12 turns into 4 plus
    // bold. A bright background just loses its brightness.
    if (colors < 16) {
      if (f >= 8) {
        f -= 8;
        attributes |= A_BOLD;
      }
      b %= 8;
    }
    int& p = pairs[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)];
    if (p == 0) p = alloc_pair(f, b);
    // A failed allocation stays in the table as a negative number, so it is not tried again, and
    // the cell falls back to pair 0, the default colours.
    return p < 0 ? 0 : p;
  }

  void put(int x, int y, const Cell& cell) {
    attr_t attributes = cell.style.bold ? A_BOLD : A_NORMAL;
    int pair = pairFor(cell.style.foreground, cell.style.background, attributes);
    // The C library may measure a character differently from us: draw a stand-in then, so
    // the columns never shift.
    wchar_t text[2] = {static_cast<wchar_t>(cell.character), 0};
    int libcWidth = wcwidth(text[0]);
    bool pad = false;
    if (libcWidth != cell.width) {
      text[0] = L'?';
      // The question mark fills one column, so a double-width cell needs a blank after it to cover
      // the second.
      pad = cell.width == 2;
    }
    cchar_t cc;
    setcchar(&cc, text, attributes, static_cast<short>(pair), nullptr);
    mvadd_wch(y, x, &cc);
    if (pad) {
      wchar_t blank[2] = {L' ', 0};
      setcchar(&cc, blank, attributes, static_cast<short>(pair), nullptr);
      mvadd_wch(y, x + 1, &cc);
    }
  }

  void endCurses() {
    if (screen == nullptr) return;
    curs_set(1);
    endwin();
  }
};

CursesTerminal::CursesTerminal() : impl_(std::make_unique<Impl>()) {
  // Checked before anything is changed, so this failure leaves the terminal as it was.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw IoError("Standard input or output is not a terminal");
  }
  // Wide characters need a UTF-8 character type; the terminals we run on speak UTF-8.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

  std::lock_guard lock(impl_->mutex);
  // Unlike initscr, which ends the program on an unknown terminal type, newterm returns null and
  // lets the caller handle the error.
  impl_->screen = newterm(nullptr, stdout, stdin);
  if (impl_->screen == nullptr) throw IoError("The terminal type is unknown or cannot be used");
  set_term(impl_->screen);
  const char* cup = tigetstr(const_cast<char*>("cup"));
  // tigetstr returns null for a missing capability and -1 for a name that is not a string
  // capability.
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(impl_->screen);
    impl_->screen = nullptr;
    throw IoError("The terminal cannot position the cursor");
  }
  // How long curses waits after an Escape byte for the rest of a key sequence. Longer makes the
  // Escape key sluggish; shorter may split sequences on a slow connection.
  set_escdelay(escapeDelayMillis);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // Reads return at once when nothing is waiting, so readKey never holds the mutex while the user
  // is idle and drawing can go on.
  nodelay(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    // COLORS is set by start_color. The count is cut to the three cases pairFor handles: 256
    // becomes 16, and fewer than 8 becomes 0, meaning no colour.
    impl_->colors = COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0;
  }
  mousemask(BUTTON1_PRESSED | BUTTON2_PRESSED | BUTTON3_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED,
            nullptr);
  // With no click interval, a press is reported at once instead of being held back to see whether
  // it becomes a click.
  mouseinterval(0);
  curs_set(0);
  StandardError::interfaceStarted();
}

CursesTerminal::~CursesTerminal() {
  restore();
  std::lock_guard lock(impl_->mutex);
  if (impl_->screen) {
    delscreen(impl_->screen);
    impl_->screen = nullptr;
  }
}

Size CursesTerminal::size() {
  std::lock_guard lock(impl_->mutex);
  // Once curses has ended, the size of the last drawn frame is reported instead.
  if (impl_->restored) return impl_->last.size();
  int rows, columns;
  getmaxyx(stdscr, rows, columns);
  return {columns, rows};
}

void CursesTerminal::draw(const CellBuffer& frame) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->restored) return;
  Impl& d = *impl_;
  Size s = frame.size();
  // A new size makes the stored frame useless for comparison, so everything is sent again.
  if (d.last.size() != s) {
    d.repaint = true;
    d.last.resize(s, {});
  }
  // Makes the next refresh clear the terminal and send the full screen, whatever curses believes
  // is already there.
  if (d.repaint) clearok(stdscr, TRUE);
  for (int y = 0; y < s.rows; ++y) {
    for (int x = 0; x < s.columns; ++x) {
      const Cell& cell = frame.at(x, y);
      if (cell.width == 0) continue;
      const Cell& before = d.last.at(x, y);
      // A double-width cell is compared together with its right half, so a change in either sends
      // the character again.
      bool same = !d.repaint && cell == before &&
                  (cell.width == 1 || d.last.at(x + 1, y) == frame.at(x + 1, y));
      if (!same) d.put(x, y, cell);
    }
  }
  d.last = frame;
  d.repaint = false;
  wnoutrefresh(stdscr);
  doupdate();
}

void CursesTerminal::setCursor(std::optional<Point> position) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->restored) return;
  if (position) {
    // Drawing cells moves the curses cursor as well, so the position has to be set after draw for
    // the cursor to end up there.
    wmove(stdscr, position->y, position->x);
    curs_set(1);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

// An empty result means that no key is waiting or that the terminal has been restored. Input that
// yields no key is consumed and the loop reads on.
std::optional<Key> CursesTerminal::readKey() {
  std::lock_guard lock(impl_->mutex);
  while (!impl_->restored) {
    wint_t c = 0;
    int r = wget_wch(stdscr, &c);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES) {
      if (c == KEY_RESIZE) {
        // The terminal may have altered its contents while resizing, so the next draw sends every
        // cell even if the size ends up the same.
        impl_->repaint = true;
        continue;
      }
      if (c == KEY_MOUSE) {
        MEVENT event;
        if (getmouse(&event) != OK) continue;
        Key k;
        // Terminals report the wheel as buttons 4 and 5.
        if (event.bstate & BUTTON4_PRESSED)
          k = Key::of(KeyKind::WheelUp);
        else if (event.bstate & BUTTON5_PRESSED)
          k = Key::of(KeyKind::WheelDown);
        else if (event.bstate & (BUTTON1_PRESSED | BUTTON2_PRESSED | BUTTON3_PRESSED))
          k = Key::of(KeyKind::Click);
        else
          continue;
        k.position = {event.x, event.y};
        return k;
      }
      if (auto k = fromKeyCode(static_cast<int>(c))) return k;
      continue;  // a key code that means nothing here
    }
    if (c != escapeCode) return fromCharacter(c);
    // Escape alone, Alt with a key, or the start of a sequence curses did not know.
    wint_t next = 0;
    int r2 = wget_wch(stdscr, &next);
    if (r2 == ERR) return Key::of(KeyKind::Escape);
    if (r2 == KEY_CODE_YES) {
      if (next == KEY_RESIZE || next == KEY_MOUSE) {
        // Not part of the Escape: the resize or click is read next, as if it came alone.
        ungetch(static_cast<int>(next));
        return Key::of(KeyKind::Escape);
      }
      auto k = fromKeyCode(static_cast<int>(next));
      if (!k) return Key::of(KeyKind::Escape);
      // Terminals send Alt as an Escape in front of the key, so Escape followed by Up becomes
      // Alt+Up.
      k->modifiers.alt = true;
      return k;
    }
    if (next == '[' || next == 'O') {
      // Drop the unknown sequence whole: CSI parameters and intermediates up to the final
      // byte, or the one character after SS3.
      bool csi = next == '[';
      // After Escape and [, the input 99~ is dropped up to the ~, which is 0x7E and so a final
      // byte. The limit of 64 keeps endless parameters from holding the loop here.
      for (int i = 0; i < 64; ++i) {
        wint_t part = 0;
        if (wget_wch(stdscr, &part) != OK) break;
        if (!csi || (part >= 0x40 && part <= 0x7E)) break;
      }
      continue;
    }
    if (next == escapeCode) {
      // Pushed back because the second Escape may start a key of its own, which the next call
      // reads.
      unget_wch(static_cast<wchar_t>(next));
      return Key::of(KeyKind::Escape);
    }
    Key k = fromCharacter(next);
    k.modifiers.alt = true;
    return k;
  }
  return std::nullopt;
}

void CursesTerminal::restore() {
  // Only the first caller gets past this, so an explicit restore followed by the destructor ends
  // curses once.
  if (impl_->restored.exchange(true)) return;
  // Never hang a shutdown on a drawing thread: after a short wait restore regardless.
  bool locked = impl_->mutex.try_lock();
  // Up to 100 waits of 5 ms, about half a second in all.
  for (int i = 0; !locked && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    locked = impl_->mutex.try_lock();
  }
  impl_->endCurses();
  std::fflush(stdout);
  // Unlocking a mutex this thread does not hold is undefined, so this is skipped when the wait ran
  // out.
  if (locked) impl_->mutex.unlock();
  StandardError::interfaceEnded();
}

}  // namespace quorvel::tui
