/*
 * Keeps a label and an on/off state, draws both on one line and flips the state from the keyboard.
 * Key presses and calls from code both go through setChecked, which requests the redraw and tells
 * the listener.
 */
#include "tui/toolkit/CheckBox.h"

#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {

CheckBox::CheckBox(std::string label, bool checked) : label_(std::move(label)), checked_(checked) {}

bool CheckBox::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

void CheckBox::setChecked(bool checked) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    if (checked_ == checked) return;
    checked_ = checked;
    // Copied so that it runs after the lock is released; a listener that calls checked() would
    // otherwise lock the same mutex twice.
    listener = listener_;
  }
  invalidate();
  if (listener) listener(checked);
}

std::string CheckBox::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void CheckBox::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Three columns for the box and one for the gap: a label of 5 columns needs 9.
Size CheckBox::naturalSize() const { return {TextWidth::columns(label()) + 4, 1}; }

void CheckBox::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  bool on = checked();
  Style box = !enabled() ? t.disabled : isFocused(context) ? t.selectedFocused : t.window;
  Style text = enabled() ? t.window : t.disabled;
  canvas.fill(text);
  int x = canvas.write(0, 0, on ? "[x]" : "[ ]", box);
  canvas.write(x + 1, 0, label(), text);
}

bool CheckBox::handleKey(const Key& key) {
  if (!key.plain() || !enabled()) return false;
  if (key.kind == KeyKind::Enter || (key.kind == KeyKind::Character && key.character == U' ')) {
    setChecked(!checked());
    return true;
  }
  return false;
}

}  // namespace quorvel::tui
