// A bot status window's data as its refresh fills it from the bot's summary: the state
// label follows only a new connection report, the information labels only a running bot.

#include <gtest/gtest.h>

#include "json/Parser.h"
#include "tui/BotWindow.h"

namespace quorvel {
namespace {

Quorvel::Summary summary(Quorvel::Link link, bool running, std::optional<std::size_t> channels) {
  Quorvel::Summary s;
  s.link = link;
  s.running = running;
  s.messagesSeen = 2;
  s.messagesHandled = 1;
  s.errorCount = 4;
  s.channels = channels;
  return s;
}

TEST(BotWindow, RefreshTakesANewLinkStateAndTheInfoOfARunningBot) {
  BotWindow window("alpha");
  EXPECT_EQ(window.stateLabel().text, " LAUNCHING ");

  // A label set directly stays while the bot reports nothing new.
  window.setState(BotWindow::State::Error);
  window.refresh(summary(Quorvel::Link::Launching, true, std::nullopt));
  EXPECT_EQ(window.stateLabel().text, "  * ERROR *   ");
  EXPECT_EQ(window.info().channels, "Joined Channels: 0");

  Quorvel::Summary connected = summary(Quorvel::Link::Connected, true, 3);
  connected.usage = json::Parser::parseObject(
      R"({"tokensSpent":7,"costEstimate":0.5,"unpricedTokensSpent":0,"untrackedRequests":0})");
  window.refresh(connected);
  EXPECT_EQ(window.stateLabel(), BotWindow::labelFor(BotWindow::State::Connected));
  BotWindow::Info info = window.info();
  EXPECT_FALSE(info.time.empty());
  EXPECT_EQ(info.channels, "Joined Channels: 3");
  EXPECT_EQ(info.messages, "Messages Handled: 1 / 2");
  EXPECT_EQ(info.errors, "Errors: 4");
  EXPECT_EQ(info.usage, "AI Tokens: 7 | Est. USD: $0.5 | Unpriced: 0 | Untracked: 0");

  // Without a client the last channel count stays.
  window.refresh(summary(Quorvel::Link::Connected, true, std::nullopt));
  EXPECT_EQ(window.info().channels, "Joined Channels: 3");
  EXPECT_EQ(window.info().usage, "");

  // A stopped bot still shows its connection's state, but its labels stand still.
  Quorvel::Summary stopped = summary(Quorvel::Link::Disconnected, false, 0);
  stopped.messagesSeen = 9;
  window.refresh(stopped);
  EXPECT_EQ(window.stateLabel().text, " DISCONNECTED ");
  EXPECT_EQ(window.info().messages, "Messages Handled: 1 / 2");
  EXPECT_EQ(window.info().channels, "Joined Channels: 3");
}

}  // namespace
}  // namespace quorvel
