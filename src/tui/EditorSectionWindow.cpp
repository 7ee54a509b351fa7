#include "tui/EditorSectionWindow.h"

#include "tui/TerminalBotEditor.h"
#include "tui/toolkit/Panel.h"

namespace quorvel {

EditorSectionWindow::EditorSectionWindow(std::string title, std::shared_ptr<tui::Panel> panel)
    : Window(std::move(title)), panel_(std::move(panel)) {}

void EditorSectionWindow::done() {
  close();
  TerminalBotEditor::detach(panel_);
}

}  // namespace quorvel
