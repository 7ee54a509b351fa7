#pragma once
// Text that takes no input; line feeds start new lines. Any thread may change it.

#include <optional>
#include <string>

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

  void draw(Canvas& canvas, const DrawContext& context) override;

 protected:
  Size naturalSize() const override;

 private:
  std::string text_;            // guarded by mutex_
  std::optional<Style> style_;  // guarded by mutex_
};

}  // namespace quorvel::tui
