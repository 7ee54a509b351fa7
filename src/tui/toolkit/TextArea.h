#pragma once
// A multi-line text box, editable or read-only. Editable: typed characters insert, Enter
// breaks the line, Backspace and Delete join lines, the arrows, Home, End, Page Up and Page
// Down move the cursor. Read-only: the same moving keys scroll the text and nothing changes
// it. Up on the first line and Down on the last let the focus move on. Any thread may change it.

#include <string>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class TextArea : public Component {
 public:
  explicit TextArea(Size size, std::string text = {}, bool readOnly = false);

  /// The lines joined with line feeds.
  std::string text() const;
  /// Replaces the text (carriage returns dropped) and puts the cursor at its start.
  void setText(const std::string& text);
  bool readOnly() const;
  void setReadOnly(bool readOnly);

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;
  std::optional<Point> cursorPosition() const override;

 protected:
  Size naturalSize() const override;

 private:
  bool edit(const Key& key);
  bool scroll(const Key& key);
  int caretColumnLocked() const;
  void keepCaretVisibleLocked();

  Size size_;
  std::vector<std::u32string> lines_;  // never empty; guarded by mutex_
  std::size_t row_ = 0, column_ = 0;   // the cursor; guarded by mutex_
  int top_ = 0, left_ = 0;             // first row and column shown; guarded by mutex_
  Size shown_;                         // area at the last drawing; guarded by mutex_
  bool readOnly_;                      // guarded by mutex_
};

}  // namespace quorvel::tui
