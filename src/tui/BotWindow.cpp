/*
 * Turns a bot's summary into the texts and colours of its status window. A refresh takes the
 * connection state first and then, for a running bot, builds the information labels and stores
 * them through setInfo(). One mutex guards the values, and the view is told only after it is
 * released: the view reads them back through getters that take the same lock and would otherwise
 * deadlock.
 */
#include "tui/BotWindow.h"

#include "util/Clock.h"

namespace quorvel {
namespace {

// A missing key counts as "0", so a usage line can be built from partly filled usage; a value that
// is not a number is shown as its text.
std::string plain(const json::Object& usage, const char* key) {
  const json::Value* v = usage.find(key);
  if (!v) return "0";
  return v->isNumber() ? v->asNumber().toPlainString() : v->textOr();
}

}  // namespace

BotWindow::BotWindow(std::string id, View* view)
    : borderTitle_(std::move(id)), view_(view), state_(labelFor(State::Launching)) {}

const std::vector<std::string>& BotWindow::buttons() {
  static const std::vector<std::string> names = {"Server", "Channels",  "Edit Bot",
                                                 "Notes",  "Reconnect", "Shutdown Bot"};
  return names;
}

const std::string& BotWindow::focusedButton() { return buttons()[1]; }

BotWindow::Label BotWindow::labelFor(State state) {
  switch (state) {
    case State::Connected:
      return {"  CONNECTED   ", Colour::BrightGreen, Colour::Black};
    case State::Disconnected:
      return {" DISCONNECTED ", Colour::BrightRed, Colour::Black};
    case State::Error:
      return {"  * ERROR *   ", Colour::BrightYellow, Colour::Black};
    case State::Launching:
      break;
  }
  return {" LAUNCHING ", Colour::BrightRed, Colour::Black};
}

BotWindow::Label BotWindow::stateLabel() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void BotWindow::setState(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = labelFor(state);
  }
  notify();
}

BotWindow::Info BotWindow::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void BotWindow::setInfo(Info info) {
  {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
  }
  notify();
}

void BotWindow::refresh(const Quorvel::Summary& bot) {
  bool linkChanged = false;
  {
    std::lock_guard lock(mutex_);
    if (bot.link != shownLink_) {
      shownLink_ = bot.link;
      state_ = labelFor(bot.link);
      linkChanged = true;
    }
  }
  // A bot that is not running keeps its last information labels, and the view hears only of a
  // changed link. For a running bot the setInfo() at the end tells the view once about both.
  if (!bot.running) {
    if (linkChanged) notify();
    return;
  }
  Info info;
  {
    std::lock_guard lock(mutex_);
    // After a summary with 3 channels, one without a count still gives "Joined Channels: 3".
    if (bot.channels) channelCount_ = *bot.channels;
    info.channels = "Joined Channels: " + std::to_string(channelCount_);
  }
  info.time = Clock::logTimestamp();
  info.messages = "Messages Handled: " + std::to_string(bot.messagesHandled) + " / " +
                  std::to_string(bot.messagesSeen);
  info.errors = "Errors: " + std::to_string(bot.errorCount);
  // The information is replaced as a whole, so a summary without usage blanks the usage line.
  if (bot.usage) info.usage = usageLine(*bot.usage);
  setInfo(std::move(info));
}

void BotWindow::notify() {
  if (!view_) return;
  try {
    view_->windowChanged(*this);
  } catch (...) {
    // A view that failed to draw a change leaves the bot's own state as it is.
  }
}

std::string BotWindow::usageLine(const json::Object& usage) {
  std::string line = "AI Tokens: " + plain(usage, "tokensSpent") + " | Est. USD: $" +
                     plain(usage, "costEstimate") +
                     " | Unpriced: " + plain(usage, "unpricedTokensSpent") +
                     " | Untracked: " + plain(usage, "untrackedRequests");
  if (usage.contains("trackingError")) line += " | USAGE SAVE ERROR";
  return line;
}

}  // namespace quorvel
