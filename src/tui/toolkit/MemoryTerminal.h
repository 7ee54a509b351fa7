#pragma once
// A screen back end in memory: keeps the last drawn frame and a queue of keys to read. Used
// by tests and as the model for other drawing back ends. Any thread.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "tui/toolkit/Terminal.h"

namespace quorvel::tui {

class MemoryTerminal final : public Terminal {
 public:
  explicit MemoryTerminal(Size size = {80, 24});

  Size size() override;
  void draw(const CellBuffer& frame) override;
  void setCursor(std::optional<Point> position) override;
  std::optional<Key> readKey() override;
  void restore() override;

  void resize(Size size);
  void pushKey(const Key& key);
  /// One Character key per character of the text.
  void pushText(std::string_view utf8);
  std::size_t pendingKeys() const;
  /// Row y of the last frame as text (a double-width character once).
  std::string row(int y) const;
  /// The whole last frame, rows joined with line feeds.
  std::string text() const;
  Cell cell(int x, int y) const;
  std::optional<Point> cursor() const;
  int frames() const;
  bool restored() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  Size size_;
  CellBuffer frame_;
  std::optional<Point> cursor_;
  std::deque<Key> keys_;
  int frames_ = 0;
  bool restored_ = false;
};

}  // namespace quorvel::tui
