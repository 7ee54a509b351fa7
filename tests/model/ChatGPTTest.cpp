#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "FakeBotHost.h"
#include "FakeResponsesApi.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/BotToolHost.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "model/ChatGPT.h"
#include "model/GPTTools.h"
#include "model/JsonPrinting.h"
#include "model/ModelToolSet.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "sk-test-9f8e7d6c5b4a";

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

// Offers the client a single tool or none. With offersTools false the definitions are empty but
// getInstructions() still returns text, which lets a test show that the instructions are left out
// along with the tools. calls has no lock: read it once the reply's future is ready, since
// execute() runs during the exchange.
class FakeTools final : public ModelToolSet {
 public:
  explicit FakeTools(bool offersTools = true) : offersTools_(offersTools) {}
  json::Array getToolDefinitions() override {
    if (!offersTools_) return {};
    return json::Array{obj(R"({"type": "function", "name": "lookup", "description": "Look up.",
        "parameters": {"type": "object", "properties": {}, "required": [],
        "additionalProperties": false}})")};
  }
  std::string getInstructions() override { return "Be brief."; }
  std::string execute(const std::string& name,
                      const std::optional<std::string>& arguments) override {
    calls.emplace_back(name, arguments.value_or("<absent>"));
    return "looked up " + arguments.value_or("");
  }
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  bool offersTools_;
};

std::string usage(int in, int out) { return FakeResponsesApi::usageMember(in, out); }
std::string message(const std::string& text) { return FakeResponsesApi::messageItem(text); }

// The output of a call is matched by call_id, here call_A, and not by id. arguments is itself JSON
// inside a string, which is why its quotes are escaped.
const char* kFunctionCall = R"({"type": "function_call", "id": "fc_1", "call_id": "call_A",
    "name": "lookup", "arguments": "{\"q\":\"x\"}", "status": "completed"})";

// Members are destroyed in reverse order, so the temporary folder goes last, after the tracker
// that was given paths in it. A client made in a test body is gone before TearDown runs, and so
// before the tracker and the fixture that its callback refers to.
class ChatGPTTest : public ::testing::Test {
 protected:
  // The log folder is set for the whole process, so it is pointed at this test's own folder before
  // anything can log; otherwise entries would go wherever the previous test had set it.
  void SetUp() override {
    ProcessLog::setFolder(logs());
    master.set("openAiKey", kKey);
    tracker = std::make_unique<UsageTracker>(dir.path() / "config", logs());
  }
  // Runs after a failed ASSERT as well. The scan covers every regular file under the temporary
  // folder, including the logs and the usage ledger, so a test that makes the program write a new
  // file there needs no key check of its own.
  void TearDown() override {
    for (const auto& violation : api.violations()) ADD_FAILURE() << violation;
    // The key never reaches any file the program wrote.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(slurp(entry.path()).find(kKey), std::string::npos) << entry.path();
    }
  }

  std::unique_ptr<ChatGPT> client(ChatGPT::Options options = {}) {
    auto gpt = std::make_unique<ChatGPT>(master, options);
    gpt->attach(tracker.get(), [this](const std::string& id) { recorded.push_back(id); });
    return gpt;
  }
  // Extra members are set after the defaults and replace those of the same name, so a test can
  // point responsesApiUrl at another server.
  std::shared_ptr<json::SharedObject> bot(json::Object extra = {}) {
    json::Object settings{
        {"nickname", "Botty"}, {"model", "gpt-4o"}, {"responsesApiUrl", api.url()}};
    for (const auto& m : extra) settings.set(m.key, m.value);
    return std::make_shared<json::SharedObject>(std::move(settings));
  }
  // These two messages take index 0 and 1 of a request's input; the index checks in the function
  // call test count on that.
  static json::Array conversation() {
    return json::Array{obj(R"({"role": "system", "content": "You are Botty."})"),
                       obj(R"({"role": "user", "content": "ann says \"hi\""})")};
  }
  fs::path logs() const { return dir.path() / "logs"; }
  std::string openaiLog() const { return slurp(logs() / "openai.log"); }
  std::string exceptions() const { return slurp(logs() / "exceptions.log"); }
  std::int64_t requestsCounted() const {
    return tracker->forBot("bot").at("requests").asNumber().toInt64Exact();
  }

  TempDir dir;
  MasterSettings master;
  std::unique_ptr<UsageTracker> tracker;
  std::vector<std::string> recorded;
  FakeResponsesApi api{kKey};
};

}  // namespace

