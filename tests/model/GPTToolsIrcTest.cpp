// The bot's tool set end to end: a bot connected to a real ngIRCd, the model client talking
// to the fake Responses API that scripts the function calls, and a second client checking
// the wire.

#include <gtest/gtest.h>

#include <fstream>

#include "FakeBotHost.h"
#include "FakeResponsesApi.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/BotToolHost.h"
#include "bot/Quorvel.h"
#include "core/MasterSettings.h"
#include "irc/IrcClient.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "model/ChatGPT.h"
#include "model/GPTTools.h"
#include "model/UsageTracker.h"
#include "util/ProcessLog.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
namespace fs = std::filesystem;

constexpr const char* kKey = "sk-test-tools-1234";

// Member order matters here: the host, the tracker paths and the peer are built from the temp
// directory or the server's port, so both must be declared before them. Destruction runs in
// reverse, which removes the directory last.
class GPTToolsIrcTest : public ::testing::Test {
 protected:
  // The log folder is set before anything can log. The bot must be in #chan before alice joins,
  // and the last wait ends only once the bot's own view of the channel holds her, because the
  // tests count on both.
  void SetUp() override {
    ProcessLog::setFolder(logs());
    master.set("openAiKey", kKey);
    tracker = std::make_unique<UsageTracker>(dir.path() / "config", logs());
    // The port and the API address are known only at run time, so the JSON is pieced together
    // here. The object is shared with the bot, which lets a test change its settings later.
    settings = std::make_shared<json::SharedObject>(json::Parser::parseObject(
        R"({"server":"127.0.0.1","port":)" + std::to_string(server.port()) +
        R"(,"nickname":"qbot","model":"gpt-4o","responsesApiUrl":")" + api.url() +
        R"(","channels":{"#chan":{"join":true}},"botOps":["Boss"]})"));
    bot = std::make_shared<Quorvel>("qbot", settings, host);
    bot->start();
    // The client can still be missing while the bot connects, so the pointer is checked before the
    // channel is looked up.
    ASSERT_TRUE(eventually([&] {
      auto c = bot->client();
      return c && c->channel("#chan");
    }));
    alice.registerAs();
    alice.send("JOIN #chan");
    ASSERT_TRUE(
        eventually([&] { return bot->client()->channel("#chan")->member("alice") != nullptr; }));
  }
  // Rule breaks noted by the API double become test failures here, one for each, even when the
  // test body itself passed.
  void TearDown() override {
    bot->detach();
    for (const auto& violation : api.violations()) ADD_FAILURE() << violation;
  }
  fs::path logs() const { return dir.path() / "logs"; }

  TempDir dir;
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeBotHost host{dir.path() / "logs"};
  MasterSettings master;
  std::unique_ptr<UsageTracker> tracker;
  FakeResponsesApi api{kKey};
  std::shared_ptr<json::SharedObject> settings;
  std::shared_ptr<Quorvel> bot;
  RawIrcPeer alice{server.port(), "alice"};
};

TEST_F(GPTToolsIrcTest, ModelSendsANoticeToItsChannel) {
  // Two answers are queued: the first asks for a tool call, the second ends the exchange with
  // text. The arguments are a JSON string within JSON, hence the doubled escaping.
  api.scriptJson(R"({"output": [{"type": "function_call", "id": "fc_1", "call_id": "call_N",
      "name": "send_notice", "arguments": "{\"message\":\"maintenance at noon\"}"}]})");
  api.scriptJson(FakeResponsesApi::answer("Done."));
  ChatGPT gpt(master);
  gpt.attach(tracker.get(), [](const std::string&) {});
  auto tools = std::make_shared<GPTTools>(std::make_shared<BotToolHost>(bot), "#chan");
  json::Array input{
      json::Parser::parseObject(R"({"role":"user","content":"alice says \"announce it\""})")};
  auto reply = gpt.callChatGPT("qbot", settings, input, "alice", tools).get();
  EXPECT_EQ(reply->body(), "Done.");
  auto notice =
      alice.expect([](const Message& m) { return m.command == "NOTICE" && m.param(0) == "#chan"; });
  EXPECT_EQ(notice.param(1), "maintenance at noon");
  EXPECT_NE(slurp(logs() / "qbot" / "#chan.log").find("(TOOL) qbot: (NOTICE) maintenance at noon"),
            std::string::npos);
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request carries the tool's result back to the model as its last input item.
  const auto& sent = requests[1].body.at("input").asArray();
  EXPECT_EQ(sent.back().asObject().getText("output"), "notice sent to #chan");
}

