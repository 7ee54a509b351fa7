#include "app/QuorvelMain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/BrowserLauncher.h"
#include "app/CommandLine.h"
#include "app/HomeFolder.h"
#include "core/BotEditorOptions.h"
#include "core/Helpers.h"
#include "app/LegacyConfig.h"
#include "util/ProcessLog.h"
#include "bot/Quorvel.h"
#include "model/ChatGPT.h"
#include "model/OpenAIPriceUpdater.h"
#include "model/UsageTracker.h"
#include "tui/MasterConfigWindow.h"
#include "tui/TerminalShell.h"
#include "tui/toolkit/CursesTerminal.h"
#include "tui/toolkit/DesktopTerminal.h"
#include "tui/toolkit/StandardError.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Resources.h"
#include "util/Text.h"
#include "util/Threads.h"
#include "web/APIWebServer.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

std::mutex processMutex;                 // guards the two process-wide pointers below
QuorvelMain* processInstance = nullptr;  // the application object, while it exists
std::shared_ptr<MasterSettings> processSettings = std::make_shared<MasterSettings>();

void printFailure(const std::exception_ptr& failure) {
  std::cerr << ErrorText::describe(failure) << std::flush;
}

// The text terminal of the process's console. When there is none (for example with the output
// on a pipe), the reason goes on standard error in one line as well as into the exception log
// its failure reaches, so a program that then ends or runs without an interface says why.
std::unique_ptr<tui::Terminal> consoleTerminal() {
  try {
    return std::make_unique<tui::CursesTerminal>();
  } catch (...) {
    tui::StandardError::write(ErrorText::message(std::current_exception()) + "\n");
    throw;
  }
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// SIGTERM, SIGINT and SIGHUP end the process through the same shutdown as F12: the handler
// only writes the signal into a pipe, and the main thread reads it and shuts down.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(stopPipe[1], &byte, 1);
  errno = saved;
}

