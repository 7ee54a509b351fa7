/*
 * Hands out a weakly held bot after checking that the application still has that very object
 * registered.
 */
#include "tui/LiveBot.h"

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "util/Errors.h"

namespace quorvel {

LiveBot::LiveBot(ControlHost& app, const std::shared_ptr<Quorvel>& bot)
    : app_(app), bot_(bot), id_(bot ? bot->id() : std::string()) {}

std::shared_ptr<Quorvel> LiveBot::get() const {
  auto bot = bot_.lock();
  // Comparing objects, not just identifiers, also rejects an old bot whose identifier has since
  // gone to a new one.
  if (!bot || app_.getBotbyIdentifier(id_) != bot) return nullptr;
  return bot;
}

std::shared_ptr<Quorvel> LiveBot::require() const {
  auto bot = get();
  if (!bot) throw IllegalState("the bot is no longer running");
  return bot;
}

void LiveBot::log(const std::exception_ptr& failure) const noexcept {
  if (auto bot = bot_.lock()) {
    bot->log(failure);
  } else {
    app_.logFailure(failure);
  }
}

}  // namespace quorvel
