#pragma once
// A list of lines, each with an action: Up and Down move the selection (and stay in the list
// at either end; Tab leaves it), Page Up, Page Down, Home and End jump, Enter runs the selected
// line's action on the input thread. A line may draw a text computed at each drawing.
// Any thread may change it.

#include <functional>
#include <string>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class ActionList : public Component {
 public:
  struct Item {
    std::string text;              // what the line is (lookups use it)
    std::function<void()> action;  // run by Enter
    /// What the line shows, computed at every drawing (under the GUI lock, so it must not
    /// call the window system); none: the text.
    std::function<std::string()> render;
  };

  ActionList() = default;
  void addItem(Item item);
  void addItem(std::string text, std::function<void()> action = {}) {
    addItem(Item{std::move(text), std::move(action), {}});
  }
  /// Removes the line at the index; nothing for an index out of range.
  void removeItem(std::size_t index);
  void clear();
  std::size_t size() const;
  std::vector<std::string> texts() const;
  /// The selected line's index, or -1 when the list is empty.
  int selectedIndex() const;
  void setSelectedIndex(int index);
  /// The selected line's text, or none.
  std::optional<std::string> selectedText() const;
  /// Runs the selected line's action.
  void activate();

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;
  std::optional<Point> cursorPosition() const override;

 protected:
  Size naturalSize() const override;

 private:
  /// Moves the selection; false when it cannot move that way.
  bool moveTo(int index);

  std::vector<Item> items_;  // guarded by mutex_
  int selected_ = -1;        // guarded by mutex_
  int top_ = 0;              // first line shown; guarded by mutex_
  int rows_ = 1;             // rows at the last drawing; guarded by mutex_
};

}  // namespace quorvel::tui
