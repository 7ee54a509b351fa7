#pragma once
// The application object: process start-up and shutdown, the master settings with their
// staged updates, the bot registry and the listener set, the web server, the model client,
// the usage tracker, the logs folder and (when not headless) the terminal interface with
// its main-window parts. One per process, built by main; tests build their own with a
// Setup. Registry and settings updates are serialised on the object; look-ups and the
// static helpers may be called from any thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ConfigDirectory.h"
#include "core/ListenerSet.h"
#include "core/MasterSettings.h"
#include "bot/BotHost.h"
#include "bot/ControlHost.h"
#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class APIWebServer;
class ChatGPT;
class OpenAIPriceUpdater;
class Quorvel;
class TerminalShell;
class UsageTracker;

namespace tui {
class Terminal;
}  // namespace tui

class QuorvelMain final : public BotHost, public ControlHost {
 public:
  /// What start-up hands the application object.
  struct Setup {
    std::shared_ptr<MasterSettings> settings;
    std::shared_ptr<ConfigDirectory> config;
    std::shared_ptr<ChatGPT> model;
    bool noConsole = false;
    /// Ends the process with a status (tests replace it).
    std::function<void(int)> exit;
    /// Scheme and host of the provider's documentation that publishes the prices; empty
    /// for the provider's own.
    std::string documentationHost;
    /// Timings of the bots' IRC clients (tests shorten them).
    irc::ClientTuning ircTuning;
    /// The screen of the terminal interface (tests give an in-memory one); none: the
    /// process's text terminal.
    std::function<std::unique_ptr<tui::Terminal>()> terminal{};
  };

  /// Process entry: parses the command line, loads the configuration, builds and starts
  /// the application. Returns only on start-up failure (status 1) or after help (0).
  static int main(int argc, char** argv);
  /// Ends the process at once with the status, after flushing standard output and error.
  [[noreturn]] static void exitProcess(int status);

  explicit QuorvelMain(Setup setup);
  ~QuorvelMain() override;
  QuorvelMain(const QuorvelMain&) = delete;
  QuorvelMain& operator=(const QuorvelMain&) = delete;

  /// Launches every configured bot, handles a missing OpenAI key, starts the UI thread.
  void start();
  /// Saves the settings, stops every bot (waiting briefly for their QUIT to go out),
  /// restores the terminal and ends the process with status 0. Runs once.
  void shutdown() override;
  /// The user-interface loop (body of the UI thread); ends the process with status 0.
  void run();

  // Process-wide state.
  static QuorvelMain* instance() noexcept;
  /// The process master settings (an empty object before loading).
  static MasterSettings& masterSettings();
  MasterSettings& settings() const noexcept { return *settings_; }
  ConfigDirectory& configDirectory() const noexcept { return *config_; }
  std::filesystem::path settingsFile() const { return config_->masterFile(); }
  std::filesystem::path logsFolder() const override { return logsFolder_; }
  const MasterSettings& master() const override { return *settings_; }
  ChatGPT& model() override { return *model_; }
  UsageTracker& usage() override { return *usage_; }
  const OpenAIPriceUpdater& priceUpdater() const override { return *priceUpdater_; }
  void logFailure(const std::exception_ptr& failure) noexcept override { log(failure); }
  std::string webInterfaceUri() const override { return webInterfaceAddress(); }
  ChatGPT* modelClient() override { return model_.get(); }
  UsageTracker* usageTracker() override { return usage_.get(); }
  std::shared_ptr<APIWebServer> webServer() const;
  bool hasTerminal() const override;
  /// The terminal interface with the main window (its GUI is absent when headless).
  TerminalShell& terminal() const noexcept { return *shell_; }
  irc::ClientTuning ircTuning() const override { return ircTuning_; }
  std::vector<std::shared_ptr<Quorvel>> runningBots() const override { return getBots(); }

  // Master settings.
  void persistSettings();
  void saveSettings() override;
  void updateOpenAiKey(const std::optional<std::string>& key) override;
  void updateApiSettings(bool enabled, std::int64_t port,
                         const std::optional<std::string>& password) override;
  void updateApiUrls(const json::Object& urls) override;
  void updateBotOptions(Quorvel& bot, const json::Object& changes) override;

