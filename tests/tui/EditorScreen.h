#pragma once
// A window system on an in-memory screen with an input thread that redraws and hands the
// pushed keys to the windows, as the terminal's UI loop does; helpers find windows and
// buttons by their texts and press them with real keys.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TestFiles.h"
#include "tui/toolkit/Toolkit.h"

namespace quorvel::tui::testing {

class EditorScreen {
 public:
  explicit EditorScreen(Size size = {100, 30})
      : terminal_(new MemoryTerminal(size)), gui(std::unique_ptr<Terminal>(terminal_)) {
    // The focus a press asks for is set on the input thread, in order with the keys: a key
    // still being handled (which may move the focus itself) is done before it.
    gui.setKeyFilter([this](const Key& key) {
      if (key != focusMarker()) return false;
      std::pair<std::shared_ptr<Window>, std::shared_ptr<Component>> next;
      {
        std::lock_guard lock(focusMutex_);
        next = focusQueue_.front();
        focusQueue_.pop_front();
      }
      next.first->setFocus(next.second);
      return true;
    });
    input_ = std::thread([this] {
      while (!stop_) {
        gui.update();
        gui.processPendingKeys();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~EditorScreen() {
    stop_ = true;
    input_.join();
    // Windows still open would keep their components; take them off before the screen goes.
    for (const auto& w : gui.windows()) w->close();
  }

  MemoryTerminal& screen() { return *terminal_; }
  std::string text() {
    gui.update();
    return screen().text();
  }
  /// Waits until the screen shows the text.
  bool shows(const std::string& needle) {
    return eventually([&] { return text().find(needle) != std::string::npos; },
                      std::chrono::seconds(5));
  }
  /// Waits until the active window has this title; the window.
  std::shared_ptr<Window> waitForWindow(const std::string& title) {
    std::shared_ptr<Window> found;
    eventually(
        [&] {
          auto w = gui.activeWindow();
          if (w && w->title() == title) found = w;
          return found != nullptr;
        },
        std::chrono::seconds(5));
    return found;
  }
  std::shared_ptr<Window> window(const std::string& title) {
    for (const auto& w : gui.windows())
      if (w->title() == title) return w;
    return nullptr;
  }

  /// Every component of a window, depth first.
  static void collect(const std::shared_ptr<Component>& c,
                      std::vector<std::shared_ptr<Component>>& out) {
    if (!c) return;
    out.push_back(c);
    if (auto p = std::dynamic_pointer_cast<Panel>(c))
      for (const auto& child : p->children()) collect(child, out);
  }
  static std::vector<std::shared_ptr<Component>> components(const std::shared_ptr<Window>& w) {
    std::vector<std::shared_ptr<Component>> out;
    if (w) collect(w->content(), out);
    return out;
  }
  static std::shared_ptr<Button> button(const std::shared_ptr<Window>& w,
                                        const std::string& label) {
    for (const auto& c : components(w))
      if (auto b = std::dynamic_pointer_cast<Button>(c); b && b->label() == label) return b;
    return nullptr;
  }
  static std::vector<std::string> labels(const std::shared_ptr<Window>& w) {
    std::vector<std::string> out;
    for (const auto& c : components(w)) {
      if (auto l = std::dynamic_pointer_cast<Label>(c)) out.push_back(l->text());
      if (auto b = std::dynamic_pointer_cast<Button>(c)) out.push_back("<" + b->label() + ">");
      if (auto x = std::dynamic_pointer_cast<CheckBox>(c)) out.push_back("[" + x->label() + "]");
    }
    return out;
  }

  /// Focuses the button and presses Enter on the input thread.
  void press(const std::shared_ptr<Window>& w, const std::string& label) {
    auto b = button(w, label);
    ASSERT_TRUE(b) << "no button " << label << " in " << (w ? w->title() : "<none>");
    {
      std::lock_guard lock(focusMutex_);
      focusQueue_.emplace_back(w, b);
    }
    screen().pushKey(focusMarker());
    screen().pushKey(Key::of(KeyKind::Enter));
    ASSERT_TRUE(eventually([&] { return screen().pendingKeys() == 0; }));
  }
  /// Answers the active dialog with Enter (its first button) once it shows `title`.
  void answer(const std::string& title) {
    ASSERT_TRUE(waitForWindow(title)) << text();
    screen().pushKey(Key::of(KeyKind::Enter));
    ASSERT_TRUE(eventually([&] { return !window(title); })) << text();
  }

 private:
  static Key focusMarker() { return Key::functionKey(99); }  // a key no terminal sends

  MemoryTerminal* terminal_;
  std::mutex focusMutex_;  // guards focusQueue_
  std::deque<std::pair<std::shared_ptr<Window>, std::shared_ptr<Component>>> focusQueue_;

 public:
  WindowSystem gui;

 private:
  std::atomic<bool> stop_{false};
  std::thread input_;
};

}  // namespace quorvel::tui::testing
