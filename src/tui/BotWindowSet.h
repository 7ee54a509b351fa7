#pragma once
// The status windows of the bots, one per bot object, kept while the bot exists so that a
// window closed and opened again is the same window with its focus. Owned by the terminal
// context; any thread.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

class BotStatusWindow;
class Quorvel;

class BotWindowSet {
 public:
  /// The window kept for this bot, or none. Windows of bots that are gone are dropped.
  std::shared_ptr<BotStatusWindow> find(const std::shared_ptr<Quorvel>& bot);
  /// Keeps the window for the bot unless one is kept already; returns the kept one.
  std::shared_ptr<BotStatusWindow> keep(const std::shared_ptr<Quorvel>& bot,
                                        std::shared_ptr<BotStatusWindow> window);

 private:
  void dropGoneLocked();

  std::mutex mutex_;  // guards windows_
  std::vector<std::pair<std::weak_ptr<Quorvel>, std::shared_ptr<BotStatusWindow>>> windows_;
};

}  // namespace quorvel
