/*
 * Turns a bot's JSON channel view into the text of the topic bar, scrollback, roster and status
 * bar, and runs the window's buttons. create() must finish build() before the window is added,
 * since build() links the window to the view. From then on refreshShown() reaches the view through
 * that window, and the data goes through refreshIfDue() and refresh() to update(). "Set Operator"
 * and "Leave Channel" go through act() to a worker thread, where they may wait for dialogs.
 * refreshMutex_ is held around the timing decision and the time stamp, not during the fetch.
 */
#include "tui/TerminalChannelView.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "tui/ChannelBar.h"
#include "tui/ChannelRoster.h"
#include "tui/ChannelScrollback.h"
#include "tui/ChannelViewWindow.h"
#include "tui/TerminalContext.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Clock.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

using namespace tui;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// Skips up to `most` characters of the class from i; returns where it stopped.
template <typename Pred>
std::size_t skip(std::string_view s, std::size_t i, std::size_t most, Pred pred) {
  std::size_t n = 0;
  while (i < s.size() && n < most && pred(s[i])) ++i, ++n;
  return i;
}

/// After an IRC colour code: the foreground and the optional ",background".
template <typename Pred>
std::size_t skipColour(std::string_view s, std::size_t i, std::size_t digits, Pred pred) {
  std::size_t after = skip(s, i, digits, pred);
  // Without a foreground digit there are no parameters, so a comma right after the code is
  // ordinary text.
  if (after == i) return i;
  // The comma belongs to the code only if a digit follows. With two digits allowed, "4,12hi" is
  // skipped up to "hi", while for "4, hi" the skip ends at the comma, which stays in the text.
  if (after + 1 < s.size() && s[after] == ',' && pred(s[after + 1]))
    after = skip(s, after + 1, digits, pred);
  return after;
}

Theme viewTheme() {
  const Style plain{Color::White, Color::Black};
  const Style selected{Color::Black, Color::Red, true};
  Theme t;
  t.background = plain;
  t.window = plain;
  t.frame = plain;
  t.title = plain.withBold();
  t.button = plain.withBold();
  t.buttonFocused = selected;
  t.input = plain;
  t.inputFocused = selected;
  t.selected = plain.withBold();
  t.selectedFocused = selected;
  t.disabled = plain.withForeground(Color::BrightBlack);
  return t;
}

}  // namespace

std::string TerminalChannelView::clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      out += ' ';
    } else if (c == '\x03') {
      // skipColour() returns the first index to keep and the loop's ++i follows, hence the minus
      // one. With no digits i stays put and just the code byte is dropped.
      i = skipColour(text, i + 1, 2, isDigit) - 1;
    } else if (c == '\x04') {
      i = skipColour(text, i + 1, 6, isHexDigit) - 1;
    } else if (c == '\n' || (static_cast<unsigned char>(c) >= 32 && c != 127)) {
      // The unsigned cast in the test lets UTF-8 bytes from 0x80 up through; as signed chars they
      // would be negative and be dropped as control characters.
      out += c;
    }
  }
  return out;
}

Color TerminalChannelView::nickColor(std::string_view nickname) {
  // The hash is h * 31 + unit over UTF-16 units, as in Java's String.hashCode. For "ab": 97 * 31 +
  // 98 = 3105, so index 5, BrightBlue.
  std::int32_t h = 0;
  for (char32_t c : Text::decode(Text::toLower(nickname))) {
    auto step = [&h](std::uint32_t unit) {
      // Computed unsigned so that long names wrap around modulo 2^32; signed overflow would be
      // undefined.
      h = static_cast<std::int32_t>(31u * static_cast<std::uint32_t>(h) + unit);
    };
    if (c >= 0x10000) {
      // Code points beyond 16 bits count as their two surrogates: U+1F600 gives v = 0xF600 and the
      // units 0xD83D and 0xDE00.
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      step(0xD800 + (v >> 10));
      step(0xDC00 + (v & 0x3FF));
    } else {
      step(static_cast<std::uint32_t>(c));
    }
  }
  // The remainder of a negative hash is negative, and adding 10 brings it into the palette: -7
  // becomes 3.
  const int index = ((h % 10) + 10) % 10;
  return nickPalette[index];
}

std::string TerminalChannelView::formatTime(std::int64_t epochMillis) {
  std::int64_t seconds = epochMillis / 1000;
  // Division truncates towards zero, so times before 1970 need rounding down: -1 ms is second -1,
  // in the minute before the epoch, not second 0.
  if (epochMillis % 1000 < 0) --seconds;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", local.tm_hour, local.tm_min);
  return out;
}

void TerminalChannelView::open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot,
                               const std::string& channel) {
  open(context, bot, channel, Tuning{});
}

void TerminalChannelView::open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot,
                               const std::string& channel, Tuning tuning) {
  if (!bot) return;
  auto view = create(context, bot, channel, tuning);
  // build() hands out weak references to the view, so this local pointer keeps it alive while the
  // call waits.
  context.gui.addWindowAndWait(view->window_);
}

