/*
 * Stands in for a screen by copying each drawn frame and serving keys from a queue in the order
 * they were pushed. One mutex guards all the state, so one thread can push keys and inspect frames
 * while another draws and reads.
 */
#include "tui/toolkit/MemoryTerminal.h"

#include "util/Text.h"

namespace quorvel::tui {

MemoryTerminal::MemoryTerminal(Size size) : size_(size), frame_(size) {}

Size MemoryTerminal::size() {
  std::lock_guard lock(mutex_);
  return size_;
}

void MemoryTerminal::draw(const CellBuffer& frame) {
  std::lock_guard lock(mutex_);
  // After restore() the last frame stays readable, and frames_ no longer counts.
  if (restored_) return;
  frame_ = frame;
  ++frames_;
}

void MemoryTerminal::setCursor(std::optional<Point> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

std::optional<Key> MemoryTerminal::readKey() {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void MemoryTerminal::restore() {
  std::lock_guard lock(mutex_);
  restored_ = true;
  cursor_ = std::nullopt;
}

void MemoryTerminal::resize(Size size) {
  std::lock_guard lock(mutex_);
  // Only the reported size changes; frame_ keeps its old dimensions until the next draw(), and
  // row() and text() go by those.
  size_ = size;
}

void MemoryTerminal::pushKey(const Key& key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(key);
}

void MemoryTerminal::pushText(std::string_view utf8) {
  std::lock_guard lock(mutex_);
  for (char32_t c : Text::decode(utf8)) keys_.push_back(Key::ofChar(c));
}

std::size_t MemoryTerminal::pendingKeys() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

std::string MemoryTerminal::row(int y) const {
  std::lock_guard lock(mutex_);
  std::u32string out;
  for (int x = 0; x < frame_.size().columns; ++x) {
    const Cell& c = frame_.at(x, y);
    // A cell of width 0 holds no character of its own, so a double-width one is not followed by a
    // stray extra.
    if (c.width != 0) out += c.character;
  }
  return Text::encode(out);
}

std::string MemoryTerminal::text() const {
  std::string out;
  int rows;
  {
    // Released before the loop, because row() takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    rows = frame_.size().rows;
  }
  for (int y = 0; y < rows; ++y) out += row(y) + (y + 1 < rows ? "\n" : "");
  return out;
}

Cell MemoryTerminal::cell(int x, int y) const {
  std::lock_guard lock(mutex_);
  return frame_.at(x, y);
}

std::optional<Point> MemoryTerminal::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

int MemoryTerminal::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool MemoryTerminal::restored() const {
  std::lock_guard lock(mutex_);
  return restored_;
}

}  // namespace quorvel::tui