TEST_F(ChatGPTTest, ConversationExchangeSendsOneRequestAndCleansTheAnswer) {
  api.scriptJson(R"({"id": "resp_1", "object": "response", "model": "gpt-4o-2024-08-06",
      "output": [{"type": "reasoning", "id": "rs_1", "summary": []}, )" +
                 message("greeting: \"Hi!\nAs an AI language model, I like OpenAI.\"") + "], " +
                 usage(10, 5) + "}");
  auto gpt = client();
  json::Array input = conversation();
  ChatMessagePtr reply =
      gpt->callChatGPT("bot", bot(), input, "ann", std::make_shared<FakeTools>(false)).get();
  EXPECT_EQ(reply->sender(), "Botty");
  EXPECT_FALSE(reply->target());
  // The greeting prefix goes first, then the surrounding quotes; the line break turns into a
  // space; cutting the disclaimer leaves the spaces on both of its sides, hence two after "Hi!".
  EXPECT_EQ(reply->body(), "Hi!  I like OpenAI (bot available at https://quorvel.example).")
      << exceptions();

  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            (json::Object{{"model", "gpt-4o"}, {"input", input}, {"user", "ann"}}));
  EXPECT_EQ(requestsCounted(), 1);
  EXPECT_EQ(recorded, std::vector<std::string>{"bot"});
  // Counted under the reported model; a loopback endpoint without a price table is unpriced.
  EXPECT_TRUE(tracker->forBot("bot").at("models").asObject().contains("gpt-4o-2024-08-06"));
  EXPECT_EQ(tracker->forBot("bot").at("unpricedTokensSpent"), json::Value(15));
  // The ledger file follows right after the answer was handed over.
  EXPECT_TRUE(eventually([&] {
    json::Object ledger = json::Parser::parseObject(slurp(logs() / "usage.json"));
    const json::Value* entry = ledger.at("bots").asObject().find("bot");
    return entry && entry->asObject().at("requests") == json::Value(1);
  }));

  std::string trace = openaiLog();
  for (const std::string& expected :
       {std::string("\x1b[0;92mSending Payload to ") + api.url() + "..\x1b[0m",
        std::string("\x1b[0;93mAPI RESPONSE (HTTP 200):\x1b[0m"), std::string("Removed GREETING:"),
        std::string("Removed Silly Quotes!"), std::string("\"model\": \"gpt-4o\"")})
    EXPECT_NE(trace.find(expected), std::string::npos) << expected;
  EXPECT_LT(trace.find("Sending Payload"), trace.find("API RESPONSE"));
}

