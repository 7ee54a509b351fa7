#pragma once
// What the operator surfaces (the web server and the terminal interface) may do with the
// application: the bot registry, the listener set, the master settings with their staged
// updates, the process-wide model client and usage tracker, and the process log. The
// application object implements it; surfaces hold a reference that the application keeps
// valid until they are destroyed. Any thread; registry operations and settings updates are
// serialised inside.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class ChatGPT;
class MasterSettings;
class OpenAIPriceUpdater;
class Quorvel;
class QuorvelListener;
class UsageTracker;

class ControlHost {
 public:
  virtual ~ControlHost() = default;

  // ---- Bot registry.
  /// Validates the identifier, stores and saves a new bot's settings, starts and registers
  /// the bot, lists it and tells the listeners. Invalid-argument errors for the user.
  virtual std::shared_ptr<Quorvel> launchBot(const std::string& id,
                                             std::shared_ptr<json::SharedObject> settings) = 0;
  /// Builds clean settings from an imported configuration (disabled) and launches them.
  virtual std::shared_ptr<Quorvel> importBot(const std::string& id, const json::Object& config) = 0;
  /// Stops the bot, takes it out of the registry and the settings, saves, tells listeners.
  virtual void removeBot(const std::shared_ptr<Quorvel>& bot) = 0;
  /// The running bot registered under exactly this identifier, or none.
  virtual std::shared_ptr<Quorvel> getBotbyIdentifier(std::string_view id) const = 0;
  /// A snapshot of the running bots.
  virtual std::vector<std::shared_ptr<Quorvel>> getBots() const = 0;
  virtual void addQuorvelListener(std::shared_ptr<QuorvelListener> listener) = 0;
  virtual void removeQuorvelListener(const std::shared_ptr<QuorvelListener>& listener) = 0;

  // ---- Master settings.
  /// The live master settings (read them; change them only through the updates below).
  virtual const MasterSettings& master() const = 0;
  /// Puts every running bot's settings under "bots" and writes the configuration.
  virtual void saveSettings() = 0;
  virtual void updateOpenAiKey(const std::optional<std::string>& key) = 0;
  /// Validates, saves, then replaces the web server with one in the new state.
  virtual void updateApiSettings(bool enabled, std::int64_t port,
                                 const std::optional<std::string>& password) = 0;
  virtual void updateApiUrls(const json::Object& urls) = 0;
  virtual bool isApiServerRunning() const = 0;
  /// "http://127.0.0.1:<apiPort>/".
  virtual std::string webInterfaceUri() const = 0;

  // ---- Process-wide services.
  virtual ChatGPT& model() = 0;
  virtual UsageTracker& usage() = 0;
  /// Reads the provider's published prices for a price preview.
  virtual const OpenAIPriceUpdater& priceUpdater() const = 0;
  /// The process logs folder.
  virtual std::filesystem::path logsFolder() const = 0;
  /// Appends the failure with its stack trace to the process-wide "exceptions.log".
  virtual void logFailure(const std::exception_ptr& failure) noexcept = 0;
  /// Saves the settings, stops every bot and ends the process with status 0.
  virtual void shutdown() = 0;
};

}  // namespace quorvel
