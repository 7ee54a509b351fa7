#pragma once
// One configured bot: its live settings object (shared with the master settings), its IRC
// client and connection handlers, channel-operator handling, counters and status, its log
// files and notes, its settings facade and state views, its reply and scheduler threads. Created and started by the bot registry and kept in a
// shared_ptr. Its operations may be called from any thread: the status, counters and flags
// are atomic, the maps thread-safe, and the bot's own lock guards its log appends, chat
// logs and channel-history calls (taken before the history's and the process log's locks).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/NoteLimit.h"
#include "bot/BotConversation.h"
#include "bot/BotNotes.h"
#include "bot/ChannelHistory.h"
#include "core/ChannelMessageEvent.h"
#include "bot/ChatLog.h"
#include "bot/ConversationBot.h"
#include "bot/OpRequests.h"
#include "core/PrivateMessageEvent.h"
#include "irc/IrcClient.h"
#include "irc/IrcListener.h"
#include "json/SharedObject.h"
#include "json/Value.h"
#include "util/GuardedRef.h"
#include "util/SerialExecutor.h"

namespace quorvel {

class BotHost;

class Quorvel : public std::enable_shared_from_this<Quorvel>,
                public ConversationBot,
                public irc::IrcListener {
 public:
  enum class Status { Disconnected, Connected, Error };
  /// What the connection last reported, as the status window's label shows it: Launching
  /// until the first report. Unlike the status word, a failed connect or a disable leaves it.
  enum class Link { Launching, Connected, Disconnected, Error };
  /// What the status window shows of the bot, read at one moment.
  struct Summary {
    Link link = Link::Launching;
    bool running = true;  // keepRunning
    std::uint64_t messagesSeen = 0, messagesHandled = 0, errorCount = 0;
    std::optional<std::size_t> channels;  // the client's channel count; none without a client
    std::optional<json::Object> usage;    // the usage totals; none without a usage tracker
  };
  static constexpr std::size_t maxNoteBytes = NoteLimit::maxBytes;

  /// A bot, not connected, using `settings` as its live settings object. Adds an empty
  /// "channels" object and "ignore" array when missing and creates the notes folder.
  Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host);
  ~Quorvel() override;
  Quorvel(const Quorvel&) = delete;
  Quorvel& operator=(const Quorvel&) = delete;

  // ---- State other parts read.
  const std::string& id() const noexcept override { return id_; }
  /// The live settings object; the same object the master settings hold under "bots".
  const std::shared_ptr<json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  /// The IRC client, none before the first connection.
  std::shared_ptr<irc::IrcClient> client() const;
  /// The configured nickname, read at construction and at every connect.
  std::string nickname() const override;
  bool isOwnNickname(const std::string& nick) const override;
  Status status() const noexcept { return status_.load(); }
  std::string statusText() const;
  static const char* statusText(Status status) noexcept;
  bool keepRunning() const noexcept { return keepRunning_.load(); }
  std::uint64_t messagesSeen() const noexcept { return messagesSeen_.load(); }
  std::uint64_t messagesHandled() const noexcept { return messagesHandled_.load(); }
  std::uint64_t errorCount() const noexcept { return errorCount_.load(); }
  void countSeen() noexcept override { ++messagesSeen_; }
  void countHandled() noexcept override { ++messagesHandled_; }
  /// The bot's own lock (re-entrant).
  std::recursive_mutex& lock() const noexcept { return lock_; }
  ChannelHistory& channelHistory() noexcept { return channelHistory_; }
  /// The "Quorvel Reply" thread: channel replies, private replies and greetings, in order.
  SerialExecutor& replyExecutor() noexcept override { return replyExecutor_; }
  /// The "Quorvel Scheduler" thread: delayed open-question checks.
  SerialExecutor& openQuestionScheduler() noexcept override { return openQuestionScheduler_; }
  std::shared_ptr<void> lifetime() override { return shared_from_this(); }
  /// The answering rules, private replies and greetings of this bot.
  BotConversation& conversation() noexcept { return conversation_; }
  Link linkState() const noexcept { return link_.load(); }
  Summary summary() const;

  // ---- Lifecycle.
  /// Sets keepRunning and connects when enabled.
  void start();
  /// Closes the current connection and opens a new one with the current settings; without
  /// a "server" the listeners hear that the bot needs its settings. Failures are handled here.
  void connect();
  /// Clears keepRunning and shuts the IRC client down.
  void shutdown();
  /// Stops the bot and ends every later call into the application (which is going away).
  void detach();
  /// The IRC client's exception callback: counts (unless advisory) and logs.
  void accept(const std::exception_ptr& failure);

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