TEST_F(GPTToolsIrcTest, ExecuteRunsEveryKindOfTool) {
  GPTTools tools(std::make_shared<BotToolHost>(bot), "#chan");
  // The operator is configured as "Boss" but asked for as "boss": protection ignores case, and the
  // error keeps the caller's spelling.
  EXPECT_EQ(tools.execute("kick_user", R"({"nickname":"boss"})"),
            "error: boss is a protected bot operator and cannot be kicked");
  EXPECT_EQ(tools.execute("set_channel_mode", R"({"modes":"+kl","parameters":["k3y","25"]})"),
            "mode change requested for #chan; IRC server acceptance is not confirmed");
  auto mode = alice.expect([](const Message& m) { return m.command == "MODE"; });
  EXPECT_EQ(mode.params, (std::vector<std::string>{"#chan", "+kl", "k3y", "25"}));
  // Only the key is masked: k takes the first parameter and l the second, so 25 stays readable
  // while "k3y" must be nowhere in the log.
  std::string channelLog = slurp(logs() / "qbot" / "#chan.log");
  EXPECT_NE(channelLog.find("(TOOL) qbot: (MODE #chan +kl [redacted] 25)"), std::string::npos);
  EXPECT_EQ(channelLog.find("k3y"), std::string::npos);
  EXPECT_EQ(tools.execute("set_channel_mode", R"({"modes":"+Z"})"),
            "error: unsupported channel mode 'Z'");
  EXPECT_NE(slurp(logs() / "qbot" / "exceptions.log").find("Tool set_channel_mode failed - "),
            std::string::npos);

  EXPECT_EQ(tools.execute("write_note", R"({"name":"todo.txt","content":"buy milk"})"),
            "note 'todo.txt' created (8 bytes)");
  EXPECT_EQ(tools.execute("read_note", R"({"name":"todo.txt"})"), "buy milk");
  EXPECT_NE(slurp(logs() / "qbot" / "tools.log")
                .find("(WRITE NOTE) todo.txt (8 bytes) requested in #chan"),
            std::string::npos);
  // The sibling folder's name begins with the bot's own, so a plain text prefix test on "qbot"
  // would not be enough to refuse this path.
  EXPECT_EQ(tools.execute("read_log_file", R"({"path":"../qbot2/x.log"})"),
            "error: path '../qbot2/x.log' is outside your log directory");

  // The exact target proves three things at once: the space in "a b" is sent as a plus sign, the
  // fixed key is added though the model never gave it, and the order of parameters is kept.
  LoopbackHttpServer service([](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Reply reply;
    reply.body = r.target == "/e?q=a+b&key=s3cret" ? "right query" : "wrong query";
    return reply;
  });
  // Changing the shared settings is enough for the existing tools object to offer url_0_echo,
  // named after index 0 and the purpose.
  settings->update([&](json::Object& s) {
    s.set("toolUrls",
          json::Parser::parse(
              R"([{"purpose":"Echo","method":"GET","url":")" + service.url("/e") +
              R"(","params":{"q":"query","key":{"mode":"exactly","value":"s3cret"}}}])"));
  });
  EXPECT_EQ(tools.execute("url_0_echo", R"({"q":"a b"})"), "HTTP 200 OK\nright query");
  std::string toolsLog = slurp(logs() / "qbot" / "tools.log");
  // The log keeps the value the model chose but masks the configured one, so the secret must not
  // turn up anywhere in the file.
  EXPECT_NE(toolsLog.find("\"Echo\" GET " + service.url("/e") + "?q=a+b&key=[redacted]"),
            std::string::npos);
  EXPECT_EQ(toolsLog.find("s3cret"), std::string::npos);

  // Empty argument text counts as no arguments, and the two names are the bot and alice.
  auto names = json::Parser::parseObject(tools.execute("get_names", ""));
  EXPECT_EQ(names.getInt("count", 0), 2);
}

}  // namespace
}  // namespace quorvel