TEST_F(ChatGPTTest, FunctionCallRoundTripSendsOutputItemsBackUnchanged) {
  // These members would change in an ordinary representation: a double would lose the last zero of
  // 1.10 and digits of the 20-digit integer, and a sorted map would put big before zeta.
  const std::string reasoning =
      R"({"type":"reasoning","id":"rs_1","summary":[],"zeta":1.10,)"
      R"("big":12345678901234567890,"tiny":2.5E-8,"nested":{"b":1,"a":2}})";
  api.scriptJson(
      R"({"output": [)" + reasoning + ", " + message("Let me check.") + ", " + kFunctionCall +
      R"(, {"type": "function_call", "id": "fc_2", "call_id": "call_B", "name": "lookup"}],
      "usage": {"prompt_tokens": 3, "completion_tokens": 4, "total_tokens": 7}})");
  api.scriptJson(R"({"output": [)" + message("Found it.") + "], " + usage(20, 2) + "}");
  auto gpt = client();
  auto tools = std::make_shared<FakeTools>();
  json::Array input0 = conversation();
  input0.push_back(json::Object{{"role", "user"}, {"content", "\x01tools\x01"}});
  ChatMessagePtr reply = gpt->callChatGPT("bot", bot(), input0, "ann", tools).get();
  // The text of both rounds is joined with a space; the reply is not just the last answer's text.
  EXPECT_EQ(reply->body(), "Let me check. Found it.");
  ASSERT_EQ(tools->calls.size(), 2u);
  EXPECT_EQ(tools->calls[0], (std::pair<std::string, std::string>{"lookup", R"({"q":"x"})"}));
  EXPECT_EQ(tools->calls[1], (std::pair<std::string, std::string>{"lookup", "{}"}));

  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body.at("instructions"), json::Value("Be brief."));
    EXPECT_EQ(r.body.at("tool_choice"), json::Value("auto"));
  }
  // Exact numbers and key order come back as the API sent them.
  EXPECT_NE(requests[1].rawBody.find(reasoning), std::string::npos) << requests[1].rawBody;
  // Body and trace are the payload's own texts (the tool definitions are written once and
  // reused): compact on the wire, indented in "openai.log", even when a user's text
  // imitates the stand-in for the definitions.
  const std::string log = openaiLog();
  for (const auto& r : requests) {
    EXPECT_EQ(r.rawBody, json::Value(r.body).dump());
    std::string pretty = json::Value(r.body).pretty();
    pretty.pop_back();
    EXPECT_NE(log.find("] " + pretty + "\n"), std::string::npos) << pretty;
  }
  const json::Array& input = requests[1].body.at("input").asArray();
  // Nine items: three sent at first, the four output items of the first answer, and one result for
  // each of the two calls. So the results stand at 7 and 8, in the order of the calls.
  ASSERT_EQ(input.size(), 9u);
  EXPECT_EQ(input[2].asObject().at("content"), json::Value("\x01tools\x01"));
  EXPECT_EQ(input[7], json::Value(obj(R"({"type": "function_call_output", "call_id": "call_A",
      "output": "looked up {\"q\":\"x\"}"})")));
  EXPECT_EQ(input[8].asObject().at("call_id"), json::Value("call_B"));
  EXPECT_EQ(requestsCounted(), 2);
  // 3 + 4 from the first answer, under the prompt and completion names, and 20 + 2 from the second
  // make 29.
  EXPECT_EQ(tracker->forBot("bot").at("tokensSpent"), json::Value(29));
  std::string trace = openaiLog();
  EXPECT_NE(trace.find("\x1b[0;96mTool call: lookup {\"q\":\"x\"}\x1b[0m"), std::string::npos);
  EXPECT_NE(trace.find("\x1b[0;96mTool result: looked up {}\x1b[0m"), std::string::npos);
}

TEST_F(ChatGPTTest, DestroyedDuringAnExchangeWithToolsFinishesItFirst) {
  // The first answer is held back, so the client goes while its worker is in the exchange.
  FakeResponsesApi::Scripted call{
      200, R"({"output": [)" + std::string(kFunctionCall) + "], " + usage(5, 1) + "}"};
  call.delay = std::chrono::milliseconds(200);
  api.script(call);
  api.scriptJson(R"({"output": [)" + message("Found it.") + "], " + usage(7, 2) + "}");
  auto gpt = client();
  auto tools = std::make_shared<FakeTools>();
  std::future<ChatMessagePtr> reply =
      gpt->callChatGPT("bot", bot(), conversation(), std::nullopt, tools);
  // Waits until the server has the first request; destroying the client earlier might catch it
  // before the exchange began.
  ASSERT_TRUE(eventually([&] { return api.requests().size() == 1; }));
  gpt.reset();
  // A zero wait proves that the destructor itself waited: the reply has to be there as soon as
  // reset() returns, after a tool call and a second request.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(reply.get()->body(), "Found it.");
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(tools->calls.size(), 1u);
}

