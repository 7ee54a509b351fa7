/*
 * Builds a modal window around either a text box or a text area, then blocks until that window
 * closes. The calling thread and the button and key actions share the answer through a shared_ptr:
 * OK fills it before closing, while Cancel and Escape close and leave it empty.
 */
#include "tui/toolkit/TextInputDialog.h"

#include "tui/toolkit/Button.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/TextArea.h"
#include "tui/toolkit/TextBox.h"

namespace quorvel::tui {

std::optional<std::string> TextInputDialog::show(WindowSystem& gui, const std::string& title,
                                                 const std::string& description,
                                                 const std::string& initial, Size size,
                                                 bool masked) {
  auto window = std::make_shared<Window>(title);
  window->setPlacement(Placement::Centered);
  window->setModal(true);
  // The window owns its content and listeners, so an action holding it strongly would keep it
  // alive for good.
  std::weak_ptr<Window> weak = window;
  auto answer = std::make_shared<std::optional<std::string>>();

  auto panel = Panel::vertical(1);
  if (!description.empty()) panel->add(std::make_shared<Label>(description));
  std::shared_ptr<Component> box;
  std::function<std::string()> read;
  if (size.rows > 1) {
    auto area = panel->add(std::make_shared<TextArea>(size, initial));
    read = [area] { return area->text(); };
    box = area;
  } else {
    auto line = panel->add(std::make_shared<TextBox>(size.columns, initial));
    if (masked) line->setMask(U'*');
    read = [line] { return line->text(); };
    box = line;
  }
  // The text must be stored before the window closes, because closing lets the waiting caller go
  // on to read the answer.
  auto ok = [weak, answer, read] {
    *answer = read();
    if (auto w = weak.lock()) w->close();
  };
  auto row = panel->add(Panel::horizontal(1));
  row->add(std::make_shared<Button>("OK", ok));
  row->add(std::make_shared<Button>("Cancel", [weak] {
    if (auto w = weak.lock()) w->close();
  }));
  bool singleLine = size.rows <= 1;
  std::weak_ptr<Component> weakBox = box;
  window->addKeyListener([weak, weakBox, ok, singleLine](const Key& key) {
    auto w = weak.lock();
    if (!w) return false;
    if (key.is(KeyKind::Escape) && key.plain()) {
      w->close();
      return true;
    }
    // Enter counts as OK only while the box has the focus, so with Cancel focused it never
    // confirms the text.
    if (singleLine && key.is(KeyKind::Enter) && key.plain() && w->focused() == weakBox.lock()) {
      ok();
      return true;
    }
    return false;
  });
  window->setContent(panel);
  window->setFocus(box);
  gui.addWindowAndWait(window);
  return *answer;
}

}  // namespace quorvel::tui
