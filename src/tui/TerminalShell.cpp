#include "tui/TerminalShell.h"

#include <thread>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "bot/QuorvelListener.h"
#include "core/BotIdentifier.h"
#include "model/UsageTracker.h"
#include "tui/BotStatusWindow.h"
#include "tui/StandardErrorCapture.h"
#include "tui/TerminalChannelView.h"
#include "tui/TerminalWindows.h"
#include "tui/toolkit/MessageDialog.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/StandardError.h"
#include "tui/toolkit/TextInputDialog.h"
#include "util/Errors.h"
#include "util/GuardedRef.h"
#include "util/ProcessLog.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr auto passWait = 100ms;
// How often the UI thread looks for keys while it waits for the next pass.
constexpr auto keySlice = 10ms;

const tui::Style barText{tui::Color::Black, tui::Color::Red, false};

json::Decimal numberOr0(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isNumber() ? v->asNumber() : json::Decimal(0);
}

std::shared_ptr<tui::Panel> bar(const std::shared_ptr<tui::Label>& label) {
  auto panel = tui::Panel::horizontal(0);
  panel->setFill(barText);
  label->setStyle(barText);
  panel->add(label);
  return panel;
}

// Answers a bot that needs its settings with the bot editor; hears nothing else. Holds the
// shell until the shell goes.
class SettingsRequests final : public QuorvelListener {
 public:
  explicit SettingsRequests(TerminalShell& shell) : shell_(shell) {}
  void sever() { shell_.sever(); }

  bool wants(const Quorvel&, Kind kind) const override { return kind == Kind::SettingsNeeded; }
  void onSettingsNeeded(Quorvel& bot) override {
    auto live = bot.shared_from_this();
    shell_.use([&](TerminalShell& shell) { shell.editBot(live); });
  }

 private:
  GuardedRef<TerminalShell> shell_;
};

}  // namespace

TerminalShell::TerminalShell(ControlHost& app, const TerminalFactory& terminal)
    : app_(app),
      main_(std::make_shared<MainWindow>()),
      title_(std::make_shared<tui::Label>(startTitle)),
      hints_(std::make_shared<tui::Label>(hotKeyHint)) {
  if (terminal) buildGui(terminal);
}

void TerminalShell::buildGui(const TerminalFactory& terminal) {
  try {
    auto gui = std::make_unique<tui::WindowSystem>(terminal());
    auto background = tui::Panel::border();
    background->setFill(tui::Style{tui::Color::White, tui::Color::Black, false});
    background->add(bar(title_), {.region = tui::Region::Top});
    background->add(bar(hints_), {.region = tui::Region::Bottom});
    gui->setBackground(background);
    gui->setReservedRows(1, 1);  // the bars
    gui->addWindow(main_);

    auto context = std::make_unique<TerminalContext>(TerminalContext{app_, *gui, workers_});
    wireTerminalWindows(*context);
    TerminalContext* ctx = context.get();
    main_->setOpenBot([ctx](const std::shared_ptr<Quorvel>& bot) {
      if (ctx->openBotWindow) ctx->openBotWindow(bot);
    });
    main_->setWebAction([ctx] {
      if (ctx->openWebInterface) ctx->openWebInterface();
    });
    gui->setKeyFilter([this](const tui::Key& key) { return handleHotKey(key); });

    if (tui::StandardError::interfaceDrawn()) {
      // Lines for standard error go to the exception log while the screen is drawn.
      tui::StandardError::setDiversion(
          [](const std::string& text) { ProcessLog::append("exceptions.log", text); });
      capture_ = std::make_unique<StandardErrorCapture>(ProcessLog::folder() / "exceptions.log");
    }
    context_ = std::move(context);
    gui_ = std::move(gui);
    settingsRequests_ = std::make_shared<SettingsRequests>(*this);
    app_.addQuorvelListener(settingsRequests_);
    gui_->update();
  } catch (...) {
    if (capture_) capture_->release();
    capture_.reset();
    context_.reset();
    app_.logFailure(std::current_exception());
  }
}

TerminalShell::~TerminalShell() {
  if (settingsRequests_) {
    app_.removeQuorvelListener(settingsRequests_);
    static_cast<SettingsRequests&>(*settingsRequests_).sever();
  }
  closeDialogs();
  restore();
}

void TerminalShell::closeDialogs() {
  workers_.beginShutdown();
  // Dialog threads still waiting are answered by taking their windows off; then they end. A
  // dialog may open the next one as it closes (until it finds no window), so look again.
  while (!workers_.waitUntilIdle(keySlice)) {
    if (gui_)
      for (const auto& w : gui_->windows())
        if (w != main_) gui_->removeWindow(*w);
  }
  workers_.shutdown();
}

