/*
 * Builds a modal, centred window around an action list, shows it and waits for it to close. The
 * answer lives in a shared optional: choosing an item stores its index there and closes the
 * window, while cancelling closes it and stores nothing. show() reads the optional once the wait
 * is over.
 */
#include "tui/toolkit/ListSelectDialog.h"

#include "tui/toolkit/ActionList.h"
#include "tui/toolkit/Button.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/Panel.h"

namespace quorvel::tui {

std::optional<std::size_t> ListSelectDialog::show(WindowSystem& gui, const std::string& title,
                                                  const std::string& description,
                                                  const std::vector<std::string>& items, Size size,
                                                  bool allowCancel) {
  auto window = std::make_shared<Window>(title);
  window->setPlacement(Placement::Centered);
  window->setModal(true);
  // Held weakly by the callbacks: the window keeps its listeners and content, so a shared pointer
  // captured there would keep the window alive for ever.
  std::weak_ptr<Window> weak = window;
  auto answer = std::make_shared<std::optional<std::size_t>>();

  auto panel = Panel::vertical(1);
  if (!description.empty()) panel->add(std::make_shared<Label>(description));
  auto list = panel->add(std::make_shared<ActionList>());
  list->setPreferredSize(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    list->addItem(items[i], [weak, answer, i] {
      *answer = i;
      if (auto w = weak.lock()) w->close();
    });
  }
  if (allowCancel) {
    panel->add(std::make_shared<Button>("Cancel", [weak] {
      if (auto w = weak.lock()) w->close();
    }));
    window->addKeyListener([weak](const Key& key) {
      // Other keys return false and are left for the rest of the window to handle.
      if (!key.is(KeyKind::Escape) || !key.plain()) return false;
      if (auto w = weak.lock()) w->close();
      return true;
    });
  }
  window->setContent(panel);
  window->setFocus(list);
  gui.addWindowAndWait(window);
  return *answer;
}

}  // namespace quorvel::tui
