#pragma once
// A drop-down choice that cannot be typed into: it shows the selected item, and Enter or
// Space opens the list of items below it (Enter picks, Escape keeps the choice). Any thread
// may change it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/Component.h"

namespace quorvel::tui {

class ComboBox : public Component {
 public:
  /// Called on the thread that changed the selection, with the new index.
  using Listener = std::function<void(int index)>;
  explicit ComboBox(std::vector<std::string> items = {});

  void addItem(std::string item);
  std::vector<std::string> items() const;
  /// The selected index, or -1 when there are no items.
  int selectedIndex() const;
  void setSelectedIndex(int index);
  std::optional<std::string> selectedItem() const;
  /// Selects the first item equal to the text; false when there is none.
  bool select(const std::string& item);
  void setListener(Listener listener);
  /// Opens the list of items on the combo box's window system.
  void openPopup();

  bool focusable() const override { return enabled(); }
  void draw(Canvas& canvas, const DrawContext& context) override;
  bool handleKey(const Key& key) override;

 protected:
  Size naturalSize() const override;

 private:
  std::vector<std::string> items_;  // guarded by mutex_
  int selected_ = -1;               // guarded by mutex_
  Listener listener_;               // guarded by mutex_
};

}  // namespace quorvel::tui
