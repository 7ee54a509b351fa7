/*
 * Lets the operator open a channel the bot is in or join another. start() hands the dialog to a
 * worker and logs what it throws; run() shows the list and, for a join, one or two prompts. The
 * bot is fetched again after the waiting, since it may have gone meanwhile.
 */
#include "tui/ChannelListDialog.h"

#include "bot/Quorvel.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/ListSelectDialog.h"
#include "tui/toolkit/TextInputDialog.h"
#include "util/Errors.h"

namespace quorvel {
namespace {

std::optional<std::string> ask(TerminalContext& context, const std::string& title) {
  return tui::TextInputDialog::show(context.gui, title, "", "", {30, 1});
}

}  // namespace

void ChannelListDialog::start(TerminalContext& context, const LiveBot& bot) {
  context.workers.start(
      {}, [&context, bot] { run(context, bot); }, [bot](std::exception_ptr e) { bot.log(e); });
}

void ChannelListDialog::run(TerminalContext& context, const LiveBot& bot) {
  std::vector<std::string> items;
  {
    // The scope ends before the list is shown, so this function does not keep the bot or its
    // client alive while the operator decides.
    auto b = bot.get();
    if (!b) return;
    auto client = b->client();
    if (!client) throw IllegalState("bot is not connected");
    for (const auto& channel : client->channels()) items.push_back(channel->name);
  }
  // Choices below this count are channels. With 2 channels, 0 and 1 open a view, 2 joins and 3
  // joins with a key.
  const std::size_t channels = items.size();
  items.push_back(joinItem);
  items.push_back(joinWithKeyItem);

  auto choice = tui::ListSelectDialog::show(context.gui, "Channels", "", items, {50, 10});
  if (!choice) return;
  if (*choice < channels) {
    if (auto b = bot.get(); b && context.openChannel) context.openChannel(b, items[*choice]);
    return;
  }
  auto name = ask(context, "Enter Channel Name");
  if (!name || name->empty()) return;
  if (*choice == channels) {
    if (auto b = bot.get()) b->joinChannel(*name);
    return;
  }
  auto key = ask(context, "Enter Channel Key");
  // A cancelled or empty key gives up the join instead of trying it without a key.
  if (!key || key->empty()) return;
  if (auto b = bot.get()) b->joinChannel(*name, key);
}

}  // namespace quorvel
