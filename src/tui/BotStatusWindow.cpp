/*
 * Shows one bot's state, counters and usage in a terminal window with buttons that act on the bot.
 * of finds or builds the window kept for a bot, and open refreshes it before adding it to the
 * screen. Data flows from the bot's summary through refresh into parts_, whose texts and colours
 * windowChanged copies into the labels. The bot is looked up anew for each refresh, so the window
 * can outlast it.
 */
#include "tui/BotStatusWindow.h"

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "tui/ChannelListDialog.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel {
namespace {

constexpr int usageColumns = 60;

// Default becomes black here, so a label with a bright green foreground and a default background
// is drawn on black. windowChanged handles the case where both are default.
tui::Color toColor(BotWindow::Colour c) {
  switch (c) {
    case BotWindow::Colour::BrightRed:
      return tui::Color::BrightRed;
    case BotWindow::Colour::BrightGreen:
      return tui::Color::BrightGreen;
    case BotWindow::Colour::BrightYellow:
      return tui::Color::BrightYellow;
    case BotWindow::Colour::Black:
    case BotWindow::Colour::Default:
      break;
  }
  return tui::Color::Black;
}

}  // namespace

BotStatusWindow::BotStatusWindow(TerminalContext& context, const std::shared_ptr<Quorvel>& bot)
    : context_(context), bot_(context.app, bot), parts_(bot ? bot->id() : std::string(), this) {
  // build must come first: windowChanged writes to the labels it creates.
  build();
  windowChanged(parts_);
}

// Gives null for a null bot. The new window is built before it is offered to keep, so callers must
// use the returned pointer, which may be another thread's window.
std::shared_ptr<BotStatusWindow> BotStatusWindow::of(TerminalContext& context,
                                                     const std::shared_ptr<Quorvel>& bot) {
  if (!bot) return nullptr;
  if (auto shown = context.botWindows->find(bot)) return shown;
  auto built = std::make_shared<BotStatusWindow>(context, bot);
  // Another thread may have kept one first; that one wins.
  return context.botWindows->keep(bot, built);
}

void BotStatusWindow::open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot) {
  if (auto window = of(context, bot)) {
    // A window found again may still hold old values, so it is brought up to date before it
    // appears.
    window->refresh();
    context.gui.addWindow(window);
  }
}

void BotStatusWindow::refreshShown(tui::WindowSystem& gui) {
  for (const auto& window : gui.windows())
    if (auto status = std::dynamic_pointer_cast<BotStatusWindow>(window)) status->refresh();
}

// Once the bot is gone nothing is updated and the labels keep their last texts.
void BotStatusWindow::refresh() {
  if (auto bot = bot_.get()) parts_.refresh(bot->views().summary());
}

void BotStatusWindow::build() {
  setPlacement(tui::Placement::Centered);
  // The bordered panel titled with the identifier is the window's frame.
  setDecorated(false);
  auto panel = tui::Panel::vertical();
  panel->setBorder(bot_.id());
  state_ = panel->add(std::make_shared<tui::Label>());
  time_ = panel->add(std::make_shared<tui::Label>());
  channels_ = panel->add(std::make_shared<tui::Label>());
  messages_ = panel->add(std::make_shared<tui::Label>());
  errors_ = panel->add(std::make_shared<tui::Label>());
  usage_ = panel->add(std::make_shared<tui::Label>());
  // The usage line is longer than a row at 80 columns: it wraps in a fixed space, so the
  // window keeps its size and place while the numbers change.
  usage_->setWrapColumns(usageColumns);
  usage_->setPreferredSize(tui::Size{usageColumns, 2});

  // The actions hold the context by reference, so it must outlive the buttons. They capture the
  // LiveBot instead of a shared pointer and look the bot up when pressed; those that do so here do
  // nothing once it is gone.
  TerminalContext& context = context_;
  const LiveBot bot = bot_;
  // Shared by "Server" and "Edit Bot"; it does nothing when the context has no editBot.
  auto editBot = [&context, bot] {
    if (auto b = bot.get(); b && context.editBot) context.editBot(b);
  };
  const std::vector<std::pair<std::string, tui::Button::Action>> actions{
      {"Server", editBot},
      {"Channels", [&context, bot] { ChannelListDialog::start(context, bot); }},
      {"Edit Bot", editBot},
      {"Notes",
       [&context, bot] {
         if (auto b = bot.get(); b && context.openNotes) context.openNotes(b);
       }},
      {"Reconnect",
       [bot] {
         if (auto b = bot.get()) b->connect();
       }},
      {"Shutdown Bot",
       [bot] {
         if (auto b = bot.get()) b->shutdown();
       }},
  };
  for (const auto& [label, action] : actions)
    buttons_.push_back(panel->add(std::make_shared<tui::Button>(label, action)));

  setContent(panel);
  // Must follow the loop above, since button() searches the buttons added so far.
  setFocus(button(BotWindow::focusedButton()));
  // The listener lives in this window, so it may use it.
  addKeyListener([this](const tui::Key& key) {
    if (!key.is(tui::KeyKind::Escape) || !key.plain()) return false;
    close();
    return true;
  });
}

// Compares the exact label and gives null when no button has it, so the labels in build must match
// the one named by focusedButton.
std::shared_ptr<tui::Button> BotStatusWindow::button(const std::string& label) const {
  for (const auto& b : buttons_)
    if (b->label() == label) return b;
  return nullptr;
}

void BotStatusWindow::windowChanged(const BotWindow& window) {
  BotWindow::Label state = window.stateLabel();
  state_->setText(state.text);
  // Stays empty when both colours are default, which removes an earlier style: a label going from
  // bright red back to default loses its colour. One non-default colour is enough to set a full
  // style.
  std::optional<tui::Style> style;
  if (state.foreground != BotWindow::Colour::Default ||
      state.background != BotWindow::Colour::Default)
    style = tui::Style{toColor(state.foreground), toColor(state.background)};
  // The style is set only when it differs, whereas the texts are set on every call.
  if (state_->style() != style) state_->setStyle(style);
  BotWindow::Info info = window.info();
  time_->setText(info.time);
  channels_->setText(info.channels);
  messages_->setText(info.messages);
  errors_->setText(info.errors);
  usage_->setText(info.usage);
}

}  // namespace quorvel
