/*
 * Shows the panel of one editor section and, on Escape, returns to the window that opened it.
 * setOpener() has to be called before done() for that return; the opener is held weakly, so if it
 * is unset or gone the section just closes.
 */
#include "tui/EditorSectionWindow.h"

#include "tui/TerminalBotEditor.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel {

EditorSectionWindow::EditorSectionWindow(std::string title, std::shared_ptr<tui::Panel> panel)
    : Window(std::move(title)), panel_(std::move(panel)) {
  // The listener lives in this window, so it may use it.
  onEscape([this] { done(); });
}

void EditorSectionWindow::setOpener(const std::shared_ptr<tui::Window>& window,
                                    const std::shared_ptr<tui::Component>& button) {
  std::lock_guard lock(openerMutex_);
  openerWindow_ = window;
  openerButton_ = button;
}

void EditorSectionWindow::done() {
  close();
  TerminalBotEditor::detach(panel_);
  std::shared_ptr<tui::Window> editor;
  std::shared_ptr<tui::Component> button;
  {
    // Only the copying is done under the lock; the window system is called after its release.
    std::lock_guard lock(openerMutex_);
    editor = openerWindow_.lock();
    button = openerButton_.lock();
  }
  if (!editor) return;
  if (tui::WindowSystem* gui = editor->system()) {
    gui->addWindow(editor);
    if (button) editor->setFocus(button);
  }
}

}  // namespace quorvel
