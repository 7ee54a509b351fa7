#pragma once
// One configured bot, made of parts: its files (logs, chat logs, channel history, notes),
// its IRC connection (client, status, reconnection, operator handling), its settings facade,
// its views (status object, channel view, summary) and its conversation (answering rules,
// reply and scheduler sequences). The bot passes the IRC events to the parts and answers the
// conversation's needs; the web and terminal read its views and give it commands. Created
// and started by the bot registry and kept in a shared_ptr; any thread. The lock order is
// in docs/ARCHITECTURE.md.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bot/BotConnection.h"
#include "bot/BotConversation.h"
#include "bot/BotCounters.h"
#include "bot/BotFiles.h"
#include "bot/BotSettings.h"
#include "bot/BotViews.h"
#include "bot/ConversationBot.h"
#include "bot/QuorvelListener.h"
#include "core/NoteLimit.h"
#include "irc/IrcClient.h"
#include "irc/IrcListener.h"
#include "json/SharedObject.h"
#include "json/Value.h"
#include "util/GuardedRef.h"
#include "util/SerialExecutor.h"

namespace quorvel {

class BotHost;

class Quorvel final : public std::enable_shared_from_this<Quorvel>,
                      public ConversationBot,
                      public irc::IrcListener {
 public:
  using Status = BotConnection::Status;
  using Link = BotConnection::Link;
  using Summary = BotViews::Summary;
  static constexpr std::size_t maxNoteBytes = NoteLimit::maxBytes;

  /// A bot, not connected, using `settings` as its live settings object. Adds an empty
  /// "channels" object and "ignore" array when missing and creates the notes folder.
  Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host);
  ~Quorvel() override;
  Quorvel(const Quorvel&) = delete;
  Quorvel& operator=(const Quorvel&) = delete;

  // ---- State.
  const std::string& id() const noexcept override { return id_; }
  /// The live settings object; the same object the master settings hold under "bots".
  const std::shared_ptr<json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  /// The IRC client, none before the first connection.
  std::shared_ptr<irc::IrcClient> client() const { return connection_.client(); }
  /// The configured nickname, read at construction and at every connect.
  std::string nickname() const override { return connection_.nickname(); }
  bool isOwnNickname(const std::string& nick) const override {
    return connection_.isOwnNickname(nick);
  }
  bool isSiblingNickname(const std::string& nick) const override;
  Status status() const noexcept { return connection_.status(); }
  std::string statusText() const { return BotConnection::statusText(status()); }
  Link linkState() const noexcept { return connection_.link(); }
  bool keepRunning() const noexcept { return counters_.keepRunning.load(); }
  std::uint64_t messagesSeen() const noexcept { return counters_.messagesSeen.load(); }
  std::uint64_t messagesHandled() const noexcept { return counters_.messagesHandled.load(); }
  std::uint64_t errorCount() const noexcept { return connection_.errorCount(); }
  void countSeen() noexcept override { ++counters_.messagesSeen; }
  void countHandled() noexcept override { ++counters_.messagesHandled; }

  // ---- Lifecycle (commands).
  /// Sets keepRunning and connects when enabled.
  void start();
  /// Closes the current connection and opens a new one with the current settings; without
  /// a "server" the listeners hear that the bot needs its settings. Failures are handled here.
  void connect();
  /// Clears keepRunning and shuts the IRC client down.
  void shutdown();
  /// Stops the bot and ends every later call into the application (which is going away).
  void detach();

  // ---- IRC events.
  void onConnected(const irc::ConnectedEvent& event) override;
  void onRegistered(const irc::RegisteredEvent& event) override;
  void onConnectionClosed(const irc::ConnectionClosedEvent& event) override;
  void onConnectionFailed(const irc::ConnectionFailedEvent& event) override;
  void onConnectionEnded(const irc::ConnectionEndedEvent& event) override;
  void onChannelInvite(const irc::ChannelInviteEvent& event) override;
  void onChannelNamesUpdated(const irc::ChannelNamesUpdatedEvent& event) override;
  void onNumeric(const irc::NumericEvent& event) override;
  void onChannelJoin(const irc::ChannelJoinEvent& event) override;
  void onChannelMessage(const irc::ChannelMessageEvent& event) override;
  void onPrivateMessage(const irc::PrivateMessageEvent& event) override;

