#pragma once
// A single-line text box. It can show every character as a mask ("*" for secrets) and can
// refuse edits through an input filter: a key whose edit would give a text the filter does
// not accept changes nothing. Typed characters insert at the cursor; Backspace, Delete, Left,
// Right, Home and End edit and move. Any thread may change it.

#include <functional>
#include <optional>
#include <string>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class TextBox : public Component {
 public:
  /// Whether the box may hold the text an edit would give.
  using InputFilter = std::function<bool(const std::string& text)>;
  explicit TextBox(int columns = 20, std::string text = {});

  std::string text() const;
  /// Replaces the text (not checked by the filter) and puts the cursor after it.
  void setText(const std::string& text);
  /// Shows every character as `mask` (none: as typed).
  void setMask(std::optional<char32_t> mask);
  void setInputFilter(InputFilter filter);
  /// A filter for at most `count` decimal digits (the pattern [0-9]{0,count}).
  static InputFilter digits(int count);

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;
  std::optional<Point> cursorPosition() const override;

 protected:
  Size naturalSize() const override;

 private:
  /// Applies an edit when the filter accepts its result; under mutex_.
  bool tryEdit(std::u32string text, std::size_t caret);
  /// Column of the caret inside the box; under mutex_.
  int caretColumnLocked() const;

  int columns_;
  std::u32string text_;           // guarded by mutex_
  std::size_t caret_ = 0;         // guarded by mutex_
  std::size_t scroll_ = 0;        // first character shown; guarded by mutex_
  int width_ = 1;                 // columns at the last drawing; guarded by mutex_
  std::optional<char32_t> mask_;  // guarded by mutex_
  InputFilter filter_;            // guarded by mutex_
};

}  // namespace quorvel::tui
