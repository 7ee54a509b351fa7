#pragma once
// The process-wide model client: runs every bot's exchange with the Responses API, one at a
// time on its worker sequence "ChatGPT Realtime" (on the blocking pool), executes the model's
// function calls through the exchange's tool set, records each response's usage and hands
// back the cleaned answer (or a fixed apology). Also lists the provider's models. Made once
// at start-up; any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/ChatMessage.h"
#include "json/SharedObject.h"
#include "json/Value.h"
#include "model/ToolDefinitionCache.h"
#include "util/SequenceChecker.h"

namespace quorvel {

class ModelApiSettings;
class ModelToolSet;
class SerialExecutor;
class TaskPool;
class UsageTracker;

class ChatGPT {
 public:
  struct Options {
    /// Limits of each Responses request: a stalled endpoint must not hold every bot. The
    /// deadline bounds the whole request, from the connect to the answer's last byte, so an
    /// endpoint that trickles its answer fails as one that says nothing; the wait for the
    /// next bytes is never allowed longer than the deadline.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds readTimeout{180000};
    std::chrono::milliseconds requestDeadline{180000};
    /// Where the worker sequence runs; the process's blocking pool when none is given.
    TaskPool* pool = nullptr;
  };
  /// What an exchange hands back: the reply, or the failure that kept it from being made.
  using Answer = std::function<void(ChatMessagePtr reply, std::exception_ptr failure)>;
  /// The largest Responses or models answer accepted; a longer one fails the exchange.
  static constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
  static constexpr const char* kApology =
      "I'm sorry, I'm having trouble thinking right now. Give me a few minutes and try again.";

  explicit ChatGPT(const ModelApiSettings& settings);
  ChatGPT(const ModelApiSettings& settings, Options options);
  ~ChatGPT();
  ChatGPT(const ChatGPT&) = delete;
  ChatGPT& operator=(const ChatGPT&) = delete;

  /// Connects the usage tracker (which then requires a bot identifier for every exchange)
  /// and the hook told after each recorded response. The hook runs on the worker with no
  /// lock of this client held. Attaching none disconnects them and waits for a recording in
  /// flight (its hook included, unless called from that hook), so the old ones may go away
  /// once it returns: do not call it holding a lock the hook takes.
  void attach(UsageTracker* tracker, std::function<void(const std::string& botId)> onRecorded);

  /// Queues an exchange; the future yields the reply, or the apology on any failure.
  std::future<ChatMessagePtr> callChatGPT(std::optional<std::string> botId,
                                          std::shared_ptr<const json::SharedObject> botSettings,
                                          json::Array input, std::optional<std::string> user,
                                          std::shared_ptr<ModelToolSet> tools);
  std::future<ChatMessagePtr> callChatGPT(std::optional<std::string> botId,
                                          std::shared_ptr<const json::SharedObject> botSettings,
                                          json::Array input);
  /// Queues an exchange and calls `then` once, on the worker, with the reply (the apology on
  /// a failed exchange) or, when the exchange could not run, the failure (at once when the
  /// worker is shut down). Nothing waits for the answer; the usage ledger is written after.
  void callChatGPT(std::optional<std::string> botId,
                   std::shared_ptr<const json::SharedObject> botSettings, json::Array input,
                   std::optional<std::string> user, std::shared_ptr<ModelToolSet> tools,
                   Answer then);

  /// Posts one request and returns the parsed response; IoError for an error status or an
  /// "error" object, JsonError for a body that is not a JSON object.
  json::Object postResponse(const std::string& url, const json::Object& payload);
  /// The "output_text" parts of the message items, joined by single spaces.
  static std::string extractOutputText(const json::Array& output);
  /// The answer made fit for IRC: one line, no greeting prefix, quotes or disclaimers.
  std::string cleanResponseText(const std::string& text);

  /// The bot's value for key when its settings hold the key, else the master settings'
  /// value, else fallback (null reads as fallback, other non-texts as their JSON text).
  std::optional<std::string> resolveApiUrl(const json::Object& botSettings, std::string_view key,
                                           std::optional<std::string> fallback) const;
  /// Where the bot's Responses requests go.
  std::string resolveResponsesApiUrl(const json::Object& botSettings) const;

  /// The provider's model identifiers, unique and sorted; throws on any failure.
  json::Array fetchModels(const json::SharedObject& botSettings);
  /// Like fetchModels, but logs a failure and answers an empty array.
  json::Array listModels(const json::SharedObject& botSettings);

  /// Appends one entry to "openai.log".
  void log(std::string_view text);

 private:
  /// The tool definitions last offered, with their request text.
  struct ToolTexts {
    json::Array definitions;
    std::string compact;
  };
  json::Object postResponse(const std::string& url, const json::Object& payload,
                            const ToolTexts* tools);
  ChatMessagePtr runExchange(const std::optional<std::string>& botId, const json::Object& settings,
                             const json::Array& input, const std::optional<std::string>& user,
                             ModelToolSet* tools);
  std::string bearer() const;
  /// Records the response's usage for the bot and tells the hook, when a tracker is attached.
  void recordUsage(const std::optional<std::string>& botId, const std::string& url,
                   const json::Object& response);

  const ModelApiSettings& master_;
  const Options options_;
  std::mutex mutex_;                        // guards worker_
  std::unique_ptr<SerialExecutor> worker_;  // the destructor stops it before the rest go
  std::mutex usageMutex_;                   // guards the four below; held while tracker_ is used
  UsageTracker* tracker_ = nullptr;
  std::function<void(const std::string&)> onRecorded_;
  int recording_ = 0;                    // recordings between their count and the end of their hook
  std::thread::id recorder_;             // the thread running the hook while recording_ is 1
  std::condition_variable recorded_;     // told when recording_ falls to zero
  SequenceChecker workerSequence_;       // the worker; checked where the two below are used
  ToolTexts toolTexts_;                  // used on the worker sequence only
  ToolDefinitionCache definitionCache_;  // used on the worker sequence only
};

}  // namespace quorvel
