#pragma once
// A bot as a terminal window or dialog holds it: weakly, and reached only while the
// application still runs it under its identifier, so an open window neither keeps a removed
// bot alive nor acts on it. A stopped bot is still registered and is reached. Any thread.

#include <memory>
#include <string>

namespace quorvel {

class ControlHost;
class Quorvel;

class LiveBot {
 public:
  LiveBot(ControlHost& app, const std::shared_ptr<Quorvel>& bot);

  const std::string& id() const noexcept { return id_; }
  /// The bot while it is registered; none once removed.
  std::shared_ptr<Quorvel> get() const;
  /// The bot while it is registered; IllegalState "the bot is no longer running" once removed.
  std::shared_ptr<Quorvel> require() const;
  /// Appends the failure to the bot's "exceptions.log" while the bot object exists (removed
  /// or not), else to the process-wide one. Never fails.
  void log(const std::exception_ptr& failure) const noexcept;

 private:
  ControlHost& app_;
  std::weak_ptr<Quorvel> bot_;
  std::string id_;
};

}  // namespace quorvel
