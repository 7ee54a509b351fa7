#pragma once
// The terminal window toolkit: a cell-buffer screen on ncursesw (CursesTerminal) or in memory
// (MemoryTerminal), a window system with a stack of windows, panels with linear, grid and
// border layouts, the widgets and the dialogs. It knows nothing of bots or settings.
//
// Building a window (any thread may build; keys and actions arrive on the input thread):
//
//   auto window = std::make_shared<Window>("Edit Note");
//   window->setPlacement(Placement::Centered);
//   auto panel = Panel::vertical();
//   panel->add(std::make_shared<Label>("File name"));
//   auto name = panel->add(std::make_shared<TextBox>(40));
//   auto buttons = panel->add(Panel::horizontal(1));
//   std::weak_ptr<Window> weak = window;  // actions capture their window weakly
//   buttons->add(std::make_shared<Button>("Save", [&gui, name, weak] {
//     // Waiting or file work leaves the input thread for a worker thread its owner counts
//     // and joins before the window system goes; a worker may show dialogs and wait.
//     workers.start("Terminal note save", [&gui, name, weak] {
//       if (name->text().empty()) {
//         MessageDialog::show(gui, "Save Note", "Unable to save: Enter a file name");
//       } else if (auto w = weak.lock()) {
//         w->close();
//       }
//     }, logFailure);
//   }));
//   buttons->add(std::make_shared<Button>("Cancel", [weak] {
//     if (auto w = weak.lock()) w->close();
//   }));
//   window->setContent(panel);
//   window->setFocus(name);
//   gui.addWindowAndWait(window);  // on a worker thread: returns once the window is closed
//
// Setting up: WindowSystem gui(std::make_unique<CursesTerminal>()) takes over the terminal
// (IoError when there is none); StandardError::setDiversion() sends what would reach standard
// error elsewhere while it is drawn; gui.restore() puts the terminal back on every way out.
// Components may be changed from any thread (label->setText(...)); the next update draws it.
//
// The input loop, on one thread: gui.update() redraws what changed, gui.processPendingKeys()
// hands the keys to the active window after the key filter (hot keys) has seen them. Custom
// components derive from Component and draw cell by cell on the Canvas they are given. Windows
// that listen for keys no component used call addKeyListener(); full-screen views use
// Placement::FullScreen with setDecorated(false).

#include "tui/toolkit/ActionList.h"
#include "tui/toolkit/BorderLayout.h"
#include "tui/toolkit/Button.h"
#include "tui/toolkit/Canvas.h"
#include "tui/toolkit/CheckBox.h"
#include "tui/toolkit/ComboBox.h"
#include "tui/toolkit/Component.h"
#include "tui/toolkit/CursesTerminal.h"
#include "tui/toolkit/GridLayout.h"
#include "tui/toolkit/Key.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/LinearLayout.h"
#include "tui/toolkit/ListSelectDialog.h"
#include "tui/toolkit/MemoryTerminal.h"
#include "tui/toolkit/MessageDialog.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/StandardError.h"
#include "tui/toolkit/TextArea.h"
#include "tui/toolkit/TextBox.h"
#include "tui/toolkit/TextInputDialog.h"
#include "tui/toolkit/TextWidth.h"
#include "tui/toolkit/Theme.h"
#include "tui/toolkit/Window.h"
#include "tui/toolkit/WindowSystem.h"
