#include "model/ChatGPT.h"

#include <algorithm>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "core/BotEditorOptions.h"
#include "core/ModelApiSettings.h"
#include "json/Parser.h"
#include "json/Writer.h"
#include "model/ApiUrls.h"
#include "model/ModelToolSet.h"
#include "model/OpenAIEndpoints.h"
#include "model/ReplyText.h"
#include "model/UsageTracker.h"
#include "net/HttpClient.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/SerialExecutor.h"
#include "util/Text.h"
#include "util/WorkPools.h"

namespace quorvel {

namespace {

// Starts the ANSI colour sequences in the log lines; "[0m" after it switches the colour off again.
constexpr const char* kEsc = "\x1b";
// Applies when the bot's settings give no "maxToolRounds".
constexpr std::int64_t kDefaultToolRounds = 5;
constexpr auto kModelsConnectTimeout = std::chrono::milliseconds(10000);
constexpr auto kModelsReadTimeout = std::chrono::milliseconds(15000);

// The body read line by line (lines ended by LF, CR or CR LF) and joined with `separator`
// (a single character or nothing), in place: answers may be large.
void joinLines(std::string& body, std::string_view separator) {
  // `out` never passes `i`, because each step reads at least one character and writes at most one;
  // a separator longer than one character would overwrite unread text. With "\n" as separator,
  // "a\r\nb\n" becomes "a\nb".
  std::size_t out = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\r' && c != '\n') {
      body[out++] = c;
      continue;
    }
    if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    if (i + 1 < body.size())  // the last line's end adds nothing
      for (char s : separator) body[out++] = s;
  }
  body.resize(out);
}

// The answer's body as text, or the refusal of one that is too large.
net::HttpResponse sendCapped(net::HttpRequest& request, std::string_view api) {
  // The limit makes the client throw its own error type, which is turned into an IoError that
  // names the API.
  request.maxBodyBytes = ChatGPT::kMaxAnswerBytes;
  try {
    return net::HttpClient::send(request);
  } catch (const net::HttpBodyTooLargeError&) {
    throw IoError(std::string(api) + " answer refused: larger than " +
                  std::to_string(ChatGPT::kMaxAnswerBytes) + " bytes");
  }
}

std::string withoutFinalNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Stands in the payload for the tool definitions, whose texts are written once per change.
constexpr std::string_view kToolsPlaceholder = "\x01tools\x01";

// Puts `text` in place of the last occurrence of `what`.
void spliceLast(std::string& into, const std::string& what, const std::string& text) {
  // Searching from the end matters: conversation text earlier in the body may hold the same
  // characters and must stay as it is. Without a match `into` is unchanged.
  std::size_t at = into.rfind(what);
  if (at != std::string::npos) into.replace(at, what.size(), text);
}

}  // namespace

ChatGPT::ChatGPT(const ModelApiSettings& settings) : ChatGPT(settings, Options{}) {}

// Only a reference to the settings is kept, so they must outlive this client.
ChatGPT::ChatGPT(const ModelApiSettings& settings, Options options)
    : master_(settings), options_(options) {}

ChatGPT::~ChatGPT() {
  // The worker's exchange uses the members declared after it: it ends before they go.
  std::unique_ptr<SerialExecutor> worker;
  {
    // The lock covers only the move. shutdown() runs after it is released, since callChatGPT takes
    // the same mutex.
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker) worker->shutdown();
}

void ChatGPT::attach(UsageTracker* tracker,
                     std::function<void(const std::string& botId)> onRecorded) {
  std::function<void(const std::string&)> old;  // dropped after the lock
  std::unique_lock lock(usageMutex_);
  // A detach waits for the hook in flight; the hook itself may detach.
  if (!tracker)
    recorded_.wait(lock,
                   [&] { return recording_ == 0 || recorder_ == std::this_thread::get_id(); });
  tracker_ = tracker;
  old = std::exchange(onRecorded_, std::move(onRecorded));
}

