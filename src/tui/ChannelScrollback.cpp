/*
 * Wraps messages into rows and shows a slice of them, counted from the newest row. setEntries()
 * and handleKey() change the entries and the offset; draw() stores the canvas size, clamps the
 * offset, wraps all entries and paints the slice. Between drawings, row counts and limits rest on
 * the size of the last one. The methods ending in Locked need the caller to hold the component's
 * mutex.
 */
#include "tui/ChannelScrollback.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <deque>

#include "tui/TerminalChannelView.h"
#include "tui/toolkit/TextWidth.h"
#include "util/Text.h"

namespace quorvel {

using namespace tui;

namespace {

// Goes by the Unicode separator categories: a no-break space counts as a space here, while a tab
// is a control character and does not.
bool isSpace(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWide(char32_t c) { return TextWidth::columns(c) == 2; }

int width(const std::u32string& text) {
  int w = 0;
  for (char32_t c : text) w += TextWidth::columns(c);
  return w;
}

/// The body's lines; an empty body, or one ending in a line feed, ends with an empty line.
std::vector<std::string> segments(const std::string& body) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(body.substr(start));
      return out;
    }
    out.push_back(body.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

ChannelScrollback::ChannelScrollback(std::string ownNick) : ownNick_(std::move(ownNick)) {}

// Each pass emits one row and puts the remainder back at the front of the queue. At 9 columns
// "hello big world" becomes "hello big" and "world".
std::vector<std::string> ChannelScrollback::wrapLine(const std::u32string& line, int columns) {
  const int avail = std::max(1, columns);
  std::vector<std::string> lines;
  std::deque<std::u32string> queue{line};
  while (!queue.empty()) {
    std::u32string piece = std::move(queue.front());
    queue.pop_front();
    if (width(piece) <= avail) {
      lines.push_back(Text::encode(piece));
      continue;
    }
    // k: the first character that does not fit whole.
    std::size_t k = 0;
    for (int used = 0; k < piece.size(); ++k) {
      used += TextWidth::columns(piece[k]);
      if (used > avail) break;
    }
    std::size_t cut = k;
    bool found = false;
    // The search runs backwards from k itself, so a space just past the edge still ends a full
    // row. A wide character is a break too: the cut falls after it if it fits, and before it if it
    // is the one at k.
    for (std::size_t i = k + 1; i-- > 0;) {
      if (isSpace(piece[i]) || isWide(piece[i])) {
        cut = isWide(piece[i]) && i < k ? i + 1 : i;
        found = true;
        break;
      }
    }
    // Without a break the word is cut at the edge: "abcdefgh" at 3 columns gives "abc", "def" and
    // "gh".
    if (!found) cut = k;
    // A two-column character in a one-column row would otherwise be cut at 0 and queued again for
    // ever.
    cut = std::max<std::size_t>(cut, 1);
    lines.push_back(Text::encode(std::u32string_view(piece).substr(0, cut)));
    std::size_t rest = cut;
    // Spaces at a found break are dropped, so the next row starts with text and a tail of spaces
    // adds no row.
    if (found)
      while (rest < piece.size() && isSpace(piece[rest])) ++rest;
    if (rest < piece.size()) queue.push_front(piece.substr(rest));
  }
  return lines;
}

std::vector<ChannelScrollback::Row> ChannelScrollback::wrap(const Entries& entries, int width) {
  // The indent takes at most half the width, which leaves room for the text after a long nickname.
  // At width 40 the prefix "12:00 <bob> " gives an indent of 12 and 28 columns of text.
  const int maxIndent = std::max(1, width / 2);
  std::vector<Row> rows;
  for (const auto& entry : entries) {
    const std::string prefix = entry->time + " <" + entry->sender + "> ";
    const int indent = std::min(TextWidth::columns(prefix), maxIndent);
    const int avail = std::max(1, width - indent);
    bool first = true;
    for (const std::string& segment : segments(entry->body)) {
      for (std::string& line : wrapLine(TextWidth::displayed(segment), avail)) {
        rows.push_back(Row{entry, std::move(line), first, indent});
        first = false;
      }
    }
    if (first) rows.push_back(Row{entry, {}, true, indent});
  }
  return rows;
}

int ChannelScrollback::rowCountLocked() const {
  return static_cast<int>(wrap(entries_, width_).size());
}

void ChannelScrollback::clampScrollLocked() {
  // The largest offset is the number of rows that do not fit: 50 rows at height 20 allow 30. When
  // all of them fit, the difference is not positive and the offset becomes 0.
  scrollOffset_ = std::max(0, std::min(scrollOffset_, rowCountLocked() - height_));
}

void ChannelScrollback::scrollByLocked(int rows) {
  scrollOffset_ += rows;
  clampScrollLocked();
  invalidate();
}

void ChannelScrollback::scrollToTopLocked() {
  scrollOffset_ = std::max(0, rowCountLocked() - height_);
  invalidate();
}

void ChannelScrollback::setEntries(const std::vector<Entry>& entries) {
  std::lock_guard lock(mutex_);
  if (entries.size() == entries_.size() &&
      std::equal(entries.begin(), entries.end(), entries_.begin(),
                 [](const Entry& a, const std::shared_ptr<const Entry>& b) { return a == *b; }))
    return;
  // Must be counted before the entries are replaced. A view scrolled up by 5 rows whose list grows
  // from 100 to 103 rows moves to offset 8 and so keeps its place; at offset 0 it stays with the
  // newest row.
  const int old = rowCountLocked();
  Entries copy;
  copy.reserve(entries.size());
  for (const Entry& e : entries) copy.push_back(std::make_shared<const Entry>(e));
  entries_ = std::move(copy);
  if (scrollOffset_ >= 1) {
    scrollOffset_ += rowCountLocked() - old;
    if (scrollOffset_ < 1) scrollOffset_ = 0;
  }
  clampScrollLocked();
  invalidate();
}

int ChannelScrollback::getScrollOffset() const {
  std::lock_guard lock(mutex_);
  return scrollOffset_;
}

Size ChannelScrollback::lastSize() const {
  std::lock_guard lock(mutex_);
  return {width_, height_};
}

void ChannelScrollback::draw(Canvas& canvas, const DrawContext&) {
  std::lock_guard lock(mutex_);
  width_ = std::max(1, canvas.size().columns);
  height_ = std::max(1, canvas.size().rows);
  // Needs the new size stored above: a wider or taller canvas lowers the largest offset, and the
  // old one may now lie beyond it.
  clampScrollLocked();
  const Style plain{Color::White, Color::Black};
  const Style punctuation = plain.withForeground(Color::BrightBlack);
  canvas.fill(plain);
  const std::vector<Row> rows = wrap(entries_, width_);
  const int count = static_cast<int>(rows.size());
  // With 50 rows, height 20 and offset 5 the slice runs from row 25 to row 44.
  const int start = std::max(0, count - height_ - scrollOffset_);
  shownRows_ = std::min(height_, count - start);
  for (int y = 0; y < height_ && start + y < count; ++y) {
    const Row& row = rows[static_cast<std::size_t>(start + y)];
    if (row.first) {
      const Entry& entry = *row.entry;
      const int timeLength = static_cast<int>(Text::decode(entry.time).size());
      canvas.write(0, y, entry.time, plain);
      canvas.put(timeLength + 1, y, U'<', punctuation);
      const bool own = Text::toLower(entry.sender) == Text::toLower(ownNick_);
      const Style nick{own ? Color::BrightWhite : TerminalChannelView::nickColor(entry.sender),
                       Color::Black, own};
      // The positions here must match the prefix built in wrap(). An indent of 12 less a
      // five-character time, a blank, "<" and the closing "> " leaves 3 columns for the name; a
      // capped indent cuts it.
      const std::string sender =
          TextWidth::fit(entry.sender, std::max(0, row.indent - (timeLength + 2) - 2));
      canvas.write(timeLength + 2, y, sender, nick);
      canvas.put(timeLength + 2 + TextWidth::columns(sender), y, U'>', punctuation);
    }
    canvas.write(row.indent, y, row.text, plain);
  }
}

std::optional<Point> ChannelScrollback::cursorPosition() const {
  std::lock_guard lock(mutex_);
  return Point{0, std::max(0, shownRows_ - 1)};
}

bool ChannelScrollback::handleKey(const Key& key) {
  std::lock_guard lock(mutex_);
  // A page is one row less than the height, so one row stays in sight as an overlap: 19 rows at
  // height 20.
  const int page = std::max(1, height_ - 1);
  switch (key.kind) {
    case KeyKind::WheelUp:
      scrollByLocked(3);
      return true;
    case KeyKind::WheelDown:
      scrollByLocked(-3);
      return true;
    case KeyKind::Up:
      scrollByLocked(1);
      return true;
    case KeyKind::Down:
      scrollByLocked(-1);
      return true;
    case KeyKind::PageUp:
      scrollByLocked(page);
      return true;
    case KeyKind::PageDown:
      scrollByLocked(-page);
      return true;
    case KeyKind::Home:
      scrollToTopLocked();
      return true;
    case KeyKind::End:
      scrollOffset_ = 0;
      invalidate();
      return true;
    default:
      return false;
  }
}

}  // namespace quorvel
