#pragma once
// A window system on an in-memory screen, with helpers to show one component in a window
// and read what the screen shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tui/toolkit/Toolkit.h"
#include "util/Text.h"

namespace quorvel::tui::testing {

class ToolkitFixture : public ::testing::Test {
 protected:
  explicit ToolkitFixture(Size size = {80, 24})
      : terminal_(new MemoryTerminal(size)), gui(std::unique_ptr<Terminal>(terminal_)) {}

  MemoryTerminal& screen() { return *terminal_; }

  /// Shows the component alone in an undecorated window at the top left, focused.
  std::shared_ptr<Window> showAlone(const std::shared_ptr<Component>& component) {
    auto window = std::make_shared<Window>();
    window->setDecorated(false);
    window->setPosition({0, 0});
    window->setContent(component);
    window->setFocus(component);
    gui.addWindow(window);
    gui.update();
    return window;
  }

  std::string row(int y) {
    gui.update();
    return screen().row(y);
  }

  /// The first `n` columns of row y.
  std::string cells(int y, int n) { return TextWidth::fit(row(y), n); }

  /// The n cells from column x of row y, as text.
  std::string text(int x, int y, int n) {
    gui.update();
    std::u32string out;
    for (int i = x; i < x + n; ++i) {
      Cell c = screen().cell(i, y);
      if (c.width != 0) out += c.character;
    }
    return Text::encode(out);
  }

  void press(const Key& key) {
    gui.handleKey(key);
    gui.update();
  }
  void type(const std::string& text) {
    for (char32_t c : Text::decode(text)) press(Key::ofChar(c));
  }

  MemoryTerminal* terminal_;
  WindowSystem gui;
};

}  // namespace quorvel::tui::testing
