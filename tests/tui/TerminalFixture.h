#pragma once
// Terminal windows on the in-memory screen with real bots: a window system whose input
// thread is the test's, a context wired to this branch's windows, a fake application that
// registers the bots the test makes, and helpers to wait for screen text. Teardown closes
// every window, waits for the dialog threads and releases the bots.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "json/Parser.h"
#include "tui/BotStatusWindow.h"
#include "tui/FakeControlHost.h"
#include "tui/NotesDialog.h"
#include "tui/TerminalContext.h"
#include "tui/TestWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Text.h"

namespace quorvel::testing {

class TerminalFixture : public ::testing::Test {
 protected:
  TerminalFixture()
      : host(dir.path() / "logs"),
        terminal_(new tui::MemoryTerminal({100, 30})),
        gui(std::unique_ptr<tui::Terminal>(terminal_)),
        context{app, gui, workers} {
    context.openBotWindow = [this](const std::shared_ptr<Quorvel>& bot) {
      BotStatusWindow::open(context, bot);
    };
    context.openNotes = [this](const std::shared_ptr<Quorvel>& bot) {
      NotesDialog::open(context, bot);
    };
    context.editBot = [this](const std::shared_ptr<Quorvel>&) { ++editorsOpened; };
    context.openChannel = [this](const std::shared_ptr<Quorvel>&, const std::string& channel) {
      std::lock_guard lock(mutex);
      channelsOpened.push_back(channel);
    };
  }

  ~TerminalFixture() override {
    // Dialogs may open the next one as one closes (the notes list after its editor).
    workers.closeAndJoin();
    for (auto& w : gui.windows()) w->close();
    for (auto& bot : bots) {
      if (!bot) continue;
      app.remove(bot);
      releaseBot(bot);
    }
  }

  /// A registered bot with these settings; not started.
  std::shared_ptr<Quorvel> makeBot(const std::string& id,
                                   const std::string& settings = R"({"enabled":false})") {
    auto live = std::make_shared<json::SharedObject>(json::Parser::parseObject(settings));
    auto bot = std::make_shared<Quorvel>(id, live, host);
    app.add(bot);
    bots.push_back(bot);
    return bot;
  }

  tui::MemoryTerminal& screen() { return *terminal_; }
  /// The screen's text after a refresh of the bot windows and a redraw, as a pass of the
  /// terminal's loop makes them.
  std::string shown() {
    BotStatusWindow::refreshShown(gui);
    gui.update();
    return screen().text();
  }
  bool showing(const std::string& text) { return shown().find(text) != std::string::npos; }
  /// Waits until the screen shows the text; the input thread (this one) handles pending keys
  /// meanwhile.
  bool waitFor(const std::string& text) {
    return eventually(
        [&] {
          gui.processPendingKeys();
          return showing(text);
        },
        std::chrono::seconds(3));
  }
  /// Waits until the active window has this title.
  bool waitForWindow(const std::string& title) {
    return eventually(
        [&] {
          auto w = gui.activeWindow();
          return w && w->title() == title;
        },
        std::chrono::seconds(3));
  }
  void press(const tui::Key& key) {
    gui.handleKey(key);
    gui.update();
  }
  void press(tui::KeyKind kind, int times = 1) {
    for (int i = 0; i < times; ++i) press(tui::Key::of(kind));
  }
  void type(const std::string& text) {
    for (char32_t c : Text::decode(text)) press(tui::Key::ofChar(c));
  }
  /// The first cell of the text on the screen, or none.
  std::optional<tui::Cell> cellOf(const std::string& text) {
    gui.update();
    for (int y = 0; y < 30; ++y) {
      auto x = screen().row(y).find(text);
      if (x != std::string::npos) return screen().cell(static_cast<int>(x), y);
    }
    return std::nullopt;
  }
  std::filesystem::path botFolder(const std::string& id) { return dir.path() / "logs" / id; }

  TempDir dir;
  FakeBotHost host;
  FakeControlHost app;
  tui::MemoryTerminal* terminal_;
  tui::WindowSystem gui;
  TerminalContext context;
  TestWorkers workers{gui};  // after what its threads reach
  std::vector<std::shared_ptr<Quorvel>> bots;
  std::mutex mutex;  // guards channelsOpened
  std::vector<std::string> channelsOpened;
  std::atomic<int> editorsOpened{0};
};

}  // namespace quorvel::testing