void ChatGPT::recordUsage(const std::optional<std::string>& botId, const std::string& url,
                          const json::Object& response) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(usageMutex_);
    if (!tracker_) return;
    if (!botId) throw InvalidArgument("A bot identifier is required for usage tracking");
    tracker_->count(*botId, url, response);
    if (!onRecorded_) return;
    hook = onRecorded_;
    ++recording_;
    recorder_ = std::this_thread::get_id();
  }
  // The hook reaches into the application (the registry, the bot's listeners): it runs with
  // no lock of ours held, and goes, failed or not, before a detach waiting for it may return.
  struct Finish {
    ChatGPT& client;
    std::function<void(const std::string&)>& hook;
    ~Finish() {
      hook = nullptr;
      {
        std::lock_guard lock(client.usageMutex_);
        if (--client.recording_ == 0) client.recorder_ = std::thread::id();
      }
      client.recorded_.notify_all();
    }
  } finish{*this, hook};
  hook(*botId);
}

void ChatGPT::log(std::string_view text) { ProcessLog::append("openai.log", text); }

std::string ChatGPT::bearer() const {
  // The key is read for each request and not kept here.
  std::string key = master_.openAiKey();
  // Whatever an answer repeats of the key is redacted in every log.
  ProcessLog::addSecret(key);
  return "Bearer " + key;
}

std::future<ChatMessagePtr> ChatGPT::callChatGPT(
    std::optional<std::string> botId, std::shared_ptr<const json::SharedObject> botSettings,
    json::Array input) {
  return callChatGPT(std::move(botId), std::move(botSettings), std::move(input), std::nullopt,
                     nullptr);
}

std::future<ChatMessagePtr> ChatGPT::callChatGPT(
    std::optional<std::string> botId, std::shared_ptr<const json::SharedObject> botSettings,
    json::Array input, std::optional<std::string> user, std::shared_ptr<ModelToolSet> tools) {
  // std::function needs a copyable callable and a promise can only be moved, so the callback
  // shares it through a pointer.
  auto promise = std::make_shared<std::promise<ChatMessagePtr>>();
  std::future<ChatMessagePtr> result = promise->get_future();
  callChatGPT(std::move(botId), std::move(botSettings), std::move(input), std::move(user),
              std::move(tools), [promise](ChatMessagePtr reply, std::exception_ptr failure) {
                if (failure)
                  promise->set_exception(failure);
                else
                  promise->set_value(std::move(reply));
              });
  return result;
}

