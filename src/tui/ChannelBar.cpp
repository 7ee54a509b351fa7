/*
 * Holds one line of text and paints it over the whole bar, asking for a redraw only when the text
 * differs.
 */
#include "tui/ChannelBar.h"

#include "tui/TerminalChannelView.h"
#include "tui/toolkit/TextWidth.h"

namespace quorvel {

using namespace tui;

ChannelBar::ChannelBar(std::string text) : text_(std::move(text)) {}

std::string ChannelBar::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void ChannelBar::setText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (text_ == text) return;
    text_ = std::move(text);
  }
  invalidate();
}

Size ChannelBar::naturalSize() const {
  std::lock_guard lock(mutex_);
  // The extra column is the blank that draw() writes before the text, so "#dev" asks for 5.
  return {TextWidth::columns(text_) + 1, 1};
}

void ChannelBar::draw(Canvas& canvas, const DrawContext&) {
  const std::string text = this->text();
  const Style style{Color::Black, TerminalChannelView::accent};
  canvas.fill(style);
  canvas.write(0, 0, TextWidth::fit(" " + text, canvas.size().columns), style);
}

}  // namespace quorvel
