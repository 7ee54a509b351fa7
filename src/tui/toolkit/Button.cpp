/*
 * Holds a label and an action under mutex_ and runs the action when a plain Enter or Space arrives
 * while enabled. Drawing and measuring read the label through label(), so neither holds the mutex
 * while it works.
 */
#include "tui/toolkit/Button.h"

#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {

Button::Button(std::string label, Action action)
    : label_(std::move(label)), action_(std::move(action)) {}

std::string Button::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void Button::setLabel(std::string label) {
  {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  invalidate();
}

void Button::setAction(Action action) {
  std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

void Button::press() {
  Action action;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the action runs without the mutex and may itself call setLabel or setAction
    // on this button.
    action = action_;
  }
  if (action) action();
}

// The 4 columns are the "< " and " >" that draw puts around the label: "OK" takes 6.
Size Button::naturalSize() const { return {TextWidth::columns(label()) + 4, 1}; }

void Button::draw(Canvas& canvas, const DrawContext& context) {
  const Theme& t = context.theme;
  Style style = !enabled() ? t.disabled : isFocused(context) ? t.buttonFocused : t.button;
  canvas.fill(style);
  canvas.write(0, 0, "< " + label() + " >", style);
}

bool Button::handleKey(const Key& key) {
  if (!key.plain() || !enabled()) return false;
  if (key.kind == KeyKind::Enter || (key.kind == KeyKind::Character && key.character == U' ')) {
    press();
    return true;
  }
  return false;
}

}  // namespace quorvel::tui