  // Bot registry.
  std::shared_ptr<Quorvel> launchBot(const std::string& id,
                                     std::shared_ptr<json::SharedObject> settings) override;
  std::shared_ptr<Quorvel> importBot(const std::string& id, const json::Object& config) override;
  void removeBot(const std::shared_ptr<Quorvel>& bot) override;
  std::shared_ptr<Quorvel> getBotbyIdentifier(std::string_view id) const override;
  std::vector<std::shared_ptr<Quorvel>> getBots() const override;
  void addQuorvelListener(std::shared_ptr<QuorvelListener> listener) override;
  void removeQuorvelListener(const std::shared_ptr<QuorvelListener>& listener) override;
  void notifyListeners(ListenerSet::Event event) override;

  // Main window and terminal interface.
  /// Prints "No OpenAI Key in config file!" and ends the process without a terminal
  /// interface; opens the key dialog on a new thread with one.
  void editOpenAiKey();
  /// Shows the "Open Web Interface" button exactly while the web server runs.
  void refreshWebInterfaceButton();
  bool isWebInterfaceButtonShown() const;
  /// The position of the bot's entry in the bot list, or -1.
  int getMainListIndex(const Quorvel& bot) const;
  std::vector<std::string> botListLabels() const;
  /// The bot list row: identifier padded or cut to 15 columns, " [", status line, "]".
  static std::string renderListEntry(const Quorvel& bot);
  /// The text cut or padded with blanks to `size` characters; no text gives blanks.
  static std::string createSizedString(std::optional<std::string_view> text, int size);
  void editBot(Quorvel& bot) override;
  bool isApiServerRunning() const override;

  // Shared helpers (forwards to the process log and helper classes).
  static void logAppend(std::string_view name, std::string_view text) noexcept;
  static void log(const std::exception_ptr& failure) noexcept;
  static json::Array getUncommonWords(std::string_view text);
  static std::string trimPeriods(std::string_view word);
  static bool inJSONArray(const json::Value* array, const std::string* value);
  static bool inJSONArray(const json::Value& array, std::string_view value);
  static std::string webInterfaceAddress();
  static json::Object& migrateConfigIfNeeded(json::Object& settings);

 private:
  void replaceWebServer(bool enabled);
  /// Restores the terminal, then ends the process (or tells the test) with the status.
  void exit(int status) const;
  /// Waits until no bot's connection is registered any more, or the QUIT time has passed.
  void waitForQuits(const std::vector<std::shared_ptr<Quorvel>>& bots) const;
  /// Throws "Bot not found: " + id unless this very bot is in the registry.
  void requireRegistered(const Quorvel& bot) const;

  const std::shared_ptr<MasterSettings> settings_;
  const std::shared_ptr<ConfigDirectory> config_;
  const std::shared_ptr<ChatGPT> model_;
  const bool noConsole_;
  const std::function<void(int)> exit_;
  const irc::ClientTuning ircTuning_;

  std::recursive_mutex mutex_;  // serialises registry operations and settings updates
  std::filesystem::path logsFolder_;
  std::unique_ptr<UsageTracker> usage_;
  std::unique_ptr<OpenAIPriceUpdater> priceUpdater_;
  std::unique_ptr<TerminalShell> shell_;

  mutable std::mutex registryMutex_;  // guards registry_, launched_
  std::map<std::string, std::shared_ptr<Quorvel>> registry_;
  std::vector<std::weak_ptr<Quorvel>> launched_;  // every bot this object started

  mutable std::mutex serverMutex_;  // guards the pointer webServer_
  std::shared_ptr<APIWebServer> webServer_;

  ListenerSet listeners_;
  std::atomic<bool> keepRunning_{true};
  std::atomic<bool> shuttingDown_{false};
  std::mutex startMutex_;  // guards uiThread_
  std::thread uiThread_;
};

}  // namespace quorvel
