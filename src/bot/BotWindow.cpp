/*
 * Holds a bot's window state and passes changes on to one attached view. A setter stores the new
 * value under the mutex, releases it and then notifies; the view reads the values back through the
 * locking getters. With two changes close together, a view may thus already see the later value on
 * the first call.
 */
#include "bot/BotWindow.h"

namespace quorvel {
namespace {

// A missing key reads as "0", so an empty usage object still gives a full line with "$0" as its
// cost.
std::string plain(const json::Object& usage, const char* key) {
  const json::Value* v = usage.find(key);
  if (!v) return "0";
  return v->isNumber() ? v->asNumber().toPlainString() : v->textOr();
}

}  // namespace

BotWindow::BotWindow(std::string id)
    : borderTitle_(std::move(id)), state_(labelFor(State::Launching)) {}

const std::vector<std::string>& BotWindow::buttons() {
  static const std::vector<std::string> names = {"Server", "Channels",  "Edit Bot",
                                                 "Notes",  "Reconnect", "Shutdown Bot"};
  return names;
}

// The focus goes by position, so reordering the list above changes which button has it.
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
  // Must stay outside the block: notify() locks the same non-recursive mutex through view() and
  // would deadlock.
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

std::shared_ptr<BotWindow::View> BotWindow::attachView(std::shared_ptr<View> view) {
  {
    std::lock_guard lock(mutex_);
    // The first view wins; a later one is dropped and the caller gets the one already attached. A
    // null argument changes nothing and may return null.
    if (view_ || !view) return view_;
    view_ = std::move(view);
  }
  // Lets the new view draw the current state at once instead of waiting for the next change.
  notify();
  return this->view();
}

std::shared_ptr<BotWindow::View> BotWindow::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

void BotWindow::notify() {
  auto v = view();
  if (!v) return;
  try {
    v->windowChanged(*this);
  } catch (...) {
    // A view that failed to draw a change leaves the bot's own state as it is.
  }
}

std::string BotWindow::usageLine(const json::Object& usage) {
  std::string line = "AI Tokens: " + plain(usage, "tokensSpent") + " | Est. USD: $" +
                     plain(usage, "costEstimate") +
                     " | Unpriced: " + plain(usage, "unpricedTokensSpent") +
                     " | Untracked: " + plain(usage, "untrackedRequests");
  // Only the key's presence counts; its value is not shown.
  if (usage.contains("trackingError")) line += " | USAGE SAVE ERROR";
  return line;
}

}  // namespace quorvel
