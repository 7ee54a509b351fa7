#pragma once
// A check box drawn as "[x] Label"; Space or Enter toggles it. Any thread may change it.

#include <functional>
#include <string>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class CheckBox : public Component {
 public:
  /// Called on the thread that changed the box, with the new state.
  using Listener = std::function<void(bool checked)>;
  explicit CheckBox(std::string label, bool checked = false);
  bool checked() const;
  void setChecked(bool checked);
  std::string label() const;
  void setListener(Listener listener);

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;
  std::optional<Point> cursorPosition() const override { return Point{1, 0}; }

 protected:
  Size naturalSize() const override;

 private:
  std::string label_;  // guarded by mutex_
  bool checked_;       // guarded by mutex_
  Listener listener_;  // guarded by mutex_
};

}  // namespace quorvel::tui