void ChatGPT::callChatGPT(std::optional<std::string> botId,
                          std::shared_ptr<const json::SharedObject> botSettings, json::Array input,
                          std::optional<std::string> user, std::shared_ptr<ModelToolSet> tools,
                          Answer then) {
  // Thrown to the caller directly, before anything is queued; the overloads that return a future
  // throw it too instead of storing it.
  if (!botSettings) throw InvalidArgument("Bot settings are required");
  // Shared between the queued task and this call, so that the callback is still at hand when the
  // post is refused and the task is gone.
  auto answer = std::make_shared<Answer>(std::move(then));
  bool queued;
  {
    std::lock_guard lock(mutex_);
    // The worker is made by the first exchange, under the lock, so that two first callers cannot
    // make two.
    if (!worker_)
      worker_ = std::make_unique<SerialExecutor>(
          "ChatGPT Realtime", [](std::exception_ptr e) { ProcessLog::log(e); },
          options_.pool ? options_.pool : &WorkPools::shared().blocking());
    queued = worker_->post([this, answer, botId = std::move(botId),
                            botSettings = std::move(botSettings), input = std::move(input),
                            user = std::move(user), tools = std::move(tools)]() mutable {
      ChatMessagePtr reply;
      std::exception_ptr failure;
      try {
        // Taken when the exchange starts, not when it was queued. It stands outside the inner try
        // because the apology needs the nickname from it; if it throws, the caller gets a failure
        // and no apology.
        json::Object settings = botSettings->snapshot();
        try {
          reply = runExchange(botId, settings, input, user, tools.get());
        } catch (const std::bad_alloc&) {
          // Running out of memory is passed to the outer handler and reported as a failure, since
          // building an apology would need memory too.
          throw;
        } catch (...) {
          ProcessLog::log(std::current_exception());
          reply = ChatMessage::create(settings.getText("nickname", ""), std::nullopt, kApology);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // The exchange's tools may hold the bot: they go before its answer does.
      tools.reset();
      // An exception from the callback is logged and does not stop the steps after it. Clearing
      // the callback then frees what it captured, even while another owner still holds the
      // pointer.
      Threads::guard([&] { (*answer)(std::move(reply), failure); },
                     [](std::exception_ptr e) { ProcessLog::log(e); });
      *answer = nullptr;
      // The usage counted during the exchange is written once the answer is on its way.
      std::lock_guard usageLock(usageMutex_);
      if (tracker_) tracker_->writeLedger();
    });
  }
  // Runs on the caller's thread once mutex_ is released, so the callback may use this client.
  if (!queued)
    (*answer)(nullptr, std::make_exception_ptr(std::runtime_error("executor is shut down")));
}

ChatMessagePtr ChatGPT::runExchange(const std::optional<std::string>& botId,
                                    const json::Object& settings, const json::Array& input,
                                    const std::optional<std::string>& user, ModelToolSet* tools) {
  QUORVEL_CHECK_SEQUENCE(workerSequence_);
  {
    // Refuses an exchange without a bot before any request is sent. The lock is dropped again at
    // once, so attach does not wait for the network.
    std::lock_guard lock(usageMutex_);
    if (tracker_ && !botId)
      throw InvalidArgument("A bot identifier is required for usage tracking");
  }
  const std::string url = resolveResponsesApiUrl(settings);
  json::Array working = input;
  const json::Array definitions = tools ? definitionCache_.definitions(*tools) : json::Array{};
  // The text is written anew only when the definitions differ from the last ones offered. It is
  // written before they are stored, so a writer that throws leaves the old pair matching.
  if (!definitions.empty() && !(toolTexts_.definitions == definitions)) {
    toolTexts_.compact = json::Writer::compact(json::Value(definitions));
    toolTexts_.definitions = definitions;
  }
  // At least one round runs, even for a setting of 0 or -3.
  const std::int64_t rounds =
      std::max<std::int64_t>(1, settings.getInt("maxToolRounds", kDefaultToolRounds));
  std::string answer;
  for (std::int64_t k = 0; k < rounds; ++k) {
    // `working` is moved into the request and is not usable until it is taken back after the post.
    json::Object request{{"model", settings.getText("model", BotEditorOptions::kDefaultModel)},
                         {"input", std::move(working)}};
    if (user) request.set("user", *user);
    if (!definitions.empty()) {
      // "tools" must be set after "input", "user" and "instructions", which can carry foreign
      // text; the splice replaces the last placeholder in the body.
      request.set("instructions", tools->getInstructions());
      request.set("tools", std::string(kToolsPlaceholder));
      // The last round forbids calls so that the model has to answer in text: with 5 rounds, k = 0
      // to 3 send "auto" and k = 4 sends "none". With one round, the first request already sends
      // "none".
      request.set("tool_choice", k == rounds - 1 ? "none" : "auto");
    }
    json::Object response = postResponse(url, request, definitions.empty() ? nullptr : &toolTexts_);
    // The input goes back to the working list without a copy; the request is done with.
    working = std::move(request.at("input").asArray());
    // Counted in every round, so an exchange with two tool rounds and a final answer records three
    // responses.
    recordUsage(botId, url, response);
    json::Value* outputValue = response.find("output");
    json::Array output;
    // Anything but an array leaves `output` empty, which ends the loop below for want of calls.
    if (outputValue && outputValue->isArray()) output = std::move(outputValue->asArray());
    std::string text = Text::trim(extractOutputText(output));
    if (!text.empty()) {
      // Text that comes along with tool calls is kept: "Checking." and then "It is 5." give
      // "Checking. It is 5."
      if (!answer.empty()) answer += ' ';
      answer += text;
    }
    // All output items go in before any result. With 3 items in `working` and an output of one
    // message and two calls, the places are 4 and 5 and the results land at 6 and 7.
    std::vector<std::size_t> calls;  // places in `working`, which may still grow
    for (json::Value& item : output) {
      if (!item.isObject()) continue;
      if (item.asObject().getText("type", "") == "function_call") calls.push_back(working.size());
      working.push_back(std::move(item));
    }
    output.clear();
    if (calls.empty() || !tools) break;
    for (std::size_t place : calls) {
      const json::Object& call = working[place].asObject();
      // These are copies because the push_back below may move the list's storage and leave `call`
      // dangling.
      const std::string name = call.getText("name", "");
      const std::string arguments = call.getText("arguments", "{}");
      const std::string callId = call.getText("call_id", "");
      log(std::string(kEsc) + "[0;96mTool call: " + name + " " + arguments + kEsc + "[0m");
      // Calls run one after another in the model's order; an exception here ends the whole
      // exchange.
      std::string result = tools->execute(name, arguments);
      log(std::string(kEsc) + "[0;96mTool result: " + result + kEsc + "[0m");
      working.push_back(json::Object{
          {"type", "function_call_output"}, {"call_id", callId}, {"output", std::move(result)}});
    }
  }
  return ChatMessage::create(settings.getText("nickname", ""), std::nullopt,
                             cleanResponseText(answer));
}

json::Object ChatGPT::postResponse(const std::string& url, const json::Object& payload) {
  // Without tool texts the payload is sent as given, with no placeholder replaced.
  return postResponse(url, payload, nullptr);
}

json::Object ChatGPT::postResponse(const std::string& url, const json::Object& payload,
                                   const ToolTexts* tools) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", bearer()}};
  request.connectTimeout = options_.connectTimeout;
  request.readTimeout = std::min(options_.readTimeout, options_.requestDeadline);
  request.followRedirects = false;
  request.keepAlive = true;        // one connection serves every exchange with the same endpoint
  net::HttpClient::checkUrl(url);  // an unusable address fails before anything is traced
  request.body = json::Writer::compact(payload);
  if (tools) {
    // "tools" comes after everything a user could have written into the payload.
    const std::string placeholder = json::Value(std::string(kToolsPlaceholder)).dump();
    spliceLast(*request.body, "\"tools\":" + placeholder, "\"tools\":" + tools->compact);
  }
  // The request is traced from the body on the wire, while its answer is awaited; one that
  // fails before it is sent is traced all the same.
  bool traced = false;
  auto trace = [&] {
    if (traced) return;
    traced = true;
    log(std::string(kEsc) + "[0;92mSending Payload to " + url + ".." + kEsc + "[0m");
    log(json::Writer::indent(*request.body));
  };
  request.onSent = trace;
  net::HttpResponse response;
  const auto started = std::chrono::steady_clock::now();
  request.deadline = started + options_.requestDeadline;
  try {
    response = sendCapped(request, "Responses API");
  } catch (const net::HttpTimeoutError& e) {
    trace();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    throw net::HttpTimeoutError("Responses API request to " + url + " timed out after " +
                                std::to_string(took.count()) + " ms: " + e.what());
  } catch (...) {
    trace();
    throw;
  }
  trace();
  request.body.reset();

  std::string body = Text::sanitizeUtf8(response.body);
  response.body = std::string();
  joinLines(body, "\n");
  const std::string status = std::to_string(response.status);
  log(std::string(kEsc) + "[0;93mAPI RESPONSE (HTTP " + status + "):" + kEsc + "[0m");
  if (response.status >= 400) {
    log(body);
    throw IoError("Responses API returned HTTP " + status + ": " + body);
  }
  json::Object parsed;
  try {
    parsed = json::Parser::parseObject(body);
  } catch (const JsonError&) {
    log(body);  // what arrived in place of a response, for the operator to see
    throw;
  }
  body = std::string();
  log(withoutFinalNewline(json::Writer::pretty(parsed)));
  const json::Value* error = parsed.find("error");
  if (error && error->isObject()) throw IoError("Responses API error: " + error->dump());
  return parsed;
}

// Items other than messages, such as function calls, and parts of other types are skipped. Parts
// "Hi" and "there" give "Hi there", across items as well as within one.
std::string ChatGPT::extractOutputText(const json::Array& output) {
  std::string text;
  for (const json::Value& item : output) {
    if (!item.isObject() || item.asObject().getText("type", "") != "message") continue;
    const json::Value* content = item.asObject().find("content");
    if (!content || !content->isArray()) continue;
    for (const json::Value& part : content->asArray()) {
      if (!part.isObject()) continue;
      const json::Value* type = part.asObject().find("type");
      if (!type || !type->isString() || type->asString() != "output_text") continue;
      if (!text.empty()) text += ' ';
      text += part.asObject().getText("text", "");
    }
  }
  return text;
}

std::string ChatGPT::cleanResponseText(const std::string& input) {
  ReplyText::Cleaned cleaned = ReplyText::clean(input);
  if (cleaned.removedGreeting) log("Removed GREETING:");
  if (cleaned.removedQuotes) log("Removed Silly Quotes!");
  // The move is spelled out because a member of a local object is not moved on return by itself.
  return std::move(cleaned.text);
}

std::optional<std::string> ChatGPT::resolveApiUrl(const json::Object& botSettings,
                                                  std::string_view key,
                                                  std::optional<std::string> fallback) const {
  return ApiUrls::resolve(botSettings.find(key), master_.apiUrl(key), std::move(fallback));
}

std::string ChatGPT::resolveResponsesApiUrl(const json::Object& botSettings) const {
  // Neither lookup has a fallback, so each address may be absent and ApiUrls::responses settles
  // the result.
  return ApiUrls::responses(resolveApiUrl(botSettings, "responsesApiUrl", std::nullopt),
                            resolveApiUrl(botSettings, "completionsApiUrl", std::nullopt));
}

json::Array ChatGPT::fetchModels(const json::SharedObject& botSettings) {
  // Dereferencing is sound because a fallback is given, so there is a value even when neither
  // settings hold the key.
  const std::string url =
      *resolveApiUrl(botSettings.snapshot(), "modelsApiUrl", std::string(OpenAIEndpoints::models));
  net::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", bearer()}};
  request.connectTimeout = kModelsConnectTimeout;
  request.readTimeout = kModelsReadTimeout;
  request.followRedirects = false;
  net::HttpResponse response = sendCapped(request, "Models API");
  if (response.status >= 400)
    throw IoError("Models API returned HTTP " + std::to_string(response.status));
  if (response.body.empty()) throw IoError("Models API returned an empty body");
  std::string body = Text::sanitizeUtf8(response.body);
  response.body = std::string();
  // Lines are joined with nothing: JSON allows no raw line break inside a string, so none of the
  // content is lost.
  joinLines(body, "");
  json::Object parsed = json::Parser::parseObject(body);
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // A response without a "data" array yields an empty list, not an error.
  if (const json::Value* data = parsed.find("data"); data && data->isArray()) {
    for (const json::Value& entry : data->asArray()) {
      if (!entry.isObject()) continue;
      const json::Value* id = entry.asObject().find("id");
      if (!id || id->isNull()) continue;
      std::string text = id->textOr();
      // The set only filters repeats and the vector is what gets sorted: "b", "a", "b" come out as
      // "a", "b".
      if (seen.insert(text).second) ids.push_back(std::move(text));
    }
  }
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return Text::utf16Less(a, b); });
  json::Array out;
  for (std::string& id : ids) out.emplace_back(std::move(id));
  return out;
}

json::Array ChatGPT::listModels(const json::SharedObject& botSettings) {
  try {
    // An empty array can mean a failure or an empty list; a caller that must tell them apart needs
    // fetchModels.
    return fetchModels(botSettings);
  } catch (...) {
    ProcessLog::log(std::current_exception());
    return json::Array{};
  }
}

}  // namespace quorvel
