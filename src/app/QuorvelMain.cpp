#include "app/QuorvelMain.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "app/BrowserLauncher.h"
#include "app/ConfigDirectory.h"
#include "app/ProcessEntry.h"
#include "bot/Quorvel.h"
#include "core/Helpers.h"
#include "core/MasterSettings.h"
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
#include "util/ProcessLog.h"
#include "util/Resources.h"
#include "util/Threads.h"
#include "web/APIWebServer.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

template <typename Task>
auto QuorvelMain::inSequence(Task&& task) -> decltype(task()) {
  // The pool's one thread runs nothing but this sequence.
  if (pool_.runsOnThisThread()) return task();
  return sequence_.submit(std::forward<Task>(task)).get();
}

QuorvelMain::QuorvelMain(Setup setup)
    : model_(std::move(setup.model)),
      noConsole_(setup.noConsole),
      exit_(setup.exit ? std::move(setup.exit)
                       : [](int status) { ProcessEntry::exitProcess(status); }),
      ircTuning_(std::move(setup.ircTuning)),
      beforeSave_(std::move(setup.beforeSave)),
      settings_(setup.settings ? std::move(setup.settings) : std::make_shared<MasterSettings>(),
                std::move(setup.config)),
      registry_(settings_, registryHooks()),
      pool_("Quorvel App", 1),
      sequence_(
          "Quorvel App", [](std::exception_ptr e) { ProcessLog::log(e); }, &pool_),
      web_(*this, listeners_, setup.webTuning) {
  MasterSettings& settings = settings_.live();
  const std::optional<json::Value> logPath = settings.get("logPath");
  logsFolder_ = logPath && !logPath->isNull()
                    ? fs::path(logPath->textOr())
                    : configDirectory().masterFile().parent_path() / "quorvel-logs";
  std::error_code ec;
  PrivatePaths::createDirectories(logsFolder_, ec);
  if (ec)
    throw IoError("Cannot create the logs folder " + logsFolder_.string() + ": " + ec.message());
  ProcessLog::setFolder(logsFolder_);
  ProcessLog::addSecret(settings.getText("openAiKey", ""));

  usage_ = std::make_unique<UsageTracker>(configDirectory().root(), logsFolder_);
  priceUpdater_ = std::make_unique<OpenAIPriceUpdater>(setup.documentationHost.empty()
                                                           ? OpenAIPriceUpdater::defaultHost()
                                                           : std::move(setup.documentationHost));
  if (model_)
    model_->attach(usage_.get(), [this](const std::string& id) {
      if (auto bot = getBotbyIdentifier(id)) bot->fireStats();
    });

  TerminalShell::TerminalFactory screen;
  if (!settings.getBool("headless", false)) {
    if (setup.terminal)
      screen = std::move(setup.terminal);
    else if (settings.getBool("guiMode", false) || noConsole_)
      screen = [this]() -> std::unique_ptr<tui::Terminal> {
        tui::DesktopTerminal::Options window;
        window.size = {80, 24};
        window.title = "QUORVEL";
        if (auto icon = Resources::find("/quorvel/icon-32.png"))
          window.iconPng = std::string(*icon);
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

  web_.create(settings.getBool("apiServer", false) && !settings.getText("apiPassword", "").empty());
  refreshWebInterfaceButton();
  web_.listen();
}

BotRegistry::Hooks QuorvelMain::registryHooks() {
  BotRegistry::Hooks hooks;
  hooks.build = [this](const std::string& id, std::shared_ptr<json::SharedObject> settings) {
    return std::make_shared<Quorvel>(id, std::move(settings), *this);
  };
  hooks.added = [this](const std::shared_ptr<Quorvel>& bot) {
    shell_->mainWindow().addBot(bot);
    listeners_.fire("Quorvel Notify", [bot](QuorvelListener& l) { l.onBotAdded(*bot); });
  };
  hooks.removed = [this](const std::shared_ptr<Quorvel>& bot) {
    if (getMainListIndex(*bot) >= 0) shell_->mainWindow().removeBot(*bot);
    listeners_.fire("Quorvel Notify", [bot](QuorvelListener& l) { l.onBotRemoved(*bot); });
  };
  return hooks;
}

QuorvelMain::~QuorvelMain() {
  keepRunning_ = false;
  keepRunning_.notify_all();  // a UI thread without a terminal waits for it
  if (uiThread_.joinable()) uiThread_.join();
  // Dialog threads may still call in: let them finish while everything they use exists.
  shell_->closeDialogs();
  // Every web server, the current one and the replaced ones, is stopped; then their API
  // jobs and WebSocket commands are waited for while the sequence they wait on still runs.
  WebServerSwitch::Servers servers;
  try {
    servers = inSequence([this] { return web_.retireAll(); });
  } catch (...) {
    ProcessLog::log(std::current_exception());
    servers = web_.retireAll();
  }
  web_.drain(servers);
  // The model client outlives this object: disconnect it from the usage tracker and from the
  // hook into the registry before either goes.
  if (model_) model_->attach(nullptr, {});
  // A bot's save in flight ends on the sequence; afterwards no bot calls in.
  for (const auto& bot : registry_.launched()) bot->detach();
  // A queued save (an invitation's) still runs: its change is in the live settings only.
  // Then the sequence stops, and only then do the registry and the shell go.
  try {
    sequence_.submit([] {}).get();
  } catch (...) {
    // The sequence has stopped already: nothing is queued.
  }
  sequence_.shutdown();
  pool_.stop();
}

void QuorvelMain::exit(int status) const {
  shell_->restore();
  exit_(status);
}

void QuorvelMain::start() {
  std::lock_guard startLock(startMutex_);
  if (uiThread_.joinable()) return;

  for (const auto& id : settings().botIds()) {
    try {
      launchBot(id, settings().bot(id));
    } catch (...) {
      ProcessLog::log(std::current_exception());
      tui::StandardError::writeAfterRestore(ErrorText::describe(std::current_exception()));
    }
  }
  if (!settings().has("openAiKey")) editOpenAiKey();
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
    ProcessLog::log(std::current_exception());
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

void QuorvelMain::logFailure(const std::exception_ptr& failure) noexcept {
  ProcessLog::log(failure);
}

std::string QuorvelMain::webInterfaceUri() const {
  return Helpers::webInterfaceAddress(settings().globals());
}

// ---------------------------------------------------------------------------------------
// Master settings

void QuorvelMain::saveNow() {
  if (beforeSave_) beforeSave_();
  settings_.save(registry_.bots());
}

void QuorvelMain::saveSettings() {
  inSequence([this] { saveNow(); });
}

void QuorvelMain::saveSettingsLater() {
  sequence_.post([this] {
    try {
      saveNow();
    } catch (...) {
      // Nobody waits for this save; an I/O failure is in the exception log already.
    }
  });
}

void QuorvelMain::updateOpenAiKey(const std::optional<std::string>& key) {
  inSequence([&] { settings_.updateOpenAiKey(key); });
}

void QuorvelMain::updateApiSettings(bool enabled, std::int64_t port,
                                    const std::optional<std::string>& password) {
  inSequence([&] {
    settings_.updateApiSettings(enabled, port, password);
    // The old server is stopped, not waited for: its jobs may be waiting for this task.
    web_.replace(enabled);
    refreshWebInterfaceButton();
    if (enabled && !isApiServerRunning())
      throw IoError("Settings saved, but the API server could not listen on port " +
                    std::to_string(port) + ".");
  });
}

void QuorvelMain::updateApiUrls(const json::Object& urls) {
  inSequence([&] { settings_.updateApiUrls(urls); });
}

void QuorvelMain::updateBotOptions(Quorvel& bot, const json::Object& changes) {
  inSequence([&] {
    // Removal runs on the sequence too, so the check holds for the whole update.
    registry_.requireRegistered(bot);
    settings_.updateBotOptions(bot.id(), bot.settings(), changes);
  });
}

// ---------------------------------------------------------------------------------------
// Bot registry and listeners

std::shared_ptr<Quorvel> QuorvelMain::launchBot(const std::string& id,
                                                std::shared_ptr<json::SharedObject> settings) {
  return inSequence([&] { return registry_.launch(id, std::move(settings)); });
}

std::shared_ptr<Quorvel> QuorvelMain::importBot(const std::string& id, const json::Object& config) {
  return inSequence([&] { return registry_.import(id, config); });
}

void QuorvelMain::removeBot(const std::shared_ptr<Quorvel>& bot) {
  if (!bot) return;
  inSequence([&] { registry_.remove(bot); });
}

std::shared_ptr<Quorvel> QuorvelMain::getBotbyIdentifier(std::string_view id) const {
  return registry_.find(id);
}

std::vector<std::shared_ptr<Quorvel>> QuorvelMain::getBots() const { return registry_.bots(); }

void QuorvelMain::addQuorvelListener(std::shared_ptr<QuorvelListener> listener) {
  listeners_.add(std::move(listener));
}

void QuorvelMain::removeQuorvelListener(const std::shared_ptr<QuorvelListener>& listener) {
  listeners_.remove(listener);
}

void QuorvelMain::notifyListeners(ListenerSet::Event event) {
  listeners_.fire("Quorvel Notify", std::move(event));
}

bool QuorvelMain::listenersWant(const Quorvel& bot, QuorvelListener::Kind kind) const {
  return listeners_.wants(bot, kind);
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

}  // namespace quorvel
