/*
 * Builds a modal window with wrapped text above a row of buttons, and can show it and wait for the
 * answer. build() wires each button to store its value in the caller's optional and close the
 * window; show() supplies that optional, hands the window to the window system and reads the
 * result afterwards. Closing with Escape leaves the optional as it was.
 */
#include "tui/toolkit/MessageDialog.h"

#include <algorithm>

#include "tui/toolkit/Button.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/TextWidth.h"

namespace quorvel::tui {

std::string MessageDialog::label(DialogButton button) {
  switch (button) {
    case DialogButton::OK:
      return "OK";
    case DialogButton::Cancel:
      return "Cancel";
    case DialogButton::Yes:
      return "Yes";
    case DialogButton::No:
      return "No";
  }
  // Reached only by a value outside the enumeration.
  return "OK";
}

std::shared_ptr<Window> MessageDialog::build(WindowSystem& gui, const std::string& title,
                                             const std::string& text,
                                             std::vector<DialogButton> buttons,
                                             std::shared_ptr<std::optional<DialogButton>> answer,
                                             std::optional<DialogButton> focus) {
  // At least one button is needed, since the focus goes to one.
  if (buttons.empty()) buttons.push_back(DialogButton::OK);
  auto window = std::make_shared<Window>(title);
  window->setPlacement(Placement::Centered);
  window->setModal(true);
  std::weak_ptr<Window> weak = window;

  // Leaves six columns beside the text, within 20 to 76: a terminal of 80 columns gives 74, one of
  // 200 gives 76 and one of 24 gives 20.
  int width = std::clamp(gui.terminal().size().columns - 6, 20, 76);
  std::string wrapped;
  for (auto& line : TextWidth::wrap(text, width)) wrapped += (wrapped.empty() ? "" : "\n") + line;

  auto panel = Panel::vertical(1);
  // A text taller than the screen gives up its last rows, never the buttons.
  panel->add(std::make_shared<Label>(wrapped), {.grow = true});
  auto row = panel->add(Panel::horizontal(1));
  std::shared_ptr<Button> first;
  for (DialogButton b : buttons) {
    auto button = row->add(std::make_shared<Button>(label(b), [weak, answer, b] {
      *answer = b;
      if (auto w = weak.lock()) w->close();
    }));
    // Starts as the first button and is replaced by one that matches `focus`. Without a `focus`,
    // or when it is not among the buttons, the first one stays.
    if (!first || b == focus) first = button;
  }
  window->addKeyListener([weak](const Key& key) {
    if (!key.is(KeyKind::Escape)) return false;
    if (auto w = weak.lock()) w->close();
    return true;
  });
  window->setContent(panel);
  window->setFocus(first);
  return window;
}

std::optional<DialogButton> MessageDialog::show(WindowSystem& gui, const std::string& title,
                                                const std::string& text,
                                                std::vector<DialogButton> buttons,
                                                std::optional<DialogButton> focus) {
  auto answer = std::make_shared<std::optional<DialogButton>>();
  gui.addWindowAndWait(build(gui, title, text, std::move(buttons), answer, focus));
  return *answer;
}

}  // namespace quorvel::tui
