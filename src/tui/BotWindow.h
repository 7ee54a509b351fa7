#pragma once
// The parts of a bot's status window, kept as data for the window to draw: the state label
// with its colours, the five information labels, the buttons and the focus. Filled from the
// bot's summary by refresh(), which the status window calls from the terminal's loop; the
// state label changes only when the bot's connection reports a new state, so a label set
// directly stays until then. Owned by the bot's status window; any thread (it locks itself).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bot/Quorvel.h"
#include "json/Value.h"

namespace quorvel {

class BotWindow {
 public:
  enum class Colour { Default, Black, BrightRed, BrightGreen, BrightYellow };
  using State = Quorvel::Link;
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

  /// The drawn form of the window. Told after each change, on the thread that made it and
  /// without the window's lock held; it reads the new values through stateLabel() and info().
  class View {
   public:
    virtual ~View() = default;
    virtual void windowChanged(const BotWindow& window) = 0;
  };

  /// The parts of the bot `id`'s window; `view`, when given, must outlive them.
  explicit BotWindow(std::string id, View* view = nullptr);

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
  /// Takes a new connection state into the label, and while the bot runs the time, channel
  /// count (the last known one while the bot has no client), counters and usage.
  void refresh(const Quorvel::Summary& bot);

  /// "AI Tokens: N | Est. USD: $X | Unpriced: N | Untracked: N" and " | USAGE SAVE ERROR"
  /// when the usage holds "trackingError"; the cost in plain digits.
  static std::string usageLine(const json::Object& usage);
  /// The label of a state, 11 or 14 characters with its blanks.
  static Label labelFor(State state);

 private:
  void notify();

  const std::string title_;
  const std::string borderTitle_;
  View* const view_;
  mutable std::mutex mutex_;  // guards the members below
  Label state_;
  Info info_;
  State shownLink_ = State::Launching;  // the bot's state the label last took
  std::size_t channelCount_ = 0;
};

}  // namespace quorvel