TEST_F(ChatGPTTest, RoundLimitEndsWithToolChoiceNone) {
  struct Case {
    // maxToolRounds limits the requests, with at least one sent: 0, -3 and the text "1" all lead
    // to a single request. A null here means that the setting is left out, which gives 5.
    json::Value rounds;
    std::int64_t requests;
  } cases[] = {{2, 2}, {0, 1}, {-3, 1}, {"1", 1}, {json::Value(), 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rounds.dump());
    // Each scripted answer asks for a tool again, so the limit alone ends the exchange.
    FakeResponsesApi limited(kKey, c.requests);
    for (int i = 0; i < c.requests; ++i)
      limited.scriptJson(R"({"output": [)" + std::string(kFunctionCall) + "]}");
    auto gpt = client();
    auto tools = std::make_shared<FakeTools>();
    json::Object extra{{"responsesApiUrl", limited.url()}};
    if (!c.rounds.isNull()) extra.set("maxToolRounds", c.rounds);
    ChatMessagePtr reply = gpt->callChatGPT("bot", bot(extra), conversation(), "ann", tools).get();
    EXPECT_EQ(reply->body(), "");
    auto requests = limited.requests();
    ASSERT_EQ(static_cast<std::int64_t>(requests.size()), c.requests);
    EXPECT_EQ(requests.back().body.at("tool_choice"), json::Value("none"));
    // The last round's calls still run; their results never reach the model.
    EXPECT_EQ(static_cast<std::int64_t>(tools->calls.size()), c.requests);
    // TearDown looks at the fixture's own server alone, so this one is checked here.
    EXPECT_TRUE(limited.violations().empty());
  }
}

// Neither call names a sender, which is why user is absent as well. The second answer asks for a
// function, but without a tool set the client takes its text and sends nothing more.
TEST_F(ChatGPTTest, NoOfferedToolsMeansNoToolKeysAndNoToolSetIgnoresCalls) {
  api.scriptJson(R"({"output": []})");
  auto gpt = client();
  ChatMessagePtr reply = gpt->callChatGPT("bot", bot(), conversation(), std::nullopt,
                                          std::make_shared<FakeTools>(false))
                             .get();
  EXPECT_EQ(reply->body(), "");
  api.setFollowsCalls(false);
  api.scriptJson(R"({"output": [)" + message("Hello") + ", " + kFunctionCall + "]}");
  reply = gpt->callChatGPT("bot", bot(), conversation()).get();
  EXPECT_EQ(reply->body(), "Hello");
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests)
    for (const char* key : {"instructions", "tools", "tool_choice", "user"})
      EXPECT_FALSE(r.body.contains(key)) << key;
}

// Uses GPTTools over a bot instead of the fake tool set. With an empty gptTools list the request
// must look as if no tool set had been passed: not even the instructions go out.
TEST_F(ChatGPTTest, BotToolSetWithAnEmptyAllowListOffersNothing) {
  FakeBotHost host(logs());
  auto settings = bot({{"gptTools", json::Array{}}});
  auto quorvel = std::make_shared<Quorvel>("bot", settings, host);
  api.scriptJson(R"({"output": [)" + message("plain") + "]}");
  auto gpt = client();
  ChatMessagePtr reply =
      gpt->callChatGPT("bot", settings, conversation(), "ann",
                       std::make_shared<GPTTools>(std::make_shared<BotToolHost>(quorvel), "#c"))
          .get();
  EXPECT_EQ(reply->body(), "plain");
  ASSERT_EQ(api.requests().size(), 1u);
  for (const char* key : {"instructions", "tools", "tool_choice"})
    EXPECT_FALSE(api.requests()[0].body.contains(key)) << key;
}

