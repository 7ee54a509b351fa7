#pragma once
// The parts of a bot's status window, kept as data for the terminal interface to draw: the
// state label with its colours, the five information labels, the buttons and the focus.
// Owned by its bot; any thread (the labels lock themselves).

#include <mutex>
#include <string>
#include <vector>

#include "json/Value.h"

namespace quorvel {

class BotWindow {
 public:
  enum class Colour { Default, Black, BrightRed, BrightGreen, BrightYellow };
  enum class State { Launching, Connected, Disconnected, Error };
  struct Label {
    std::string text;
    Colour foreground = Colour::Default;
    Colour background = Colour::Default;
    bool operator==(const Label&) const = default;
  };
  struct Info {
    std::string time, channels, messages, errors, usage;
    bool operator==(const Info&) const = default;
  };

  explicit BotWindow(std::string id);

  const std::string& title() const noexcept { return title_; }
  bool centred() const noexcept { return true; }
  /// The title of the single-line border around the content: the bot identifier.
  const std::string& borderTitle() const noexcept { return borderTitle_; }
  static const std::vector<std::string>& buttons();
  static const std::string& focusedButton();

  Label stateLabel() const;
  void setState(State state);
  Info info() const;
  void setInfo(Info info);

  /// "AI Tokens: N | Est. USD: $X | Unpriced: N | Untracked: N" and " | USAGE SAVE ERROR"
  /// when the usage holds "trackingError"; the cost in plain digits.
  static std::string usageLine(const json::Object& usage);
  /// The label of a state, 11 or 14 characters with its blanks.
  static Label labelFor(State state);

 private:
  const std::string title_;
  const std::string borderTitle_;
  mutable std::mutex mutex_;  // guards state_ and info_
  Label state_;
  Info info_;
};

}  // namespace quorvel
