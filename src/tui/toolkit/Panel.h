#pragma once
// A container: children placed by a layout, optionally inside a titled single-line border
// and over a fill colour. Adding a child takes it out of any container that held it before.
// Any thread may add and remove children.

#include <memory>
#include <string>

#include "tui/toolkit/Component.h"
#include "tui/toolkit/Layout.h"

namespace quorvel::tui {

class Panel : public Component {
 public:
  explicit Panel(std::unique_ptr<Layout> layout);
  ~Panel() override;
  static std::shared_ptr<Panel> vertical(int spacing = 0);
  static std::shared_ptr<Panel> horizontal(int spacing = 1);
  static std::shared_ptr<Panel> grid(int columns, int columnSpacing = 1, int rowSpacing = 0);
  static std::shared_ptr<Panel> border();

  /// Appends the child and returns it, so a window can be built in one expression.
  template <typename C>
  std::shared_ptr<C> add(std::shared_ptr<C> child, LayoutData data = {}) {
    addChild(child, data);
    return child;
  }
  void addChild(const std::shared_ptr<Component>& child, LayoutData data = {});
  /// Takes the child out; false when it was not here.
  bool remove(const std::shared_ptr<Component>& child);
  void removeAll();
  std::vector<std::shared_ptr<Component>> children() const;
  bool contains(const std::shared_ptr<Component>& child) const;

  void setLayout(std::unique_ptr<Layout> layout);
  /// A single-line border with the title on its top line (an empty title draws none).
  void setBorder(std::string title = {});
  void removeBorder();
  /// Fills the panel's area with the style before the children draw (none: transparent).
  void setFill(std::optional<Style> style);

  void draw(Canvas& canvas, const DrawContext& context) override;
  void collectFocusable(std::vector<std::shared_ptr<Component>>& out) override;
  std::optional<Point> cursorPosition() const override { return std::nullopt; }

 protected:
  Size naturalSize() const override;

 private:
  friend class Window;
  struct Child {
    std::shared_ptr<Component> component;
    LayoutData data;
  };
  std::vector<Child> childList() const;
  /// Unlinks a component from its parent or window; under treeMutex().
  static void detachLocked(Component& c);

  std::vector<Child> children_;           // guarded by treeMutex()
  std::shared_ptr<const Layout> layout_;  // guarded by mutex_
  std::optional<std::string> border_;     // guarded by mutex_
  std::optional<Style> fill_;             // guarded by mutex_
};

}  // namespace quorvel::tui
