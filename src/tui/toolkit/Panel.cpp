/*
 * Holds child components, asks a layout where they go and renders them there, inside an optional
 * border and over an optional fill. Two locks divide the state: the tree lock guards the children
 * and the parent links, the panel's own mutex the layout, border and fill. Measuring and drawing
 * first copy what they need under these locks and then work on the copies, so children are called
 * with neither held. Changes to the children or the look end with invalidate().
 */
#include "tui/toolkit/Panel.h"

#include <algorithm>

#include "tui/toolkit/BorderLayout.h"
#include "tui/toolkit/GridLayout.h"
#include "tui/toolkit/LinearLayout.h"
#include "tui/toolkit/TextWidth.h"
#include "tui/toolkit/Window.h"

namespace quorvel::tui {

Panel::Panel(std::unique_ptr<Layout> layout) : layout_(std::move(layout)) {
  // layout_ is never null from here on, so measuring and drawing use it unchecked. The default is
  // vertical without spacing.
  if (!layout_) layout_ = std::make_shared<LinearLayout>();
}

Panel::~Panel() {
  std::lock_guard lock(treeMutex());
  // Children may outlive the panel through other shared pointers, and parent_ is a plain pointer
  // that would dangle.
  for (auto& c : children_) c.component->parent_ = nullptr;
}

std::shared_ptr<Panel> Panel::vertical(int spacing) {
  return std::make_shared<Panel>(
      std::make_unique<LinearLayout>(LinearLayout::Direction::Vertical, spacing));
}
std::shared_ptr<Panel> Panel::horizontal(int spacing) {
  return std::make_shared<Panel>(
      std::make_unique<LinearLayout>(LinearLayout::Direction::Horizontal, spacing));
}
std::shared_ptr<Panel> Panel::grid(int columns, int columnSpacing, int rowSpacing) {
  return std::make_shared<Panel>(std::make_unique<GridLayout>(columns, columnSpacing, rowSpacing));
}
std::shared_ptr<Panel> Panel::border() {
  return std::make_shared<Panel>(std::make_unique<BorderLayout>());
}

// Cuts both possible links, to a parent panel and to a window that has the component as content.
// The erase drops the old parent's reference, so callers must hold their own to keep the component
// alive.
void Panel::detachLocked(Component& c) {
  if (Panel* old = c.parent_) {
    auto& list = old->children_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Child& e) { return e.component.get() == &c; }),
               list.end());
    c.parent_ = nullptr;
  }
  if (Window* w = c.owner_) {
    w->dropContentLocked(c);
    c.owner_ = nullptr;
  }
}

void Panel::addChild(const std::shared_ptr<Component>& child, LayoutData data) {
  if (!child || child.get() == this) return;
  {
    std::lock_guard lock(treeMutex());
    // Walks from this panel up to the root. If A holds B, adding A to B meets A on the way and is
    // refused; a cycle would make drawing recurse without end.
    for (const Component* p = this; p; p = p->parent_) {
      if (p == child.get()) return;  // would put a panel inside itself
    }
    // Detaching first keeps a component in one place only. Adding a child that is already here
    // therefore moves it to the end.
    detachLocked(*child);
    child->parent_ = this;
    children_.push_back({child, data});
  }
  invalidate();
}

bool Panel::remove(const std::shared_ptr<Component>& child) {
  if (!child) return false;
  {
    std::lock_guard lock(treeMutex());
    // Checked under the same lock as the detaching, so a child that has moved to another panel
    // meanwhile is not torn out of it.
    if (child->parent_ != this) return false;
    detachLocked(*child);
  }
  invalidate();
  return true;
}

void Panel::removeAll() {
  // Released after the tree lock: a child held only here may be a panel, whose destructor
  // takes that lock itself.
  std::vector<Child> dropped;
  {
    std::lock_guard lock(treeMutex());
    for (auto& c : children_) c.component->parent_ = nullptr;
    dropped.swap(children_);
  }
  invalidate();
}

std::vector<Panel::Child> Panel::childList() const {
  std::lock_guard lock(treeMutex());
  return children_;
}

std::vector<std::shared_ptr<Component>> Panel::children() const {
  std::vector<std::shared_ptr<Component>> out;
  for (auto& c : childList()) out.push_back(c.component);
  return out;
}

bool Panel::contains(const std::shared_ptr<Component>& child) const {
  std::lock_guard lock(treeMutex());
  return child && child->parent_ == this;
}

void Panel::setLayout(std::unique_ptr<Layout> layout) {
  // A null layout is ignored, which keeps layout_ usable.
  if (!layout) return;
  {
    std::lock_guard lock(mutex_);
    // A drawing in progress holds its own shared pointer to the old layout, which lives until that
    // drawing is done.
    layout_ = std::move(layout);
  }
  invalidate();
}

void Panel::setBorder(std::string title) {
  {
    std::lock_guard lock(mutex_);
    border_ = std::move(title);
  }
  invalidate();
}

void Panel::removeBorder() {
  {
    std::lock_guard lock(mutex_);
    border_.reset();
  }
  invalidate();
}

void Panel::setFill(std::optional<Style> style) {
  {
    std::lock_guard lock(mutex_);
    fill_ = style;
  }
  invalidate();
}

Size Panel::naturalSize() const {
  std::shared_ptr<const Layout> layout;
  std::optional<std::string> border;
  {
    std::lock_guard lock(mutex_);
    layout = layout_;
    border = border_;
  }
  std::vector<LayoutItem> items;
  for (auto& c : childList()) items.push_back({c.component->preferredSize(), c.data});
  Size s = layout->preferredSize(items);
  if (border) {
    // The border adds a column on each side, and a title needs four more than its own width. With
    // content 4 wide and a title of 5 the result is max(6, 9) = 9; with content 10 wide it is 12.
    s.columns = std::max(s.columns + 2, border->empty() ? 2 : TextWidth::columns(*border) + 4);
    s.rows += 2;
  }
  return s;
}

void Panel::draw(Canvas& canvas, const DrawContext& context) {
  std::shared_ptr<const Layout> layout;
  std::optional<std::string> border;
  std::optional<Style> fill;
  {
    std::lock_guard lock(mutex_);
    layout = layout_;
    border = border_;
    fill = fill_;
  }
  if (fill) canvas.fill(*fill);
  Canvas inner = canvas;
  if (border) {
    Style frame = fill ? fill->withBold(false) : context.theme.frame;
    Style title = fill ? fill->withBold(true) : context.theme.title;
    canvas.frame(frame, *border, title);
    Size s = canvas.size();
    // The children get the area inside the border: a 20 by 10 canvas leaves 18 by 8, starting at
    // (1, 1).
    inner = canvas.sub(Rect(1, 1, s.columns - 2, s.rows - 2));
  }
  // One copy serves both the layout items and the rendering, so rects[i] belongs to children[i]
  // even if another thread changes the panel meanwhile.
  auto children = childList();
  std::vector<LayoutItem> items;
  for (auto& c : children) items.push_back({c.component->preferredSize(), c.data});
  auto rects = layout->arrange(inner.size(), items);
  // Children for which the layout returned no rectangle are not drawn.
  for (std::size_t i = 0; i < children.size() && i < rects.size(); ++i) {
    Canvas part = inner.sub(rects[i]);
    children[i].component->render(part, context);
  }
}

void Panel::collectFocusable(std::vector<std::shared_ptr<Component>>& out) {
  // Depth first in child order, so the order of adding decides the order of the collected
  // components.
  for (auto& c : childList()) c.component->collectFocusable(out);
}

}  // namespace quorvel::tui