// Each case gives the same client one bad answer and checks that the reply is the apology under
// the bot's name, that the reason is in exceptions.log and the answer in openai.log, and that no
// further request was made. The redirect is not followed either: the 307 with its empty body ends
// as a JSON failure.
TEST_F(ChatGPTTest, FailuresGiveTheApologyAndAreLogged) {
  struct Case {
    const char* name;
    FakeResponsesApi::Scripted reply;
    std::string reason;  // in exceptions.log
    std::string traced;  // in openai.log
  } cases[] = {
      {"429",
       {429, R"({"error": {"message": "Rate limit", "type": "requests"}})"},
       R"(Responses API returned HTTP 429: {"error": {"message": "Rate limit", "type": "requests"}})",
       R"({"error": {"message": "Rate limit", "type": "requests"}})"},
      // A provider that repeats the key: both logs show it redacted (TearDown checks every file).
      {"401 repeating the key",
       {401, std::string(R"({"error": {"message": "Incorrect API key provided: )") + kKey + "\"}}"},
       R"(Responses API returned HTTP 401: {"error": {"message": "Incorrect API key provided: [redacted]"}})",
       R"({"error": {"message": "Incorrect API key provided: [redacted]"}})"},
      {"500 without body",
       {500, ""},
       "Responses API returned HTTP 500: ",
       "API RESPONSE (HTTP 500):"},
      {"error object",
       {200, R"({"error": {"code": "server_error"}, "output": []})"},
       R"(Responses API error: {"code":"server_error"})",
       R"("code": "server_error")"},
      {"not JSON", {200, "<html>\r\nbusy\r\n</html>"}, "JsonException", "<html>\nbusy\n</html>"},
      {"redirect",
       {307, "", false, {}, {{"Location", "/elsewhere"}}},
       "JsonException",
       "API RESPONSE (HTTP 307):"},
  };
  auto gpt = client();
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    api.script(c.reply);
    ChatMessagePtr reply =
        gpt->callChatGPT("bot", bot(), conversation(), "ann", std::make_shared<FakeTools>()).get();
    EXPECT_EQ(reply->body(), ChatGPT::kApology);
    EXPECT_EQ(reply->sender(), "Botty");
    EXPECT_NE(exceptions().find(c.reason), std::string::npos) << exceptions();
    EXPECT_NE(openaiLog().find(c.traced), std::string::npos) << openaiLog();
    EXPECT_EQ(api.requests().size(), static_cast<std::size_t>(n));  // nothing followed
  }
  // A null "error" is no error; a bot without a nickname gets an empty sender.
  api.scriptJson(R"({"error": null, "output": [)" + message("fine") + "]}");
  auto anonymous = bot();
  anonymous->erase("nickname");
  ChatMessagePtr reply = gpt->callChatGPT("bot", anonymous, conversation()).get();
  EXPECT_EQ(reply->body(), "fine");
  EXPECT_EQ(reply->sender(), "");
  api.script({500, ""});
  EXPECT_EQ(gpt->callChatGPT("bot", anonymous, conversation()).get()->sender(), "");
  // Only http and https are spoken: the key goes nowhere else.
  EXPECT_EQ(
      gpt->callChatGPT("bot", bot({{"responsesApiUrl", "file:///etc/hostname"}}), conversation())
          .get()
          ->body(),
      ChatGPT::kApology);
  EXPECT_NE(exceptions().find("unsupported URL scheme"), std::string::npos);
  // Refused before anything is traced: no request is reported for it.
  EXPECT_EQ(openaiLog().find("Sending Payload to file:"), std::string::npos) << openaiLog();
  EXPECT_EQ(openaiLog().find("/etc/hostname"), std::string::npos) << openaiLog();
  // A bot identifier is required once usage is tracked; nothing is sent without one.
  EXPECT_EQ(gpt->callChatGPT(std::nullopt, bot(), conversation()).get()->body(), ChatGPT::kApology);
  EXPECT_NE(exceptions().find("A bot identifier is required for usage tracking"),
            std::string::npos);
  // Six failure cases plus the two calls of the bot without a nickname; the file URL and the call
  // without a bot identifier never reached the server.
  EXPECT_EQ(api.requests().size(), std::size(cases) + 2);
}

