#pragma once
// A fake Responses API on loopback for tests: answers from a script, never from the request,
// and checks every request it receives the way the real service would need it to be. A
// violation is a test failure (recorded and reported), never a 4xx that would only turn
// into an apology and hide the fault.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpServer.h"
#include "json/Parser.h"
#include "json/Value.h"

class FakeResponsesApi {
 public:
  struct Scripted {
    int status = 200;
    std::string body;   // sent as it stands
    bool hang = false;  // never answers
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    /// When set, the status line and headers go at once and then the body one byte at a
    /// time, this long apart: an endpoint that is never quite silent.
    std::chrono::milliseconds trickleGap{0};
  };
  struct Seen {
    std::string rawBody;
    quorvel::json::Object body;
  };

  static constexpr const char* kPath = "/v1/responses";

  // The answers a test scripts, built in one place.
  /// One assistant message output item holding the text.
  static std::string messageItem(const std::string& text) {
    return R"({"type": "message", "id": "msg_1", "role": "assistant", "status": "completed",
      "content": [{"type": "output_text", "text": )" +
           quorvel::json::Value(text).dump() + R"(, "annotations": []}]})";
  }
  /// The "usage" member of an answer (without braces).
  static std::string usageMember(int in, int out) {
    return R"("usage": {"input_tokens": )" + std::to_string(in) + R"(, "output_tokens": )" +
           std::to_string(out) + R"(, "total_tokens": )" + std::to_string(in + out) + "}";
  }
  /// An answer of one message with the text, without usage.
  static std::string answer(const std::string& text) {
    return R"({"output": [)" + messageItem(text) + "]}";
  }
  /// An answer of one message with the text and its token counts.
  static std::string answer(const std::string& text, int in, int out) {
    return R"({"output": [)" + messageItem(text) + "], " + usageMember(in, out) + "}";
  }

  FakeResponsesApi(std::string key, std::int64_t maxRounds = 5)
      : key_(std::move(key)),
        maxRounds_(maxRounds),
        server_([this](const auto& r) { return handle(r); }) {}
  ~FakeResponsesApi() { releaseModels(); }

  std::string url() const { return server_.url(kPath); }
  std::string modelsUrl() const { return server_.url("/v1/models"); }

  void script(Scripted reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }
  void scriptJson(const std::string& body) { script(Scripted{200, body}); }
  /// Whether function calls in an answer are followed up (false for an exchange without a
  /// tool set, where calls are ignored).
  void setFollowsCalls(bool follows) { followsCalls_ = follows; }
  /// The models list answer.
  void setModels(int status, std::string body) {
    std::lock_guard lock(mutex_);
    modelsStatus_ = status;
    modelsBody_ = std::move(body);
  }

  /// How long the models list waits before it answers.
  void setModelsDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    modelsDelay_ = delay;
  }

