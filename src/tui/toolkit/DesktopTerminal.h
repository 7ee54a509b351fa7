#pragma once
// The screen back end in a desktop window (SDL2 with a monospace font) that emulates a text
// terminal: it shows the cell buffer, and turns keys (with Ctrl, Alt and Shift), typed text
// and the mouse wheel into key strokes. Its own event thread owns the window: it sets the
// window up while the constructor waits, then paints the frames it is given and collects the
// input. Owned by the window system; any thread. One per process at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/Terminal.h"

namespace quorvel::tui {

class DesktopTerminal final : public Terminal {
 public:
  struct Options {
    Size size{80, 24};  // initial size in cells
    std::string title;
    /// PNG bytes; without them, or when they cannot be read, the window has no icon.
    std::string iconPng;
    /// The window's top left corner on the desktop, in pixels.
    Point position{40, 40};
    /// Runs on the event thread when the window is closed; none: closing does nothing.
    std::function<void()> onClose;
  };

  /// Pixels in rows from the top, 0xRRGGBB each.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
      return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
  };

  /// Opens and shows the window; throws IoError when there is no display or it cannot be made.
  explicit DesktopTerminal(Options options);
  ~DesktopTerminal() override;

  Size size() override;
  void draw(const CellBuffer& frame) override;
  void setCursor(std::optional<Point> position) override;
  std::optional<Key> readKey() override;
  /// Closes the window; nothing is drawn afterwards.
  void restore() override;

  /// The frame as the window paints it, painted in memory without a display (what a
  /// screenshot of the window shows).
  static Picture paint(const CellBuffer& frame, std::optional<Point> cursor = {});

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::tui
