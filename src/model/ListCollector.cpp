/*
 * Turns channel-list replies into rows and lets another thread wait for the end-of-list reply.
 * Both kinds of reply change state under one mutex, so a waiter whose await() timed out can still
 * call rows() and get what has arrived so far.
 */
#include "model/ListCollector.h"

#include <charconv>

#include "irc/Numerics.h"
#include "model/IrcTools.h"
#include "util/Text.h"

namespace quorvel {
namespace {

std::int32_t userCount(const std::string& text) {
  std::string t = Text::trim(text);
  std::string_view digits(t);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // std::from_chars accepts a minus sign itself, so "+-5" would read as -5 once the plus is
    // gone.
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  if (digits.empty()) return 0;
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

}  // namespace

void ListCollector::onNumeric(const irc::NumericEvent& event) {
  if (event.number == irc::numeric::RPL_LIST) {
    const auto& p = event.parameters;
    if (p.size() < 3) return;
    std::lock_guard lock(mutex_);
    // Past the cap further rows are dropped, but the end reply still sets done_ and releases the
    // waiter.
    if (rows_.size() >= kMaxRows) return;
    rows_.emplace_back(IrcTools::channelEntry(p[1], userCount(p[2]), p.size() >= 4 ? p[3] : ""));
  } else if (event.number == irc::numeric::RPL_LISTEND) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    doneChanged_.notify_all();
  }
}

bool ListCollector::await(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return doneChanged_.wait_for(lock, timeout, [this] { return done_; });
}

json::Array ListCollector::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace quorvel