// Before any thread starts and before the terminal is taken over (ncurses then leaves these
// signals to us).
void installStopSignals() {
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return;
  ::fcntl(stopPipe[1], F_SETFL, ::fcntl(stopPipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Blocks the calling thread until a stop signal has arrived.
void waitForStopSignal() {
  for (;;) {
    if (stopPipe[0] < 0) {
      ::pause();  // no pipe: the signals keep their default effect
      continue;
    }
    // Woken now and then: a thread sanitizer delivers a signal only when the thread runs.
    pollfd wait{stopPipe[0], POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    unsigned char byte = 0;
    if (::read(stopPipe[0], &byte, 1) == 1) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start-up

int QuorvelMain::main(int argc, char** argv) {
  static std::unique_ptr<QuorvelMain> app;  // lives until the process ends
  installStopSignals();
  fs::path home = HomeFolder::find();
  {
    std::lock_guard lock(processMutex);
    processSettings = std::make_shared<MasterSettings>();
  }
  try {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = CommandLine::parse(words);
    if (cl.help) {
      try {
        CommandLine::printHelp(std::cout);
      } catch (...) {
        printFailure(std::current_exception());
      }
      exitProcess(0);
    }

    const fs::path legacy = home / ".quorvel.json";
    const fs::path directory = cl.config ? fs::path(*cl.config) : home / ".quorvel";
    auto config = std::make_shared<ConfigDirectory>(directory);
    std::optional<fs::path> loadFrom;
    if (!cl.config)
      loadFrom = legacy;
    else if (Text::endsWith(*cl.config, ".json"))
      loadFrom = fs::path(*cl.config);
    auto settings = std::make_shared<MasterSettings>(config->load(loadFrom));
    {
      std::lock_guard lock(processMutex);
      processSettings = settings;
    }
    if (cl.logOutput) settings->set("logPath", *cl.logOutput);
    if (cl.gui) settings->set("guiMode", true);
    if (cl.headless) settings->set("headless", true);

    auto model = std::make_shared<ChatGPT>(*settings);
    app = std::make_unique<QuorvelMain>(
        Setup{settings, config, model, false, [](int status) { exitProcess(status); }, {}, {}});
    app->start();
  } catch (...) {
    // Threads may already run: end the process here rather than through static destructors.
    if (app) app->terminal().restore();
    printFailure(std::current_exception());
    exitProcess(1);
  }
  // The main thread waits for a stop signal; F12 and the other exit paths end the process
  // from their own threads.
  waitForStopSignal();
  app->shutdown();
  for (;;) ::pause();
}

void QuorvelMain::exitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

QuorvelMain::QuorvelMain(Setup setup)
    : settings_(setup.settings ? std::move(setup.settings) : std::make_shared<MasterSettings>()),
      config_(std::move(setup.config)),
      model_(std::move(setup.model)),
      noConsole_(setup.noConsole),
      exit_(setup.exit ? std::move(setup.exit) : [](int status) { exitProcess(status); }),
      ircTuning_(std::move(setup.ircTuning)) {
  {
    std::lock_guard lock(processMutex);
    processInstance = this;
    processSettings = settings_;
  }

  const std::optional<json::Value> logPath = settings_->get("logPath");
  logsFolder_ = logPath && !logPath->isNull() ? fs::path(logPath->textOr())
                                              : settingsFile().parent_path() / "quorvel-logs";
  std::error_code ec;
  PrivatePaths::createDirectories(logsFolder_, ec);
  if (ec)
    throw IoError("Cannot create the logs folder " + logsFolder_.string() + ": " + ec.message());
  ProcessLog::setFolder(logsFolder_);
  ProcessLog::addSecret(settings_->getText("openAiKey", ""));

  usage_ = std::make_unique<UsageTracker>(config_->root(), logsFolder_);
  priceUpdater_ = std::make_unique<OpenAIPriceUpdater>(
      setup.documentationHost.empty() ? OpenAIPriceUpdater::defaultHost()
                                      : std::move(setup.documentationHost));
  if (model_)
    model_->attach(usage_.get(), [this](const std::string& id) {
      if (auto bot = getBotbyIdentifier(id)) bot->fireStats();
    });

  TerminalShell::TerminalFactory screen;
  if (!settings_->getBool("headless", false)) {
    if (setup.terminal)
      screen = std::move(setup.terminal);
    else if (settings_->getBool("guiMode", false) || noConsole_)
      screen = [this]() -> std::unique_ptr<tui::Terminal> {
        tui::DesktopTerminal::Options window;
        window.size = {80, 24};
        window.title = "QUORVEL";
        if (auto icon = Resources::find("/quorvel/icon-32.png")) window.iconPng = std::string(*icon);
        window.position = {40, 40};
        // Closing the window ends the process at once: nothing is saved, no bot is stopped.
        // It may come while the shell is still being built, so it does not go through the
        // shell; a desktop window has no console to put back.
        window.onClose = [this] { exit_(0); };
        try {
          return std::make_unique<tui::DesktopTerminal>(std::move(window));
        } catch (const std::exception& e) {
          // Without a display (say, a saved "guiMode" on a text console) the terminal
          // interface runs on this terminal when there is one, headless otherwise.
          const bool onTerminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
          std::cerr << "Unable to open the desktop window: " << e.what()
                    << (onTerminal ? "; using this terminal instead." : "; running headless.")
                    << std::endl;
          if (!onTerminal) throw;
          return std::make_unique<tui::CursesTerminal>();
        }
      };
    else
      screen = consoleTerminal;
  }
  shell_ = std::make_unique<TerminalShell>(*this, screen);
  if (TerminalContext* context = shell_->context())
    context->openWebInterface = [context] {
      MasterConfigWindow::openWebInterface(
          *context, [](const std::string& uri) { BrowserLauncher::open(uri); });
    };

  auto server = std::make_shared<APIWebServer>(*this);
  {
    std::lock_guard lock(serverMutex_);
    webServer_ = server;
  }
  if (settings_->getBool("apiServer", false) && !settings_->getText("apiPassword", "").empty())
    server->setState(true);
  refreshWebInterfaceButton();
  addQuorvelListener(server);
}

QuorvelMain::~QuorvelMain() {
  keepRunning_ = false;
  if (uiThread_.joinable()) uiThread_.join();
  // Dialog threads may still call in: let them finish while everything they use exists.
  shell_->closeDialogs();
  // The model client outlives this object: disconnect it from the usage tracker and from the
  // hook into the registry before either goes.
  if (model_) model_->attach(nullptr, {});
  std::vector<std::weak_ptr<Quorvel>> launched;
  {
    std::lock_guard lock(registryMutex_);
    launched = launched_;
  }
  for (const auto& weak : launched)
    if (auto bot = weak.lock()) bot->detach();
  if (auto server = webServer()) server->setState(false);
  std::lock_guard lock(processMutex);
  if (processInstance == this) processInstance = nullptr;
}

void QuorvelMain::exit(int status) const {
  shell_->restore();
  exit_(status);
}

void QuorvelMain::start() {
  std::lock_guard startLock(startMutex_);
  if (uiThread_.joinable()) return;

  for (const auto& id : settings_->botIds()) {
    try {
      launchBot(id, settings_->bot(id));
    } catch (...) {
      log(std::current_exception());
      tui::StandardError::writeAfterRestore(ErrorText::describe(std::current_exception()));
    }
  }
  if (!settings_->has("openAiKey")) editOpenAiKey();
  uiThread_ = Threads::start("Quorvel UI", [this] { run(); });
}

void QuorvelMain::run() {
  try {
    shell_->run(keepRunning_);
  } catch (...) {
    // The stack trace reaches the restored terminal, never the drawn screen.
    std::exception_ptr failure = std::current_exception();
    shell_->restore();
    printFailure(failure);
    exit(0);
  }
}

bool QuorvelMain::hasTerminal() const { return shell_ && shell_->hasGui(); }

void QuorvelMain::shutdown() {
  if (shuttingDown_.exchange(true)) return;
  // A settings file that cannot be written must not keep the bots running.
  try {
    saveSettings();
  } catch (...) {
    log(std::current_exception());
    tui::StandardError::writeAfterRestore(ErrorText::describe(std::current_exception()));
  }
  std::vector<std::shared_ptr<Quorvel>> bots = getBots();
  for (const auto& bot : bots) bot->shutdown();
  waitForQuits(bots);
  exit(0);
}

void QuorvelMain::waitForQuits(const std::vector<std::shared_ptr<Quorvel>>& bots) const {
  // The QUIT lines leave on the clients' own threads; the server closes the link on it.
  auto deadline =
      std::chrono::steady_clock::now() + ircTuning_.quitTimeout + std::chrono::milliseconds(500);
  auto registered = [&bots] {
    for (const auto& bot : bots)
      if (auto c = bot->client(); c && c->isRegistered()) return true;
    return false;
  };
  while (registered() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------------------
// Process-wide state and helpers

QuorvelMain* QuorvelMain::instance() noexcept {
  std::lock_guard lock(processMutex);
  return processInstance;
}

MasterSettings& QuorvelMain::masterSettings() {
  std::lock_guard lock(processMutex);
  return *processSettings;
}

std::shared_ptr<APIWebServer> QuorvelMain::webServer() const {
  std::lock_guard lock(serverMutex_);
  return webServer_;
}

bool QuorvelMain::isApiServerRunning() const {
  auto server = webServer();
  return server && server->isRunning();
}

void QuorvelMain::logAppend(std::string_view name, std::string_view text) noexcept {
  ProcessLog::append(name, text);
}

void QuorvelMain::log(const std::exception_ptr& failure) noexcept { ProcessLog::log(failure); }

json::Array QuorvelMain::getUncommonWords(std::string_view text) {
  return Helpers::getUncommonWords(text);
}

std::string QuorvelMain::trimPeriods(std::string_view word) { return Helpers::trimPeriods(word); }

bool QuorvelMain::inJSONArray(const json::Value* array, const std::string* value) {
  return Helpers::inJSONArray(array, value);
}

bool QuorvelMain::inJSONArray(const json::Value& array, std::string_view value) {
  return Helpers::inJSONArray(array, value);
}

std::string QuorvelMain::webInterfaceAddress() {
  return Helpers::webInterfaceAddress(masterSettings().globals());
}

json::Object& QuorvelMain::migrateConfigIfNeeded(json::Object& settings) {
  return LegacyConfig::migrate(settings);
}

// ---------------------------------------------------------------------------------------
// Master settings

void QuorvelMain::persistSettings() {
  try {
    config_->save(settings_->snapshot());
  } catch (const IoError&) {
    log(std::current_exception());
    throw IoError("Unable to save bot configuration", std::current_exception());
  }
}

void QuorvelMain::saveSettings() {
  std::lock_guard lock(mutex_);
  for (const auto& bot : getBots()) settings_->putBot(bot->id(), bot->settings());
  persistSettings();
}

void QuorvelMain::updateOpenAiKey(const std::optional<std::string>& key) {
  std::lock_guard lock(mutex_);
  const std::string trimmed = key ? Text::trim(*key) : std::string();
  if (!key || trimmed.empty() || Text::utf16Length(*key) > 16384 || hasLineBreak(*key))
    throw InvalidArgument("Enter a non-empty OpenAI key without line breaks.");
  json::Object staged = settings_->globals();
  staged.set("openAiKey", trimmed);
  config_->saveMaster(staged);
  ProcessLog::addSecret(trimmed);
  settings_->set("openAiKey", trimmed);
}

void QuorvelMain::updateApiSettings(bool enabled, std::int64_t port,
                                    const std::optional<std::string>& password) {
  std::lock_guard lock(mutex_);
  if (port < 1 || port > 65535) throw InvalidArgument("API port must be between 1 and 65535.");
  if (password && hasLineBreak(*password))
    throw InvalidArgument("API password cannot contain line breaks.");
  const std::string effective =
      password && !password->empty() ? *password : settings_->getText("apiPassword", "");
  if (enabled && effective.empty())
    throw InvalidArgument("Set an API password before enabling the web interface.");

  json::Object staged = settings_->globals();
  staged.set("apiServer", enabled);
  staged.set("apiPort", port);
  staged.set("apiPassword", effective);
  config_->saveMaster(staged);
  settings_->set("apiServer", enabled);
  settings_->set("apiPort", port);
  settings_->set("apiPassword", effective);

  replaceWebServer(enabled);
  if (enabled && !isApiServerRunning())
    throw IoError("Settings saved, but the API server could not listen on port " +
                  std::to_string(port) + ".");
}

void QuorvelMain::replaceWebServer(bool enabled) {
  auto old = webServer();
  if (old) {
    old->setState(false);
    removeQuorvelListener(old);
  }
  auto next = std::make_shared<APIWebServer>(*this);
  {
    std::lock_guard lock(serverMutex_);
    webServer_ = next;
  }
  addQuorvelListener(next);
  next->setState(enabled);
  refreshWebInterfaceButton();
}

void QuorvelMain::updateApiUrls(const json::Object& urls) {
  static constexpr const char* kKeys[] = {"modelsApiUrl", "responsesApiUrl", "completionsApiUrl"};
  std::lock_guard lock(mutex_);
  json::Object staged = settings_->globals();
  for (const char* key : kKeys) {
    const json::Value* value = urls.find(key);
    if (!value) continue;
    if (!value->isString()) throw InvalidArgument(std::string(key) + " must be text.");
    std::string url = Text::trim(value->asString());
    BotEditorOptions::validateUrl(key, url);
    if (url.empty())
      staged.erase(key);
    else
      staged.set(key, url);
  }
  config_->saveMaster(staged);
  for (const char* key : kKeys) {
    if (const json::Value* value = staged.find(key))
      settings_->set(key, *value);
    else
      settings_->erase(key);
  }
}

void QuorvelMain::updateBotOptions(Quorvel& bot, const json::Object& changes) {
  std::lock_guard lock(mutex_);
  // A bot removed meanwhile (removal holds mutex_ too) would write itself back.
  requireRegistered(bot);
  auto apply = [&changes](json::Object& target) {
    for (const auto& m : changes) {
      if (m.value.isNull())
        target.erase(m.key);
      else
        target.set(m.key, m.value);
    }
  };
  json::Object stagedBot = bot.settings()->snapshot();
  apply(stagedBot);
  json::Object staged = settings_->snapshot();
  staged.at("bots").asObject().set(bot.id(), std::move(stagedBot));
  config_->save(staged);
  bot.settings()->update(apply);
  settings_->putBot(bot.id(), bot.settings());
}

void QuorvelMain::requireRegistered(const Quorvel& bot) const {
  std::lock_guard registryLock(registryMutex_);
  auto it = registry_.find(bot.id());
  if (it == registry_.end() || it->second.get() != &bot)
    throw InvalidArgument("Bot not found: " + bot.id());
}

// ---------------------------------------------------------------------------------------
// Bot registry

std::shared_ptr<Quorvel> QuorvelMain::launchBot(const std::string& id,
                                                std::shared_ptr<json::SharedObject> botSettings) {
  std::lock_guard lock(mutex_);
  ConfigDirectory::validateBotId(id);
  if (!botSettings) throw InvalidArgument("A bot needs a settings object: " + id);
  if (getBotbyIdentifier(id)) throw InvalidArgument("Bot already exists: " + id);
  const std::string lower = Text::asciiLower(id);
  for (const auto& stored : settings_->botIds())
    if (stored != id && Text::asciiLower(stored) == lower)
      throw InvalidArgument("Bot identifier collides with " + stored);

  if (!settings_->hasBot(id)) {
    settings_->putBot(id, botSettings);
    try {
      persistSettings();
    } catch (...) {
      settings_->removeBot(id);
      throw;
    }
  }

  auto bot = std::make_shared<Quorvel>(id, botSettings, *this);
  bot->start();
  {
    std::lock_guard registryLock(registryMutex_);
    registry_[id] = bot;
    launched_.push_back(bot);
  }
  shell_->mainWindow().addBot(bot);
  listeners_.fire("Quorvel Notify", [bot](QuorvelListener& l) { l.onBotAdded(*bot); });
  return bot;
}

std::shared_ptr<Quorvel> QuorvelMain::importBot(const std::string& id, const json::Object& config) {
  std::lock_guard lock(mutex_);
  json::Object built = BotEditorOptions::importedConfig(config, id);
  built.set("enabled", false);
  const std::string lower = Text::asciiLower(id);
  for (const auto& stored : settings_->botIds())
    if (Text::asciiLower(stored) == lower) throw InvalidArgument("Bot already exists: " + id);
  std::error_code ec;
  if (fs::exists(config_->root() / (id + ".json"), ec))
    throw InvalidArgument("Bot configuration file already exists: " + id);
  return launchBot(id, std::make_shared<json::SharedObject>(std::move(built)));
}

void QuorvelMain::removeBot(const std::shared_ptr<Quorvel>& bot) {
  if (!bot) return;
  std::lock_guard lock(mutex_);
  bot->shutdown();
  {
    // Only this very bot is taken out: a stale object never removes a newer bot of its id.
    std::lock_guard registryLock(registryMutex_);
    auto it = registry_.find(bot->id());
    if (it == registry_.end() || it->second != bot) return;
    registry_.erase(it);
  }
  settings_->removeBot(bot->id());
  persistSettings();
  if (getMainListIndex(*bot) >= 0) shell_->mainWindow().removeBot(*bot);
  listeners_.fire("Quorvel Notify", [bot](QuorvelListener& l) { l.onBotRemoved(*bot); });
}

std::shared_ptr<Quorvel> QuorvelMain::getBotbyIdentifier(std::string_view id) const {
  std::lock_guard lock(registryMutex_);
  auto it = registry_.find(std::string(id));
  return it == registry_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Quorvel>> QuorvelMain::getBots() const {
  std::lock_guard lock(registryMutex_);
  std::vector<std::shared_ptr<Quorvel>> bots;
  bots.reserve(registry_.size());
  for (const auto& [id, bot] : registry_) bots.push_back(bot);
  return bots;
}

void QuorvelMain::addQuorvelListener(std::shared_ptr<QuorvelListener> listener) {
  listeners_.add(std::move(listener));
}

void QuorvelMain::removeQuorvelListener(const std::shared_ptr<QuorvelListener>& listener) {
  listeners_.remove(listener);
}

void QuorvelMain::notifyListeners(ListenerSet::Event event) {
  listeners_.fire("Quorvel Notify", std::move(event));
}

// ---------------------------------------------------------------------------------------
// Main window

void QuorvelMain::editOpenAiKey() {
  if (!hasTerminal()) {
    std::cerr << "No OpenAI Key in config file!" << std::endl;
    exit(0);
    return;
  }
  shell_->editOpenAiKey();
}

void QuorvelMain::refreshWebInterfaceButton() {
  shell_->mainWindow().refreshWebButton(isApiServerRunning());
}

bool QuorvelMain::isWebInterfaceButtonShown() const {
  return shell_->mainWindow().isWebButtonShown();
}

int QuorvelMain::getMainListIndex(const Quorvel& bot) const {
  return shell_->mainWindow().getMainListIndex(bot.id());
}

std::vector<std::string> QuorvelMain::botListLabels() const {
  return shell_->mainWindow().labels();
}

std::string QuorvelMain::renderListEntry(const Quorvel& bot) { return MainWindow::lineText(bot); }

std::string QuorvelMain::createSizedString(std::optional<std::string_view> text, int size) {
  return MainWindow::createSizedString(text, size);
}

void QuorvelMain::editBot(Quorvel& bot) { shell_->editBot(bot.shared_from_this()); }

}  // namespace quorvel
