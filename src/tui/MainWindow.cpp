/*
 * Keeps a list with one line per bot, and adds a web button to the panel around it or takes it out
 * again. A line has two texts: the stored one is the bare identifier, which searches go by, and
 * the drawn one comes from a render function. Adding, removing and finding lines and switching the
 * button share one mutex, so that a check and the change based on it stay together.
 */
#include "tui/MainWindow.h"

#include "bot/Quorvel.h"
#include "util/Text.h"

namespace quorvel {
namespace {

constexpr int identifierColumns = 15;

// The identifier at the start of a line's text: bot identifiers hold no blanks.
std::string_view identifierOf(std::string_view text) { return text.substr(0, text.find(' ')); }

}  // namespace

MainWindow::MainWindow()
    : botList_(std::make_shared<tui::ActionList>()),
      listPanel_(tui::Panel::vertical()),
      webButton_(std::make_shared<tui::Button>("Open Web Interface")) {
  setPlacement(tui::Placement::Centered);
  // Eight lines (more scroll): the window then leaves the bars visible down to 60 by 14.
  botList_->setPreferredSize(tui::Size{56, 8});
  auto bordered = tui::Panel::vertical();
  bordered->setBorder("Loaded Bots");
  bordered->add(botList_, {.fill = true, .grow = true});
  listPanel_->add(bordered, {.fill = true, .grow = true});
  setContent(listPanel_);
  setFocus(botList_);
}

void MainWindow::setOpenBot(BotAction action) {
  std::lock_guard lock(mutex_);
  openBot_ = std::move(action);
}

void MainWindow::setWebAction(std::function<void()> action) {
  webButton_->setAction(std::move(action));
}

void MainWindow::addBot(const std::shared_ptr<Quorvel>& bot) {
  if (!bot) return;
  std::lock_guard lock(mutex_);
  // The line holds its bot, so a line drawn while its bot is being removed still shows it.
  tui::ActionList::Item item;
  item.text = bot->id();
  item.action = [this, bot] {
    BotAction open;
    {
      // The action is copied under the lock and called after its release: it may then call back
      // into this window, which would deadlock on the non-recursive mutex otherwise.
      std::lock_guard lock(mutex_);
      open = openBot_;
    }
    if (open) open(bot);
  };
  item.render = [bot] { return lineText(*bot); };
  botList_->addItem(std::move(item));
}

bool MainWindow::removeBot(const Quorvel& bot) {
  std::lock_guard lock(mutex_);
  // Search and removal share one lock, because another removal in between would shift the lines
  // and make the index point at a different bot.
  int index = indexLocked(bot.id());
  if (index < 0) return false;
  botList_->removeItem(static_cast<std::size_t>(index));
  return true;
}

int MainWindow::getMainListIndex(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return indexLocked(id);
}

int MainWindow::indexLocked(std::string_view id) const {
  std::vector<std::string> texts = botList_->texts();
  // The whole first word is compared, so "bot1" does not find the line of "bot10".
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (identifierOf(texts[i]) == id) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> MainWindow::selectedIdentifier() const {
  std::optional<std::string> text = botList_->selectedText();
  if (!text) return std::nullopt;
  return std::string(identifierOf(*text));
}

std::vector<std::string> MainWindow::labels() const { return botList_->texts(); }

void MainWindow::refreshWebButton(bool running) {
  std::lock_guard lock(mutex_);
  bool shown = listPanel_->contains(webButton_);
  if (running && !shown)
    listPanel_->add(webButton_);
  else if (!running && shown)
    listPanel_->remove(webButton_);
}

bool MainWindow::isWebButtonShown() const {
  std::lock_guard lock(mutex_);
  return listPanel_->contains(webButton_);
}

std::string MainWindow::lineText(const Quorvel& bot) {
  return createSizedString(bot.id(), identifierColumns) + " [" + bot.views().getStatusLine() + "]";
}

std::string MainWindow::createSizedString(std::optional<std::string_view> text, int size) {
  if (!text) return getPaddingSpace(size);
  if (size < 1) return {};
  // Lengths count UTF-16 units, not bytes. With size 5, "abc" has 3 units and gets 2 blanks. With
  // size 3, "ab" followed by a two-unit character has 4 units; the cut leaves "ab", and one blank
  // fills the gap.
  const std::size_t length = Text::utf16Length(*text);
  const auto wanted = static_cast<std::size_t>(size);
  if (length == wanted) return std::string(*text);
  std::string out = length > wanted ? Text::utf16Prefix(*text, wanted) : std::string(*text);
  // A cut never splits a surrogate pair, so it may come out one short: pad that too.
  return out + getPaddingSpace(static_cast<int>(wanted - Text::utf16Length(out)));
}

std::string MainWindow::getPaddingSpace(int count) {
  return count < 1 ? std::string() : std::string(static_cast<std::size_t>(count), ' ');
}

}  // namespace quorvel
