#pragma once
// A one-row bar of the channel view (the topic at the top, the status line at the bottom):
// one blank and the text, black on the accent colour, cut to the bar's width. Not focusable.
// Owned by its TerminalChannelView; any thread may set the text, the next redraw shows it.

#include <string>

#include "tui/toolkit/Component.h"

namespace quorvel {

class ChannelBar final : public tui::Component {
 public:
  explicit ChannelBar(std::string text = {});
  std::string text() const;
  /// Stores the text and asks for a redraw; the same text changes nothing.
  void setText(std::string text);

  void draw(tui::Canvas& canvas, const tui::DrawContext& context) override;

 protected:
  /// The text's width plus one column, by one row.
  tui::Size naturalSize() const override;

 private:
  std::string text_;  // guarded by mutex_
};

}  // namespace quorvel
