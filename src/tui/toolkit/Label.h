#pragma once
// Text that takes no input; line feeds start new lines; cut at its area's edge unless it
// wraps. Any thread may change it.

#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class Label : public Component {
 public:
  explicit Label(std::string text = {});
  std::string text() const;
  void setText(std::string text);
  /// Its own colours (the whole area); none: the window's text colours.
  void setStyle(std::optional<Style> style);
  std::optional<Style> style() const;
  /// Above 0: the text is word-wrapped to that many columns (or the drawn width, when less)
  /// instead of being cut, and the natural size is that width by the rows the wrap needs.
  void setWrapColumns(int columns);

  void draw(Canvas& canvas, const DrawContext& context) override;

 protected:
  Size naturalSize() const override;

 private:
  static std::vector<std::string> shownLines(const std::string& text, int columns);

  std::string text_;            // guarded by mutex_
  std::optional<Style> style_;  // guarded by mutex_
  int wrapColumns_ = 0;         // guarded by mutex_
};

}  // namespace quorvel::tui
