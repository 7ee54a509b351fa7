#pragma once
// The one way the program writes to standard error. While a terminal interface is drawn
// nothing may reach standard error: text then goes to the diversion the application sets
// (for example its exception log), or, without one, is held and written once the terminal
// has been restored. Any thread (not from inside a signal handler).

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::tui {

class StandardError {
 public:
  using Diversion = std::function<void(const std::string& text)>;
  /// Where text goes while the interface is drawn; an empty function holds it instead.
  static void setDiversion(Diversion diversion);
  /// Writes now, or diverts while the interface is drawn.
  static void write(std::string_view text);
  /// Text that must reach standard error: written now, or held until the terminal is restored.
  static void writeAfterRestore(std::string_view text);
  /// Whether an interface is being drawn on the terminal.
  static bool interfaceDrawn();

  /// Called by the terminal back end when it takes over and when it has put the terminal back
  /// (which writes the held text).
  static void interfaceStarted();
  static void interfaceEnded();
};

}  // namespace quorvel::tui