  // ---- Channels and sending (need a client; failures reach the caller).
  void joinChannel(const std::string& name);
  void joinChannel(const std::string& name, const std::optional<std::string>& key);
  void partChannel(const std::string& name);
  void leaveChannel(const std::string& name);
  void sendNotice(const std::string& target, const std::string& text);
  void sendPrivateMessage(const std::string& target, const std::string& text);
  /// Adds the line to the channel history when the target is a channel name.
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body) override;
  /// The chat log of exactly this target, created empty when missing.
  std::shared_ptr<ChatLog> getChatLog(const std::string& target) override;

  // ---- Model exchanges and raw sends for the conversation handling.
  std::shared_ptr<ModelToolSet> createTools(const std::string& target) override;
  std::future<ChatMessagePtr> callModel(json::Array input, std::optional<std::string> user,
                                        std::shared_ptr<ModelToolSet> tools) override;
  void ircSendMessage(const std::string& target, const std::string& text) override;
  void ircSendNotice(const std::string& target, const std::string& text) override;
  bool ircInChannel(const std::string& channel) const override;

  // ---- Notifications (queued to the listeners' notifier thread).
  void fireStats() override;
  void fireChannelMessage(const ChannelMessageEvent& event) override;
  void firePrivateMessage(const PrivateMessageEvent& event) override;

  // ---- Channel-operator handling.
  bool isIrcOperator() const;
  bool botIsOp(const irc::Channel& channel) const;
  bool botIsOp(const std::string& channelName) const;
  void claimChannelOperator(const irc::Channel& channel);
  bool giveOp(const std::string& channelName, const std::string& nickname);
  void giveOp(const irc::Channel& channel, const irc::Member& member);
  void selfOpFailed(const std::string& channel, const std::string& reason);

  // ---- Settings facade and state views.
  void addChannelToSettings(const std::string& name);
  void addKeyChannelToSettings(const std::string& name, const std::optional<std::string>& key);
  void removeChannelFromSettings(const std::string& name);
  void setEnabled(bool enabled);
  void setModel(const std::string& model);
  void setPreamble(const std::optional<std::string>& preamble);
  json::Array getToolUrls() const;
  void setToolUrls(const json::Value& toolUrls);
  json::Object toJSONObject() const;
  std::string getStatusLine() const;
  json::Object getChannelView(const std::string& name);
  std::string getModel() const;
  std::string getPreamble() const;
  bool isEnabled() const;
  json::Array getAvailableModels();
  json::Object getEditorOptions() const;
  /// Tells the listeners that the bot needs its settings (the terminal opens its editor).
  void serverOptions();

  // ---- Settings edits.
  static json::Object validateEditorUpdate(const json::Object& update);
  /// Validates, stores through the application, then applies preamble, enabled state and
  /// reconnection, and notifies.
  void updateEditorOptions(const json::Object& update);

  // ---- Log files and notes.
  std::filesystem::path getLogFolder() const override;
  std::filesystem::path getNotesFolder() override;
  std::filesystem::path getNoteFile(std::string_view name, bool forWriting) override;
  void logAppend(std::string_view file, std::string_view text) noexcept override;
  void log(std::optional<std::string_view> message,
           const std::exception_ptr& failure) noexcept override;
  void log(const std::exception_ptr& failure) noexcept { log(std::nullopt, failure); }
  /// The log file name of a conversation (target + ".log"), or none when it would be
  /// anything but a plain log of the bot's folder (a "." or ".." segment, a path into the
  /// notes folder, the bot's own "exceptions.log" or "tools.log").
  static std::optional<std::string> conversationLogFile(std::string_view target);
  /// Appends to the conversation's log; a refused name writes nothing and is logged.
  void appendConversationLog(std::string_view target, std::string_view text) noexcept override;
  json::Array listNotes();
  std::string readNote(std::string_view name);
  void saveNote(std::string_view name, std::string_view text);
  void deleteNote(std::string_view name);

 private:
  void setStatus(Status status, std::optional<Link> label);
  /// Sets a status reported by the connection; false (and nothing set) once the bot has
  /// stopped its client, so an event still on its way cannot undo the stop.
  bool setConnectionStatus(Status status, Link label);
  void markStopped(bool stopped);
  void autoJoin();
  void shutdownClient(const std::shared_ptr<irc::IrcClient>& client);
  std::shared_ptr<irc::IrcClient> requireClient() const;
  static std::string channelKey(std::string_view name);

  const std::string id_;
  const std::shared_ptr<json::SharedObject> settings_;
  mutable GuardedRef<BotHost> host_;  // severed by detach(), when the application goes
  const std::filesystem::path logsFolder_;
  const BotNotes notes_;  // in the log folder of logsFolder_ and id_

  mutable std::recursive_mutex lock_;  // the bot's own lock; guards chatLogs_, logNames_
  std::map<std::string, std::shared_ptr<ChatLog>> chatLogs_;
  /// Whether each log file name written lately stays inside the bot's folder.
  std::map<std::string, bool, std::less<>> logNames_;

  mutable std::mutex stateMutex_;  // guards client_, clientRelay_, clientGeneration_, nickname_
  std::shared_ptr<irc::IrcClient> client_;
  std::shared_ptr<irc::IrcListener> clientRelay_;  // passes on the events of client_ only
  std::uint64_t clientGeneration_ = 0;
  std::string nickname_;

  std::mutex connectionMutex_;  // guards clientStopped_ and orders it with status changes
  bool clientStopped_ = false;

  std::atomic<Status> status_{Status::Disconnected};
  std::atomic<Link> link_{Link::Launching};
  std::atomic<bool> keepRunning_{true};
  std::atomic<bool> ircOperator_{false};
  std::atomic<std::uint64_t> messagesSeen_{0};
  std::atomic<std::uint64_t> messagesHandled_{0};
  std::atomic<std::uint64_t> errorCount_{0};
  OpRequests opRequests_;

  ChannelHistory channelHistory_;
  BotConversation conversation_;
  // Declared last so they stop first: their tasks use everything above.
  SerialExecutor openQuestionScheduler_;
  SerialExecutor replyExecutor_;
};

}  // namespace quorvel