std::shared_ptr<TerminalChannelView> TerminalChannelView::create(
    TerminalContext& context, const std::shared_ptr<Quorvel>& bot, const std::string& channel) {
  return create(context, bot, channel, Tuning{});
}

std::shared_ptr<TerminalChannelView> TerminalChannelView::create(
    TerminalContext& context, const std::shared_ptr<Quorvel>& bot, const std::string& channel,
    Tuning tuning) {
  // The nickname is read once and kept for the view's life. A null bot is accepted here: the
  // nickname is empty and refresh() reports the bot as removed.
  auto view = std::make_shared<TerminalChannelView>(context, bot, channel,
                                                    bot ? bot->nickname() : std::string(), tuning);
  // Not done in the constructor, because weak_from_this() is empty until make_shared has returned.
  view->build();
  return view;
}

void TerminalChannelView::refreshShown(tui::WindowSystem& gui) {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& window : gui.windows())
    if (auto shown = std::dynamic_pointer_cast<ChannelViewWindow>(window))
      if (auto view = shown->view()) view->refreshIfDue(now);
}

// Members are initialised in the header's declaration order, so channel_ and nickname_ are ready
// before window_ and scrollback_ read them. Keep that order; the parameters themselves are moved
// from.
TerminalChannelView::TerminalChannelView(TerminalContext& context,
                                         const std::shared_ptr<Quorvel>& bot, std::string channel,
                                         std::string nickname, Tuning tuning)
    : gui_(context.gui),
      context_(context),
      bot_(bot),
      channel_(std::move(channel)),
      nickname_(std::move(nickname)),
      topic_(std::make_shared<ChannelBar>()),
      scrollback_(std::make_shared<ChannelScrollback>(nickname_)),
      roster_(std::make_shared<ChannelRoster>()),
      status_(std::make_shared<ChannelBar>("Loading...")),
      window_(std::make_shared<ChannelViewWindow>(channel_)),
      tuning_(tuning) {}

void TerminalChannelView::build() {
  // The cast holds because the constructor makes window_ a ChannelViewWindow and nothing reassigns
  // it.
  static_cast<ChannelViewWindow&>(*window_).setView(weak_from_this());
  window_->setPlacement(Placement::FullScreen);
  window_->setDecorated(false);
  window_->setTheme(viewTheme());

  auto centre = Panel::border();
  centre->add(scrollback_, {.region = Region::Center});
  centre->add(roster_, {.region = Region::Right});

  // The view owns the window and the window its buttons; a strong capture here would close a cycle
  // and neither would be freed.
  std::weak_ptr<TerminalChannelView> weak = weak_from_this();
  auto buttons = Panel::horizontal(1);
  buttons->add(std::make_shared<Button>("Set Operator", [weak] {
    if (auto view = weak.lock())
      view->act("Set Operator", "Unable to set operator: ", &TerminalChannelView::setOperator);
  }));
  buttons->add(std::make_shared<Button>("Leave Channel", [weak] {
    if (auto view = weak.lock())
      view->act("Leave Channel", "Unable to leave: ", &TerminalChannelView::leave);
  }));
  buttons->add(std::make_shared<Button>("Back", [weak] {
    if (auto view = weak.lock()) view->window_->close();
  }));
  auto bottom = Panel::vertical();
  bottom->add(status_, {.fill = true});
  bottom->add(buttons);

  auto outer = Panel::border();
  outer->add(topic_, {.region = Region::Top});
  outer->add(centre, {.region = Region::Center});
  outer->add(bottom, {.region = Region::Bottom});
  window_->setContent(outer);
  window_->setFocus(scrollback_);

  // Weak for the same reason: the window holds this listener and would otherwise keep itself
  // alive.
  std::weak_ptr<Window> window = window_;
  window_->addKeyListener([window](const Key& key) {
    if (!key.is(KeyKind::Escape)) return false;
    if (auto w = window.lock()) w->close();
    return true;
  });
}

void TerminalChannelView::update(const json::Object& view) {
  std::string topic = clean(view.at("topic").asString());
  // clean() leaves line feeds in, but the topic bar gets a single line.
  std::replace(topic.begin(), topic.end(), '\n', ' ');
  topic_->setText(std::move(topic));

  // Collected in full before setEntries(), so a malformed message leaves the previous scrollback
  // in place.
  std::vector<ChannelScrollback::Entry> entries;
  for (const json::Value& element : view.at("messages").asArray()) {
    const json::Object& message = element.asObject();
    entries.push_back({formatTime(message.at("timestamp").asNumber().integerPart()),
                       clean(message.at("sender").asString()),
                       clean(message.at("body").asString())});
  }
  scrollback_->setEntries(entries);

  ChannelRoster::Nicks nicks;
  for (const json::Value& element : view.at("roster").asArray()) {
    const json::Object& member = element.asObject();
    nicks.emplace_back(member.at("prefix").asString(), member.at("nickname").asString());
  }
  // Counted before the move below, which leaves nicks in an unspecified state.
  const std::size_t count = nicks.size();
  roster_->setNicks(std::move(nicks));

  // Builds a line such as "[14:05] [bob] [#tea] [12 nicks]", with notes appended as they apply.
  std::string status = "[" + formatTime(Clock::wallMillis()) + "]";
  if (!nickname_.empty()) status += " [" + nickname_ + "]";
  const json::Value* name = view.find("name");
  status += " [" + (name ? name->asString() : channel_) + "] [" + std::to_string(count) + " nicks]";
  if (!view.at("rosterComplete").asBool()) status += " [roster loading]";
  if (const json::Value* truncated = view.find("historyTruncated");
      truncated && truncated->asBool())
    status += " [earlier history omitted]";
  // Asked after setEntries(), so the offset belongs to the entries just applied.
  if (scrollback_->getScrollOffset() >= 1) status += " [-- more --]";

  // A history error replaces the whole status line, although the topic, messages and roster above
  // have been applied.
  if (const json::Value* error = view.find("historyError"))
    status_->setText(error->asString());
  else
    status_->setText(std::move(status));
}

