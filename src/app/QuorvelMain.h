#pragma once
// The application object and composition root: it builds the process-wide parts (the
// settings service, the bot registry, the listener set, the web-server switch, the usage
// tracker, the price updater and the terminal shell with its main window) from what
// start-up hands it, and answers the bots (BotHost) and the operator surfaces (ControlHost)
// by delegating to them. Registry operations and settings updates run one at a time as tasks
// of the application's own sequence ("Quorvel App", on a pool of its own, since its tasks
// fsync and callers wait for them): a caller that needs the answer waits for its task, a
// call from one of those tasks runs at once. Look-ups may come from any thread. Built once
// by the process entry; tests build their own with a Setup.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/BotRegistry.h"
#include "app/SettingsService.h"
#include "app/WebServerSwitch.h"
#include "bot/BotHost.h"
#include "bot/ControlHost.h"
#include "bot/ListenerSet.h"
#include "irc/IrcClient.h"
#include "json/SharedObject.h"
#include "json/Value.h"
#include "util/SerialExecutor.h"
#include "util/TaskPool.h"
#include "web/WebTuning.h"

namespace quorvel {

class APIWebServer;
class ChatGPT;
class ConfigDirectory;
class MasterSettings;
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
    /// Limits and timeouts of the web servers (tests make them small).
    WebTuning webTuning{};
    /// Runs in every full save's task before it writes (tests stall saves with it).
    std::function<void()> beforeSave{};
  };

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

  MasterSettings& settings() const noexcept { return settings_.live(); }
  ConfigDirectory& configDirectory() const noexcept { return settings_.config(); }
  std::filesystem::path logsFolder() const override { return logsFolder_; }
  const MasterSettings& master() const override { return settings_.live(); }
  ChatGPT& model() override { return *model_; }
  UsageTracker& usage() override { return *usage_; }
  const OpenAIPriceUpdater& priceUpdater() const override { return *priceUpdater_; }
  void logFailure(const std::exception_ptr& failure) noexcept override;
  /// "http://127.0.0.1:<apiPort>/" from the live master settings.
  std::string webInterfaceUri() const override;
  ChatGPT* modelClient() override { return model_.get(); }
  UsageTracker* usageTracker() override { return usage_.get(); }
  std::shared_ptr<APIWebServer> webServer() const { return web_.current(); }
  /// Whether a terminal interface exists.
  bool hasTerminal() const;
  /// The terminal interface with the main window (its GUI is absent when headless).
  TerminalShell& terminal() const noexcept { return *shell_; }
  irc::ClientTuning ircTuning() const override { return ircTuning_; }
  std::vector<std::shared_ptr<Quorvel>> runningBots() const override { return getBots(); }

  // Master settings.
  void saveSettings() override;
  /// Queues a full save and returns at once; its failure is only logged (by the save).
  void saveSettingsLater() override;
  void updateOpenAiKey(const std::optional<std::string>& key) override;
  void updateApiSettings(bool enabled, std::int64_t port,
                         const std::optional<std::string>& password) override;
  void updateApiUrls(const json::Object& urls) override;
  void updateBotOptions(Quorvel& bot, const json::Object& changes) override;
  bool isApiServerRunning() const override { return web_.isRunning(); }

  // Bot registry and listeners.
  std::shared_ptr<Quorvel> launchBot(const std::string& id,
                                     std::shared_ptr<json::SharedObject> settings) override;
  std::shared_ptr<Quorvel> importBot(const std::string& id, const json::Object& config) override;
  void removeBot(const std::shared_ptr<Quorvel>& bot) override;
  std::shared_ptr<Quorvel> getBotbyIdentifier(std::string_view id) const override;
  std::vector<std::shared_ptr<Quorvel>> getBots() const override;
  void addQuorvelListener(std::shared_ptr<QuorvelListener> listener) override;
  void removeQuorvelListener(const std::shared_ptr<QuorvelListener>& listener) override;
  void notifyListeners(ListenerSet::Event event) override;
  bool listenersWant(const Quorvel& bot, QuorvelListener::Kind kind) const override;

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

 private:
  /// Restores the terminal, then ends the process (or tells the test) with the status.
  void exit(int status) const;
  /// Waits until no bot's connection is registered any more, or the QUIT time has passed.
  void waitForQuits(const std::vector<std::shared_ptr<Quorvel>>& bots) const;
  BotRegistry::Hooks registryHooks();
  /// The full save, inside the application's task.
  void saveNow();
  /// Runs `task` as a task of the application's sequence and waits for its result (its
  /// failure is rethrown as it was raised); runs it at once when called from such a task.
  template <typename Task>
  auto inSequence(Task&& task) -> decltype(task());

  const std::shared_ptr<ChatGPT> model_;
  const bool noConsole_;
  const std::function<void(int)> exit_;
  const irc::ClientTuning ircTuning_;
  const std::function<void()> beforeSave_;

  // Destroyed from the bottom up, in the order the destructor's body also keeps: the web
  // servers are drained while the application's sequence still runs (their jobs may wait
  // for it), then the sequence stops, and only then do the parts its tasks use go.
  SettingsService settings_;
  std::filesystem::path logsFolder_;
  std::unique_ptr<UsageTracker> usage_;
  std::unique_ptr<OpenAIPriceUpdater> priceUpdater_;
  ListenerSet listeners_;  // before the shell, which is a listener while it has a GUI
  std::unique_ptr<TerminalShell> shell_;
  BotRegistry registry_;

  std::atomic<bool> keepRunning_{true};
  std::atomic<bool> shuttingDown_{false};
  std::mutex startMutex_;  // guards uiThread_
  std::thread uiThread_;

  // The application's sequence, after everything its tasks use; its pool before it, since
  // the sequence's jobs run there.
  TaskPool pool_;
  SerialExecutor sequence_;
  // Last, so it goes first: its servers' jobs use the parts above, the sequence included.
  WebServerSwitch web_;
};

}  // namespace quorvel
