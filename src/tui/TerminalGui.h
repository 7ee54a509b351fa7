#pragma once
// The terminal user interface: screen, window manager and windows on the process's console
// or in a desktop window. No terminal toolkit is built in yet, so create() reports that
// there is no terminal. Owned by the application object; used on the user-interface thread.

#include <memory>
#include <string>

namespace quorvel {

class TerminalGui {
 public:
  /// The terminal interface, or none when no terminal can be built.
  static std::unique_ptr<TerminalGui> create(bool desktopWindow);
  virtual ~TerminalGui() = default;
  /// One pass of the user-interface loop: title, redraw and keys.
  virtual void pass(const std::string& title) = 0;
};

}  // namespace quorvel