  /// Holds every models list answer until releaseModels(), so a test can act while a load
  /// is pending without racing a delay.
  void holdModels() {
    std::lock_guard lock(mutex_);
    modelsHeld_ = true;
  }
  void releaseModels() {
    {
      std::lock_guard lock(mutex_);
      modelsHeld_ = false;
    }
    modelsReleased_.notify_all();
  }

  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
  }
  std::size_t modelRequests() const { return modelsRequests_.load(); }
  const LoopbackHttpServer& server() const { return server_; }

 private:
  using Request = LoopbackHttpServer::Request;
  using Reply = LoopbackHttpServer::Reply;

  void violation(const std::string& what) {
    ADD_FAILURE() << "fake Responses API: " << what;
    violations_.push_back(what);  // under mutex_
  }

  Reply handle(const Request& r) {
    if (r.target == "/v1/models") return models(r);
    int inFlight = ++inFlight_;
    Scripted scripted;
    {
      std::lock_guard lock(mutex_);
      if (inFlight > 1) violation("two requests in flight at once");
      check(r);
      if (script_.empty()) {
        violation("request beyond the script");
        scripted.status = 200;
        scripted.body = R"({"output": []})";
      } else {
        scripted = script_.front();
        script_.pop_front();
      }
      afterReply(scripted);
    }
    if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
    Reply reply;
    reply.status = scripted.status;
    reply.reason = scripted.status == 200 ? "OK" : "Error";
    reply.headers = scripted.headers;
    reply.body = scripted.body;
    reply.hang = scripted.hang;
    if (scripted.trickleGap.count() > 0) {
      std::string head = "HTTP/1.1 " + std::to_string(scripted.status) + " OK\r\n";
      for (const auto& [k, v] : scripted.headers) head += k + ": " + v + "\r\n";
      head += "Content-Length: " + std::to_string(scripted.body.size()) + "\r\n\r\n";
      reply.rawChunks.push_back(std::move(head));
      for (char c : scripted.body) reply.rawChunks.emplace_back(1, c);
      reply.chunkGap = scripted.trickleGap;
    }
    --inFlight_;
    return reply;
  }

  Reply models(const Request& r) {
    std::unique_lock lock(mutex_);
    ++modelsRequests_;
    modelsReleased_.wait(lock, [&] { return !modelsHeld_; });
    if (r.method != "GET") violation("models list method " + r.method);
    if (r.header("authorization") != "Bearer " + key_) violation("models list without the key");
    Reply reply;
    reply.status = modelsStatus_;
    reply.body = modelsBody_;
    reply.delay = modelsDelay_;
    return reply;
  }

  void check(const Request& r) {
    using namespace quorvel::json;
    if (r.method != "POST") violation("method " + r.method);
    if (r.target != kPath) violation("path " + r.target);
    if (r.header("content-type") != "application/json")
      violation("content type " + r.header("content-type"));
    if (r.header("authorization") != "Bearer " + key_)
      violation("authorization " + r.header("authorization"));
    Object body;
    try {
      body = Parser::parseObject(r.body);
    } catch (const std::exception& e) {
      violation(std::string("body is not a JSON object: ") + e.what());
      return;
    }
    static const std::set<std::string> allowed = {"model",        "input", "user",
                                                  "instructions", "tools", "tool_choice"};
    for (const auto& m : body)
      if (!allowed.count(m.key)) violation("unexpected key " + m.key);
    if (!body.contains("model") || !body.at("model").isString()) violation("no model");
    if (!body.contains("input") || !body.at("input").isArray()) {
      violation("no input array");
      return;
    }
    int toolKeys =
        body.contains("instructions") + body.contains("tools") + body.contains("tool_choice");
    if (toolKeys != 0 && toolKeys != 3)
      violation("instructions, tools and tool_choice not together");
    if (toolKeys == 3 && (!body.at("tools").isArray() || body.at("tools").asArray().empty()))
      violation("empty tools array sent");

    const bool followUp = expectFollowUp_;
    round_ = followUp ? round_ + 1 : 0;
    if (toolKeys == 3) {
      const std::string choice = body.at("tool_choice").textOr();
      const std::string expected = round_ == maxRounds_ - 1 ? "none" : "auto";
      if (choice != expected)
        violation("tool_choice " + choice + " on round " + std::to_string(round_));
    }
    if (round_ >= maxRounds_) violation("more requests than the round limit");
    const Array& input = body.at("input").asArray();
    if (followUp) {
      // The previous input, then every output item as it was sent, then one output per call.
      Array expected = previousInput_;
      for (const Value& item : previousOutput_) expected.push_back(item);
      std::size_t calls = 0;
      for (const Value& item : previousOutput_)
        if (item.isObject() && item.asObject().getText("type", "") == "function_call") ++calls;
      std::size_t fixed = expected.size();
      if (input.size() != fixed + calls) {
        violation("follow-up input has " + std::to_string(input.size()) + " items, expected " +
                  std::to_string(fixed + calls));
      } else {
        for (std::size_t i = 0; i < fixed; ++i)
          if (input[i].dump() != expected[i].dump())
            violation("follow-up item " + std::to_string(i) + " changed: " + input[i].dump() +
                      " instead of " + expected[i].dump());
        std::size_t k = fixed;
        for (const Value& item : previousOutput_) {
          if (!item.isObject() || item.asObject().getText("type", "") != "function_call") continue;
          const Value& out = input[k++];
          if (!out.isObject() || out.asObject().getText("type", "") != "function_call_output" ||
              out.asObject().size() != 3 || !out.asObject().contains("output") ||
              !out.asObject().at("output").isString() ||
              out.asObject().getText("call_id", "?") != item.asObject().getText("call_id", ""))
            violation("bad function_call_output " + out.dump() + " for " + item.dump());
        }
      }
    }
    previousInput_ = input;
    seen_.push_back(Seen{r.body, body});
  }

  // Decides whether the next request must continue this exchange.
  void afterReply(const Scripted& s) {
    using namespace quorvel::json;
    expectFollowUp_ = false;
    previousOutput_.clear();
    if (s.status != 200 || s.hang) return;
    Object parsed;
    try {
      parsed = Parser::parseObject(s.body);
    } catch (...) {
      return;
    }
    if (const Value* e = parsed.find("error"); e && e->isObject()) return;
    const Value* output = parsed.find("output");
    if (!output || !output->isArray()) return;
    bool calls = false;
    for (const Value& item : output->asArray()) {
      if (!item.isObject()) continue;
      previousOutput_.push_back(item);
      if (item.asObject().getText("type", "") == "function_call") calls = true;
    }
    expectFollowUp_ = calls && followsCalls_ && round_ < maxRounds_ - 1;
  }

  const std::string key_;
  const std::int64_t maxRounds_;
  std::atomic<int> inFlight_{0};
  std::atomic<std::size_t> modelsRequests_{0};
  std::atomic<bool> followsCalls_{true};
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Scripted> script_;
  std::vector<Seen> seen_;
  std::vector<std::string> violations_;
  quorvel::json::Array previousInput_;
  quorvel::json::Array previousOutput_;
  bool expectFollowUp_ = false;
  std::int64_t round_ = 0;
  int modelsStatus_ = 200;
  std::string modelsBody_ = R"({"data": []})";
  std::chrono::milliseconds modelsDelay_{0};
  bool modelsHeld_ = false;
  std::condition_variable modelsReleased_;
  LoopbackHttpServer server_;  // last: stops before the state above goes away
};