  // ---- Channels and sending (commands; need a client, failures reach the caller).
  void joinChannel(const std::string& name);
  void joinChannel(const std::string& name, const std::optional<std::string>& key);
  void partChannel(const std::string& name);
  void leaveChannel(const std::string& name);
  void sendNotice(const std::string& target, const std::string& text);
  void sendPrivateMessage(const std::string& target, const std::string& text);
  bool botIsOp(const std::string& channelName) const { return connection_.botIsOp(channelName); }
  bool giveOp(const std::string& channelName, const std::string& nick) {
    return connection_.giveOp(channelName, nick);
  }

  // ---- Notifications (queued to the listeners' notifier sequence).
  void fireStats() override;
  void fireChannelMessage(const ChannelMessageEvent& event) override;
  void firePrivateMessage(const PrivateMessageEvent& event) override;

  // ---- Parts.
  /// The settings facade: single values, the editor update and the readers.
  BotSettings& facade() noexcept { return facade_; }
  const BotSettings& facade() const noexcept { return facade_; }
  /// The snapshots the web and terminal read.
  const BotViews& views() const noexcept { return views_; }
  /// The notes of the bot.
  const BotNotes& notes() const noexcept { return files_.notes(); }
  /// The bot's log files, chat logs and channel history.
  BotFiles& files() noexcept { return files_; }
  /// The channel-operator handling of the connection.
  BotConnection& connection() noexcept { return connection_; }

  /// The models the bot's endpoint lists (an empty array on any failure).
  json::Array getAvailableModels();

  // ---- Log files and notes.
  std::filesystem::path getLogFolder() const override { return files_.getLogFolder(); }
  std::filesystem::path getNotesFolder() override { return files_.getNotesFolder(); }
  std::filesystem::path getNoteFile(std::string_view name, bool forWriting) override {
    return files_.getNoteFile(name, forWriting);
  }
  NotesListing::Names noteNames() override { return files_.noteNames(); }
  void logAppend(std::string_view file, std::string_view text) noexcept override {
    files_.logAppend(file, text);
  }
  void log(std::optional<std::string_view> message,
           const std::exception_ptr& failure) noexcept override {
    files_.log(message, failure);
  }
  void log(const std::exception_ptr& failure) noexcept { files_.log(std::nullopt, failure); }

  // ---- What the conversation needs of its bot.
  void appendConversationLog(std::string_view target, std::string_view text) noexcept override {
    files_.appendConversationLog(target, text);
  }
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body) override {
    files_.recordChannelMessage(target, sender, body);
  }
  std::shared_ptr<ChatLog> getChatLog(const std::string& target) override {
    return files_.chatLog(target);
  }
  /// The "Quorvel Reply" sequence: channel replies, private replies and greetings, in order.
  SerialExecutor& replyExecutor() noexcept override { return replyExecutor_; }
  /// The "Quorvel Scheduler" sequence: delayed open-question checks.
  SerialExecutor& openQuestionScheduler() noexcept override { return openQuestionScheduler_; }
  std::shared_ptr<void> lifetime() override { return shared_from_this(); }
  std::shared_ptr<ModelToolSet> createTools(const std::string& target) override;
  void callModel(json::Array input, std::optional<std::string> user,
                 std::shared_ptr<ModelToolSet> tools, ModelAnswer then) override;
  void ircSendMessage(const std::string& target, const std::string& text) override;
  void ircSendNotice(const std::string& target, const std::string& text) override;
  bool ircInChannel(const std::string& channel) const override;

 private:
  BotConnection::Hooks connectionHooks();
  /// What the client holds the bot through: the connection and the bot as its listener.
  std::pair<std::weak_ptr<BotConnection>, std::weak_ptr<irc::IrcListener>> clientHolds();
  BotSettings::Hooks settingsHooks();
  std::optional<json::Object> usageTotals() const;
  /// Tells the listeners that the bot needs its settings (the terminal opens its editor).
  void needsSettings();
  /// Queues `deliver(listener, bot)` for the listeners, unless none would receive it.
  template <typename Deliver>
  void notify(QuorvelListener::Kind kind, Deliver deliver);

  const std::string id_;
  const std::shared_ptr<json::SharedObject> settings_;
  mutable GuardedRef<BotHost> host_;  // severed by detach(), when the application goes
  BotFiles files_;
  BotCounters counters_;
  BotConnection connection_;
  BotSettings facade_;
  BotViews views_;
  BotConversation conversation_;
  // Declared last so they stop first: their tasks use everything above.
  SerialExecutor openQuestionScheduler_;
  SerialExecutor replyExecutor_;
};

}  // namespace quorvel
