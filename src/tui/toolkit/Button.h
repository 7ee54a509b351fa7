#pragma once
// A button drawn as "< Label >"; Enter or Space runs its action on the input thread. A
// disabled button cannot take the focus. Any thread may change it.

#include <functional>
#include <string>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class Button : public Component {
 public:
  using Action = std::function<void()>;
  explicit Button(std::string label, Action action = {});
  std::string label() const;
  void setLabel(std::string label);
  void setAction(Action action);
  /// Runs the action as if pressed.
  void press();

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;
  std::optional<Point> cursorPosition() const override { return Point{2, 0}; }

 protected:
  Size naturalSize() const override;

 private:
  std::string label_;  // guarded by mutex_
  Action action_;      // guarded by mutex_
};

}  // namespace quorvel::tui
