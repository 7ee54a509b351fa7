/*
 * Finds the status window of a bot by comparing bot objects, not names. Both find() and keep()
 * drop the entries of expired bots first, under the same lock.
 */
#include "tui/BotWindowSet.h"

#include <algorithm>

#include "tui/BotStatusWindow.h"

namespace quorvel {

void BotWindowSet::dropGoneLocked() {
  std::erase_if(windows_, [](const auto& entry) { return entry.first.expired(); });
}

std::shared_ptr<BotStatusWindow> BotWindowSet::find(const std::shared_ptr<Quorvel>& bot) {
  std::lock_guard lock(mutex_);
  dropGoneLocked();
  for (const auto& [kept, window] : windows_)
    if (kept.lock() == bot) return window;
  return nullptr;
}

std::shared_ptr<BotStatusWindow> BotWindowSet::keep(const std::shared_ptr<Quorvel>& bot,
                                                    std::shared_ptr<BotStatusWindow> window) {
  std::lock_guard lock(mutex_);
  dropGoneLocked();
  // Another thread may have kept a window since the caller's find(). The first one wins, so the
  // caller must use the returned window.
  for (const auto& [kept, shown] : windows_)
    if (kept.lock() == bot) return shown;
  windows_.emplace_back(bot, window);
  return window;
}

}  // namespace quorvel
