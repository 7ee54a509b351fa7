/*
 * Draws the members of a channel as a narrow column. The list sits behind a shared pointer to
 * constant data: setNicks() swaps in a new list, and draw() keeps the one it started with, so it
 * needs no lock while painting.
 */
#include "tui/ChannelRoster.h"

#include <algorithm>

#include "tui/toolkit/TextWidth.h"
#include "util/Text.h"

namespace quorvel {

using namespace tui;

namespace {
constexpr int minimumWidth = 10;
constexpr int maximumWidth = 22;
}  // namespace

ChannelRoster::ChannelRoster() : nicks_(std::make_shared<const Nicks>()) {}

void ChannelRoster::setNicks(Nicks nicks) {
  auto value = std::make_shared<const Nicks>(std::move(nicks));
  {
    std::lock_guard lock(mutex_);
    nicks_ = std::move(value);
  }
  invalidate();
}

std::shared_ptr<const ChannelRoster::Nicks> ChannelRoster::nicks() const {
  std::lock_guard lock(mutex_);
  return nicks_;
}

Size ChannelRoster::naturalSize() const {
  int width = minimumWidth;
  for (const auto& [prefix, nickname] : *nicks())
    width = std::max(width, TextWidth::columns(prefix + nickname) + 2);
  // "@alice" needs 6 + 2 = 8 columns and gets the minimum of 10.
  return {std::min(width, maximumWidth), 1};
}

void ChannelRoster::draw(Canvas& canvas, const DrawContext&) {
  const auto nicks = this->nicks();
  const Size area = canvas.size();
  const Style plain{Color::White, Color::Black};
  canvas.fill(plain);
  for (int y = 0; y < area.rows; ++y) canvas.put(0, y, U'│', plain.withForeground(Color::Red));
  // Column 0 holds the line, 1 a blank and 2 the prefix, so names start at 3 and a width of 22
  // leaves them 19 columns.
  const int nameColumns = std::max(0, area.columns - 3);
  for (int i = 0; i < area.rows && i < static_cast<int>(nicks->size()); ++i) {
    const auto& [prefix, nickname] = (*nicks)[static_cast<std::size_t>(i)];
    // Decoded so that a whole character is taken, not a byte: "@+" shows "@", and an empty prefix
    // a blank.
    const std::u32string first = Text::decode(prefix);
    canvas.put(2, i, first.empty() ? U' ' : first.front(),
               Style{Color::BrightWhite, Color::Black, true});
    canvas.write(3, i, TextWidth::fit(nickname, nameColumns), plain);
  }
}

}  // namespace quorvel
