#pragma once
// The parts of a bot's status window, kept as data for the terminal interface to draw: the
// state label with its colours, the five information labels, the buttons and the focus.
// The terminal interface attaches its drawn form as a View, which hears of every change.
// Owned by its bot; any thread (the labels lock themselves).

#include <memory>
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

  /// The drawn form of the window. Told after each change, on the thread that made it
  /// (the refresh thread, an IRC event thread) and without the window's lock held; it reads
  /// the new values through stateLabel() and info().
  class View {
   public:
    virtual ~View() = default;
    virtual void windowChanged(const BotWindow& window) = 0;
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

  /// Attaches the view when none is attached yet; returns the attached one. The window keeps
  /// it for the bot's life, so a view must hold its bot weakly.
  std::shared_ptr<View> attachView(std::shared_ptr<View> view);
  std::shared_ptr<View> view() const;

 private:
  void notify();

  const std::string title_;
  const std::string borderTitle_;
  mutable std::mutex mutex_;  // guards state_, info_ and view_
  Label state_;
  Info info_;
  std::shared_ptr<View> view_;
};

}  // namespace quorvel