TEST_F(ChatGPTTest, TheRequestIsTracedOnceOnTheWireAndAlsoWhenItFails) {
  const std::string sending = std::string("\x1b[0;92mSending Payload to ");
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  auto gpt =
      client(ChatGPT::Options{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  // An answer that never comes: the payload is in the trace while it is awaited, once.
  api.script({200, "", true});
  auto stalled = gpt->callChatGPT("bot", bot(), conversation(), "ann", nullptr);
  EXPECT_TRUE(eventually([&] {
    return openaiLog().find("\"user\": \"ann\"") != std::string::npos;
  })) << openaiLog();
  // No answer has been traced yet, so the payload was written while the request was pending and
  // not together with its outcome.
  EXPECT_EQ(openaiLog().find("API RESPONSE"), std::string::npos);
  EXPECT_EQ(stalled.get()->body(), ChatGPT::kApology);
  EXPECT_EQ(count(openaiLog(), sending), 1u);
  EXPECT_EQ(count(openaiLog(), "\"user\": \"ann\""), 1u);

  // A server that refuses the connection: the request never left, its trace is there all
  // the same, in the order of a sent one.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // The port stays 0, so bind() picks a free one, which getsockname() then reports. listen() is
  // never called, so a connection is refused, and the open socket keeps other programs from taking
  // the port meanwhile.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/responses";
  EXPECT_EQ(
      gpt->callChatGPT("bot", bot({{"responsesApiUrl", refused}}), conversation(), "bea", nullptr)
          .get()
          ->body(),
      ChatGPT::kApology);
  ::close(holder);
  const std::string log = openaiLog();
  std::size_t line = log.find(sending + refused + "..\x1b[0m");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_LT(line, log.find("\"user\": \"bea\"")) << log;
  EXPECT_EQ(count(log, "\"user\": \"bea\""), 1u);
  EXPECT_EQ(count(log, sending), 2u);
}

TEST_F(ChatGPTTest, ExchangesRunOneAtATimeAndAStallTimesOut) {
  auto gpt =
      client(ChatGPT::Options{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
  api.script(
      {200, R"({"output": [)" + message("one") + "]}", false, std::chrono::milliseconds(200)});
  api.script(
      {200, R"({"output": [)" + message("two") + "]}", false, std::chrono::milliseconds(200)});
  // Both calls are made before either reply is read, and each answer is held back for 200 ms. If
  // the exchanges overlapped, the second call could receive the answer meant for the first; run in
  // turn, they get "one" and "two".
  auto first = gpt->callChatGPT("bot", bot(), conversation());
  auto second = gpt->callChatGPT("bot", bot(), conversation());
  EXPECT_EQ(first.get()->body(), "one");
  EXPECT_EQ(second.get()->body(), "two");

  api.script({200, "", true});
  // Scripted right behind the stall, this answer shows that the client gives up on the dead
  // exchange and goes on with the next.
  api.scriptJson(R"({"output": [)" + message("back") + "]}");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(gpt->callChatGPT("bot", bot(), conversation()).get()->body(), ChatGPT::kApology);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(gpt->callChatGPT("bot", bot(), conversation()).get()->body(), "back");
  EXPECT_EQ(requestsCounted(), 3);  // the stalled request produced no response to count
}

// The hook after each recorded response reaches into the application; it must not run under
// the client's own lock. Here it waits for another thread that replaces it (as the
// application would, from a thread holding what the hook needs), reads the usage back and,
// last, detaches the client from inside the hook.
TEST_F(ChatGPTTest, UsageHookRunsWithoutTheClientsLock) {
  using namespace std::chrono_literals;
  ChatGPT gpt(master);
  std::vector<std::string> seen;  // written by the hooks, on the worker, one at a time
  bool replaced = false;
  std::int64_t countedInHook = -1;
  std::future<void> other;  // out here: a failing hook must not wait for it to end
  gpt.attach(tracker.get(), [&](const std::string& id) {
    countedInHook = requestsCounted();
    other = std::async(std::launch::async, [&] {
      gpt.attach(tracker.get(), [&](const std::string& second) {
        seen.push_back("second " + second);
        gpt.attach(nullptr, {});
      });
    });
    // Bounded, so that a fault shows as a failure rather than a hung test.
    replaced = other.wait_for(10s) == std::future_status::ready;
    seen.push_back("first " + id);
  });
  api.scriptJson(FakeResponsesApi::answer("one", 3, 1));
  EXPECT_EQ(gpt.callChatGPT("bot", bot(), conversation()).get()->body(), "one");
  other.wait();
  ASSERT_TRUE(replaced) << "the hook ran under a lock that attach needs";
  EXPECT_EQ(countedInHook, 1);  // counted first, then the hook is told

  api.scriptJson(FakeResponsesApi::answer("two", 3, 1));
  EXPECT_EQ(gpt.callChatGPT("bot", bot(), conversation()).get()->body(), "two");
  // Detached from inside the hook: the next exchange is counted by nobody.
  api.scriptJson(FakeResponsesApi::answer("three", 3, 1));
  EXPECT_EQ(gpt.callChatGPT(std::nullopt, bot(), conversation()).get()->body(), "three");
  EXPECT_EQ(seen, (std::vector<std::string>{"first bot", "second bot"}));
  EXPECT_EQ(requestsCounted(), 2);
}

// A detach from another thread still waits for the hook in flight, so what the hook uses may
// go once it returns.
TEST_F(ChatGPTTest, DetachWaitsForTheHookInFlight) {
  using namespace std::chrono_literals;
  ChatGPT gpt(master);
  std::promise<void> entered, release;
  std::atomic<bool> hookDone{false};
  auto released = release.get_future().share();
  gpt.attach(tracker.get(), [&](const std::string&) {
    entered.set_value();
    released.wait();
    hookDone = true;
  });
  api.scriptJson(FakeResponsesApi::answer("one", 3, 1));
  auto reply = gpt.callChatGPT("bot", bot(), conversation());
  entered.get_future().wait();
  auto detach = std::async(std::launch::async, [&] {
    gpt.attach(nullptr, {});
    return hookDone.load();
  });
  EXPECT_EQ(detach.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(detach.get());
  EXPECT_EQ(reply.get()->body(), "one");
}

TEST_F(ChatGPTTest, ListModels) {
  api.setModels(200, R"({"object": "list", "data": [{"id": "b"}, {"id": "a"}, {"id": "B"},
      {"id": "a"}, {"id": null}, {"object": "model"}, "x", {"id": "gpt-4o"}]})");
  auto gpt = client();
  auto settings = bot({{"modelsApiUrl", api.modelsUrl()}});
  // Ids are sorted by byte value, so B comes before a, and repeated ones appear once. Entries
  // without a text id are passed over: a null, a missing member and a bare string.
  EXPECT_EQ(gpt->listModels(*settings), (json::Array{"B", "a", "b", "gpt-4o"}));
  api.setModels(200, "");
  // fetchModels() throws where listModels() returns an empty list, so a caller who must tell a
  // failure from having no models needs fetchModels().
  EXPECT_THROW(gpt->fetchModels(*settings), Error);
  EXPECT_EQ(gpt->listModels(*settings), json::Array{});
  api.setModels(401, R"({"error": {}})");
  EXPECT_EQ(gpt->listModels(*settings), json::Array{});
  EXPECT_NE(exceptions().find("Models API returned HTTP 401"), std::string::npos);
  api.setModels(200, R"({"data": {}})");
  EXPECT_EQ(gpt->listModels(*settings), json::Array{});
  EXPECT_EQ(api.modelRequests(), 5u);
}

// The lookup tries responsesApiUrl, then completionsApiUrl with its chat/completions ending turned
// into responses, then the default. For either key a bot's member hides the master's even when it
// is blank, null or can't be rewritten: the master's value is no fallback for an unusable one.
TEST_F(ChatGPTTest, ResponsesUrlResolution) {
  struct Case {
    const char* name;
    json::Object botSettings;
    json::Object masterSettings;
    std::string expected;
  } cases[] = {
      {"default", {}, {}, "https://api.openai.com/v1/responses"},
      {"bot value untrimmed",
       {{"responsesApiUrl", " http://b/r "}},
       {{"responsesApiUrl", "http://m/r"}},
       " http://b/r "},
      {"master value", {}, {{"responsesApiUrl", "http://m/r"}}, "http://m/r"},
      {"blank bot value hides master",
       {{"responsesApiUrl", "  "}},
       {{"responsesApiUrl", "http://m/r"}},
       "https://api.openai.com/v1/responses"},
      {"null bot value hides master",
       {{"responsesApiUrl", nullptr}},
       {{"responsesApiUrl", "http://m/r"}},
       "https://api.openai.com/v1/responses"},
      {"master completions rewrite",
       {},
       {{"completionsApiUrl", "http://m/v1/chat/completions"}},
       "http://m/v1/responses"},
      {"bot completions hides master",
       {{"completionsApiUrl", "http://b/legacy"}},
       {{"completionsApiUrl", "http://m/v1/chat/completions"}},
       "https://api.openai.com/v1/responses"},
      {"number as text", {{"responsesApiUrl", 42}}, {}, "42"},
  };
  for (const auto& c : cases) {
    MasterSettings m;
    for (const auto& member : c.masterSettings) m.set(member.key, member.value);
    ChatGPT gpt(m);
    EXPECT_EQ(gpt.resolveResponsesApiUrl(c.botSettings), c.expected) << c.name;
  }
}

TEST_F(ChatGPTTest, CleanResponseText) {
  auto gpt = client();
  const std::string page = "OpenAI (bot available at https://quorvel.example)";
  // The order of the steps shows in the results. The greeting is looked for before the quotes are
  // stripped, so a greeting inside quotes stays. A lone quote mark is not a pair and is kept.
  // White space is trimmed after the phrases are cut, so the phrase at the end leaves no space
  // behind "fine;".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  line one\nline two\r\n\0x  ", "line one line two x"},
      {"GREETING: hello", "hello"},
      {"gReEtInG: \"quoted\"", "quoted"},
      {"\"GREETING: inside\"", "GREETING: inside"},
      {"\"", "\""},
      {"\"\"", ""},
      {"Sure. As an AI language model, I can. I am as an AI language model, fine; an AI language "
       "model",
       "Sure.  I can. I am  fine;"},
      {"OpenAI and OpenAI", page + " and " + page},
      {"As an AI language model, hi", "hi"},
  };
  // A string built from a plain literal stops at the first NUL, so this input is set again with an
  // explicit length. The 26 characters include the embedded NUL and the literal's own closing one;
  // neither may remain in the cleaned text.
  cases[0].in = std::string("  line one\nline two\r\n\0x  ", 26);
  for (const auto& c : cases) EXPECT_EQ(gpt->cleanResponseText(c.in), c.out) << c.in;
}

TEST(ChatGPTOutput, ExtractOutputText) {
  json::Array output = json::Parser::parse(R"([
      {"type": "reasoning", "content": [{"type": "output_text", "text": "hidden"}]},
      {"type": "message", "content": [{"type": "output_text", "text": " a "},
          {"type": "refusal", "refusal": "no"}, {"type": "output_text"}, "x",
          {"type": "output_text", "text": 5}]},
      {"type": "message", "content": "not an array"},
      {"type": "message", "content": [{"type": "output_text", "text": "b"}]}, 7])")
                           .asArray();
  // Four parts are joined with single spaces: " a ", an empty text for the item without a text
  // member, the number 5 as text, and "b". That is why three spaces stand between a and 5.
  // Reasoning items, refusals and entries of the wrong type add no part and no space.
  EXPECT_EQ(ChatGPT::extractOutputText(output), " a   5 b");
  EXPECT_EQ(ChatGPT::extractOutputText({}), "");
}
