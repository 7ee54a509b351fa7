#pragma once
// The live full-screen view of one channel of one bot: the topic bar, the scrollback, the
// roster column, the status bar and the buttons "Set Operator", "Leave Channel" and "Back".
// While its window is shown, the terminal's loop (refreshShown, on the input thread) fetches
// the bot's channel view at every refresh interval and hands it to the components; a view
// not shown costs nothing. open() builds one view per call and returns once the window is
// closed. The view holds its bot weakly: a bot that goes away leaves the view open with the
// failure in its status bar.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"
#include "tui/toolkit/Style.h"

namespace quorvel {

class ChannelBar;
class ChannelRoster;
class ChannelScrollback;
class Quorvel;
struct TerminalContext;

namespace tui {
class Window;
class WindowSystem;
}  // namespace tui

class TerminalChannelView : public std::enable_shared_from_this<TerminalChannelView> {
 public:
  struct Tuning {
    /// The pause between the end of one refresh and the start of the next.
    std::chrono::milliseconds refreshInterval{2000};
  };

  static constexpr tui::Color accent = tui::Color::Red;
  /// The colours of the senders' nicknames, chosen by nickColor.
  static constexpr tui::Color nickPalette[10] = {
      tui::Color::BrightCyan,   tui::Color::BrightGreen, tui::Color::BrightMagenta,
      tui::Color::BrightYellow, tui::Color::BrightRed,   tui::Color::BrightBlue,
      tui::Color::Cyan,         tui::Color::Green,       tui::Color::Magenta,
      tui::Color::Yellow};

  /// Shows the view on the context's window system and waits until it is closed (on a worker
  /// thread; on the input thread it handles the keys meanwhile).
  static void open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot,
                   const std::string& channel);
  static void open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot,
                   const std::string& channel, Tuning tuning);

  /// The view with its window built, not shown yet.
  static std::shared_ptr<TerminalChannelView> create(TerminalContext& context,
                                                     const std::shared_ptr<Quorvel>& bot,
                                                     const std::string& channel);
  static std::shared_ptr<TerminalChannelView> create(TerminalContext& context,
                                                     const std::shared_ptr<Quorvel>& bot,
                                                     const std::string& channel, Tuning tuning);
  /// Refreshes every channel view the window system shows whose refresh is due. A pass of
  /// the terminal's loop; input thread.
  static void refreshShown(tui::WindowSystem& gui);

  /// A view of the channel for the bot, not built yet. `nickname`: the bot's at this moment.
  TerminalChannelView(TerminalContext& context, const std::shared_ptr<Quorvel>& bot,
                      std::string channel, std::string nickname, Tuning tuning);
  TerminalChannelView(const TerminalChannelView&) = delete;
  TerminalChannelView& operator=(const TerminalChannelView&) = delete;

  /// Applies one channel view object of the bot to the components, step by step: a failure
  /// leaves what the earlier steps applied.
  void update(const json::Object& view);
  /// One refresh: fetch and update while the window is shown; a failure goes to the status
  /// bar, and to the bot's exception log at the first of a run of failures. False when the
  /// window was not shown.
  bool refresh();
  /// refresh() when the window is shown and, since it was shown, it has not refreshed yet or
  /// the refresh interval has passed since the end of the last refresh; true when it did.
  bool refreshIfDue(std::chrono::steady_clock::time_point now);

  /// Tabs become blanks; the other control characters, with the parameters of IRC colour
  /// codes, are removed. Line feeds stay.
  static std::string clean(std::string_view text);
  /// The palette colour of a nickname, the same for every spelling in letter case.
  static tui::Color nickColor(std::string_view nickname);
  /// "HH:mm" in the process's time zone.
  static std::string formatTime(std::int64_t epochMillis);

  const std::shared_ptr<tui::Window>& window() const { return window_; }
  ChannelBar& topicBar() const { return *topic_; }
  ChannelBar& statusBar() const { return *status_; }
  ChannelScrollback& scrollback() const { return *scrollback_; }
  ChannelRoster& roster() const { return *roster_; }
  const std::string& channel() const { return channel_; }

 private:
  void build();
  void setOperator();
  void leave();
  /// Runs a button's action off the input thread; a failure is logged and shown.
  void act(const std::string& title, const std::string& prefix, void (TerminalChannelView::*)());

  tui::WindowSystem& gui_;
  TerminalContext& context_;
  const std::weak_ptr<Quorvel> bot_;
  const std::string channel_;
  const std::string nickname_;
  std::shared_ptr<ChannelBar> topic_;
  std::shared_ptr<ChannelScrollback> scrollback_;
  std::shared_ptr<ChannelRoster> roster_;
  std::shared_ptr<ChannelBar> status_;
  std::shared_ptr<tui::Window> window_;  // a ChannelViewWindow
  const Tuning tuning_;

  std::mutex refreshMutex_;  // guards lastRefresh_
  // The end of the last refresh while shown; none until the window has been refreshed since
  // it was shown.
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
};

}  // namespace quorvel