bool TerminalChannelView::refresh() {
  if (!window_->isShown()) return false;
  std::shared_ptr<Quorvel> bot = bot_.lock();
  try {
    // Thrown inside the try, so a removed bot is reported the same way as a failed fetch.
    if (!bot) throw IllegalState("The bot was removed.");
    update(bot->views().getChannelView(channel_));
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The status text doubles as the memory of a run of failures: once it begins with "Unable",
    // further failures aren't logged. It must be tested before the new text is set below, or not
    // even the first failure would be logged.
    if (!Text::startsWith(status_->text(), "Unable")) {
      if (bot)
        bot->log(std::nullopt, failure);
      else
        context_.app.logFailure(failure);
    }
    status_->setText("Unable to refresh: " + ErrorText::message(failure));
  }
  // True after a failure too, so refreshIfDue() waits a full interval before trying again.
  return true;
}

bool TerminalChannelView::refreshIfDue(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(refreshMutex_);
    if (!window_->isShown()) {
      lastRefresh_.reset();  // shown again, it refreshes at once
      return false;
    }
    // With 2000 ms and a refresh that ended at 10.0 s, a pass at 11.9 s does nothing and one at
    // 12.0 s refreshes.
    if (lastRefresh_ && now - *lastRefresh_ < tuning_.refreshInterval) return false;
  }
  const bool shown = refresh();
  std::lock_guard lock(refreshMutex_);
  // Reads the clock again instead of using now: after a fetch longer than the interval, the next
  // refresh would otherwise be due at once.
  if (shown) lastRefresh_ = std::chrono::steady_clock::now();
  return shown;
}

void TerminalChannelView::act(const std::string& title, const std::string& prefix,
                              void (TerminalChannelView::*action)()) {
  std::weak_ptr<TerminalChannelView> weak = weak_from_this();
  // Captured apart from the view, since the failure handler below may run when the view is gone.
  ControlHost* app = &context_.app;
  context_.workers.start(
      "Terminal channel action",
      [weak, title, prefix, action] {
        // Locked for the whole action, so the view outlives any dialog the action waits for.
        auto view = weak.lock();
        if (!view) return;
        try {
          ((*view).*action)();
        } catch (...) {
          const std::exception_ptr failure = std::current_exception();
          if (auto bot = view->bot_.lock())
            bot->log(std::nullopt, failure);
          else
            view->context_.app.logFailure(failure);
          MessageDialog::show(view->gui_, title, prefix + ErrorText::message(failure));
        }
      },
      [app](std::exception_ptr failure) { app->logFailure(failure); });
}

void TerminalChannelView::setOperator() {
  auto bot = bot_.lock();
  // act() catches this and shows it behind the prefix: "Unable to set operator: The bot was
  // removed."
  if (!bot) throw IllegalState("The bot was removed.");
  if (!bot->botIsOp(channel_)) {
    MessageDialog::show(gui_, "Set Operator",
                        bot->nickname() + " is not an operator in " + channel_ +
                            ", so it can't give operator status.");
    return;
  }
  std::optional<std::string> nickname =
      TextInputDialog::show(gui_, "Enter Nickname", "", "", {30, 1});
  // A cancelled dialog and an empty name both end the action without a message.
  if (!nickname || nickname->empty()) return;
  if (!bot->giveOp(channel_, *nickname))
    MessageDialog::show(gui_, "Set Operator", *nickname + " is not in " + channel_);
}

void TerminalChannelView::leave() {
  auto answer = MessageDialog::show(gui_, "Leave Channel", "Leave " + channel_ + "?",
                                    {DialogButton::Yes, DialogButton::No});
  if (answer != DialogButton::Yes) return;
  // Locked after the answer, so the waiting dialog doesn't keep the bot alive and a removal in the
  // meantime is noticed.
  auto bot = bot_.lock();
  if (!bot) throw IllegalState("The bot was removed.");
  bot->leaveChannel(channel_);
  // Reached only if leaveChannel() didn't throw; after a failure the window stays open.
  window_->close();
}

}  // namespace quorvel