void TerminalShell::run(const std::atomic<bool>& keepRunning) {
  if (!gui_) {
    keepRunning.wait(true);
    return;
  }
  while (keepRunning) {
    pass();
    idle(passWait);
  }
}

void TerminalShell::pass() {
  if (!gui_) return;
  title_->setText(costTitle(app_.usage().totals()));
  // The lines show each bot's current status, which changes without telling the list; the
  // bots' status windows take their bots' state, and the channel views shown their channels
  // when their refresh is due.
  main_->botList()->invalidate();
  BotStatusWindow::refreshShown(*gui_);
  TerminalChannelView::refreshShown(*gui_);
  gui_->update();
  if (gui_->processPendingKeys() > 0) gui_->update();
}

void TerminalShell::idle(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0ms) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, keySlice));
    if (gui_ && gui_->processPendingKeys() > 0) gui_->update();
  }
}

bool TerminalShell::handleHotKey(const tui::Key& key) {
  if (key == tui::Key::functionKey(12)) {
    app_.shutdown();
    return true;
  }
  if (key == tui::Key::functionKey(2)) {
    launchFlow();
    return true;
  }
  if (key == tui::Key::functionKey(10)) {
    if (context_ && context_->openMasterConfig) context_->openMasterConfig();
    return true;
  }
  if (key == tui::Key::functionKey(4)) {
    destroyFlow();
    return true;
  }
  if (key == tui::Key::of(tui::KeyKind::Escape) && gui_ && context_ && context_->isBotWindow) {
    auto active = gui_->activeWindow();
    if (active && context_->isBotWindow(*active)) {
      gui_->removeWindow(*active);
      return true;
    }
  }
  return false;
}

void TerminalShell::launchFlow() {
  if (!gui_) return;
  startWorker("Terminal launch editor", [this] {
    std::optional<std::string> id = tui::TextInputDialog::show(
        *gui_, "Launch Bot", "Bot identifier (also used for its configuration filename)", "",
        {48, 1});
    if (!id) return;
    try {
      BotIdentifier::validate(*id);
    } catch (const Error& e) {
      app_.logFailure(std::current_exception());
      tui::MessageDialog::show(*gui_, "Launch Bot", e.what());
      return;
    }
    if (context_->launchBot) context_->launchBot(*id);
  });
}

void TerminalShell::destroyFlow() {
  if (!gui_) return;
  // No line selected, or its bot is gone already: there is nothing to offer for removal.
  std::optional<std::string> id = main_->selectedIdentifier();
  std::shared_ptr<Quorvel> bot = id ? app_.getBotbyIdentifier(*id) : nullptr;
  if (!bot) return;
  startWorker({}, [this, bot] {
    std::optional<std::string> typed = tui::TextInputDialog::show(
        *gui_, "Enter Bot Identifier to Delete: " + bot->id(), "", "", {60, 1});
    if (typed && *typed == bot->id()) app_.removeBot(bot);
  });
}

void TerminalShell::editOpenAiKey() {
  if (!gui_) return;
  startWorker({}, [this] { keyDialog(); });
}

void TerminalShell::keyDialog() {
  std::optional<std::string> key = tui::TextInputDialog::show(
      *gui_, "Edit OpenAI Key", "Enter a replacement key. Cancel keeps the saved key.", "", {60, 1},
      true);
  if (!key) return;
  std::exception_ptr refused;
  try {
    app_.updateOpenAiKey(*key);
    return;
  } catch (const InvalidArgument&) {
    refused = std::current_exception();
  } catch (const IoError&) {
    refused = std::current_exception();
  }
  // Other failures end the thread (and reach the exception log through startWorker).
  app_.logFailure(refused);
  tui::MessageDialog::show(*gui_, "OpenAI Key", "Unable to save: " + ErrorText::message(refused));
}

void TerminalShell::editBot(const std::shared_ptr<Quorvel>& bot) {
  if (bot && context_ && context_->editBot) context_->editBot(bot);
}

void TerminalShell::restore() noexcept {
  // Standard error first: what was held for it is written once the terminal is back.
  if (capture_) capture_->release();
  if (gui_) gui_->restore();
}

void TerminalShell::startWorker(const std::string& name, std::function<void()> body) {
  workers_.start(name, std::move(body),
                 [this](std::exception_ptr failure) { app_.logFailure(failure); });
}

std::string TerminalShell::costTitle(const json::Object& totals) {
  bool incomplete = numberOr0(totals, "unpricedTokensSpent") >= json::Decimal(1) ||
                    numberOr0(totals, "untrackedRequests") >= json::Decimal(1) ||
                    totals.contains("trackingError");
  return "QUORVEL | Total Cost Estimate: $" + numberOr0(totals, "costEstimate").toString() +
         " USD" + (incomplete ? " (incomplete)" : "");
}

}  // namespace quorvel
