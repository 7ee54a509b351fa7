#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "bot/BotToolHost.h"
#include "core/BuiltinTools.h"
#include "json/Parser.h"
#include "model/GPTTools.h"
#include "model/JsonPrinting.h"
#include "model/ToolContext.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/Text.h"

using namespace quorvel;

namespace {

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

class GPTToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { ProcessLog::setFolder(dir.path()); }
  // Takes the settings by value, so the default nickname can be added without touching the
  // caller's object. The id "bot1" is also the name of the bot's folder under the log directory.
  std::shared_ptr<Quorvel> bot(json::Object settings = {}) {
    if (!settings.contains("nickname")) settings.set("nickname", "Botty");
    return std::make_shared<Quorvel>("bot1", std::make_shared<json::SharedObject>(settings), host);
  }
  static std::vector<std::string> names(const json::Array& definitions) {
    std::vector<std::string> out;
    for (const auto& d : definitions) out.push_back(d.asObject().at("name").asString());
    return out;
  }
  // Returns a reference into the given array, so callers must keep that array in a named variable
  // for as long as they use the result. A missing tool throws and so fails the test.
  static const json::Object& definition(const json::Array& definitions, const std::string& name) {
    for (const auto& d : definitions)
      if (d.asObject().at("name").asString() == name) return d.asObject();
    throw std::runtime_error("no definition " + name);
  }
  // Gives an empty string while the file does not exist yet, which lets callers compare lengths
  // before and after a call.
  std::string botExceptions() const {
    std::ifstream in(dir.path() / "bot1" / "exceptions.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
  // Declared after the temp directory because its initializer needs the path.
  FakeBotHost host{dir.path()};
};

}  // namespace

TEST_F(GPTToolsTest, DefinitionsFollowTheFixedOrderAndTheConversation) {
  auto b = bot();
  GPTTools channel(std::make_shared<BotToolHost>(b), "#rust");
  json::Array all = channel.getToolDefinitions();
  // The expected order comes from the built-in table itself, so this pins the order and
  // completeness of the list in a channel, not a copy of the names.
  std::vector<std::string> expected(BuiltinTools::names().begin(), BuiltinTools::names().end());
  EXPECT_EQ(names(all), expected);
  // The whole object is compared, so a change in wording, in the required list or in the closing
  // additionalProperties flag shows up. The channel name is woven into the description.
  EXPECT_EQ(json::Value(definition(all, "kick_user")), json::Value(obj(R"({
      "type": "function", "name": "kick_user",
      "description": "Kick a user from the current channel (#rust). Requires the bot to have operator status. Only use for clear abuse or when an operator asks.",
      "parameters": {"type": "object", "properties": {
          "nickname": {"type": "string", "description": "Nickname of the user to kick"},
          "reason": {"type": "string", "description": "Reason for the kick"}},
        "required": ["nickname"], "additionalProperties": false}})")));
  EXPECT_EQ(definition(all, "get_names").at("parameters").asObject().at("properties"),
            json::Value(obj(R"({"channel": {"type": "string", "description":
                "Channel to list users for (must be one the bot has joined). Defaults to the current channel (#rust)."}})")));
  EXPECT_EQ(definition(all, "set_channel_mode")
                .at("parameters")
                .asObject()
                .at("properties")
                .asObject()
                .at("parameters"),
            json::Value(obj(R"J({"type": "array", "items": {"type": "string", "description":
                "One IRC mode parameter (no spaces or control characters)"}, "description":
                "Parameters in mode order, e.g. ['pebble', '25'] for '+kl'. Omit or use [] for modes without parameters."})J")));
  EXPECT_EQ(definition(all, "list_channels")
                .at("parameters")
                .asObject()
                .at("properties")
                .asObject()
                .at("scope")
                .asObject()
                .at("enum"),
            json::Value(json::Array{"joined", "server"}));
  // A tool without arguments still sends an empty properties object and an empty required list
  // instead of leaving them out.
  EXPECT_EQ(definition(all, "list_notes").at("parameters"),
            json::Value(obj(R"({"type": "object", "properties": {}, "required": [],
                "additionalProperties": false})")));

  // A target without a channel prefix makes this a private conversation. The four channel-only
  // tools drop out, leaving 12 of the 16 built-in ones.
  GPTTools privately(std::make_shared<BotToolHost>(b), "ann");
  json::Array some = privately.getToolDefinitions();
  const std::vector<std::string> offered = names(some);
  for (const char* channelOnly : {"kick_user", "set_topic", "set_channel_mode", "set_user_mode"})
    EXPECT_EQ(std::count(offered.begin(), offered.end(), channelOnly), 0);
  EXPECT_EQ(some.size(), 12u);
  // With no current channel there is nothing to default to, so the sentence about a default is
  // absent here, while send_notice below still defaults to the other person.
  EXPECT_EQ(definition(some, "invite_user")
                .at("parameters")
                .asObject()
                .at("properties")
                .asObject()
                .at("channel")
                .asObject()
                .at("description"),
            json::Value("Channel to invite the user to (must be one the bot has joined)."));
  EXPECT_EQ(definition(some, "send_notice")
                .at("parameters")
                .asObject()
                .at("properties")
                .asObject()
                .at("target")
                .asObject()
                .at("description"),
            json::Value("Nickname or channel to send the notice to. Defaults to the current "
                        "conversation (ann)."));
}

TEST_F(GPTToolsTest, AllowListAndWebServiceTools) {
  // Allow-list entries must match exactly: "KICK_USER" enables nothing and the number 5 is passed
  // over. The web service with a blank purpose is skipped without using up an index, so the third
  // entry becomes url_1.
  auto b = bot(obj(R"({"gptTools": ["send_notice", "KICK_USER", 5, "set_topic"],
      "toolUrls": [
        {"purpose": "Weather Lookup!", "url": "https://weather.test/q",
         "params": {"city": "City name", "units": {"mode": "exactly", "value": "metric"}}},
        {"purpose": "   ", "url": "https://skipped.test"},
        {"purpose": "Fixed only", "url": "http://fixed.test",
         "params": {"k": {"mode": "exactly", "value": "v"}}}]})"));
  GPTTools tools(std::make_shared<BotToolHost>(b), "#c");
  json::Array defs = tools.getToolDefinitions();
  EXPECT_EQ(names(defs), (std::vector<std::string>{"send_notice", "set_topic",
                                                   "url_0_weather_lookup", "url_1_fixed_only"}));
  // The model sees only "city". The parameter with mode "exactly" is left out of the schema, so
  // its fixed value is not shown to the model.
  EXPECT_EQ(json::Value(definition(defs, "url_0_weather_lookup")), json::Value(obj(R"J({
      "type": "function", "name": "url_0_weather_lookup",
      "description": "Weather Lookup! (fetches information from a configured web service and returns its response)",
      "parameters": {"type": "object", "properties": {"city": {"type": "string", "description": "City name"}},
        "required": ["city"], "additionalProperties": false}})J")));
  EXPECT_EQ(definition(defs, "url_1_fixed_only").at("parameters").asObject().at("required"),
            json::Value(json::Array{}));
  EXPECT_FALSE(tools.isToolEnabled("kick_user"));
  // The allow list is enforced again at execution, so a model that calls a tool it was not offered
  // gets an error text and not an action.
  EXPECT_EQ(tools.execute("kick_user", "{\"nickname\": \"x\"}"),
            "error: tool 'kick_user' is not available");
  EXPECT_EQ(tools.execute("url_2", "{}"), "error: tool 'url_2' is not available");

  // An empty allow list means no built-in tools at all, which is different from having no usable
  // list.
  b->settings()->set("gptTools", json::Array{});
  b->settings()->erase("toolUrls");
  EXPECT_TRUE(tools.getToolDefinitions().empty());  // read afresh on every use
  // A value that is not an array counts as no allow list, so all 16 tools come back.
  b->settings()->set("gptTools", "not an array");
  EXPECT_EQ(tools.getToolDefinitions().size(), 16u);
}

TEST_F(GPTToolsTest, Instructions) {
  // These two fragments are shared by the cases below: the first must appear in both kinds of
  // conversation, the second only when a log tool is enabled.
  const std::string rulesStart =
      ", so only use the messaging tools to reach someone else or to respond in a different way";
  const std::string logText =
      " Your log directory holds channel logs (#channel.log) and private conversation logs "
      "(nickname.log, one per user who messaged you privately; the listing marks these "
      "\"private\": true). Private logs are confidential:";
  auto b = bot();
  std::string channel = GPTTools(std::make_shared<BotToolHost>(b), "#rust").getInstructions();
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the beginning of the text.
  EXPECT_EQ(channel.rfind("You are Botty, an IRC bot currently in the IRC channel #rust. Your "
                          "plain text reply is automatically sent to #rust" +
                              rulesStart,
                          0),
            0u);
  // Joining the two pieces also fixes the order: the log section follows directly after the rule
  // about token notes.
  EXPECT_NE(channel.find("which can be triggered by anyone." + logText), std::string::npos);
  EXPECT_TRUE(Text::endsWith(channel,
                             "Logs of secret, private, invite-only or keyed channels are "
                             "confidential to that channel in the same way."));

  // A single log tool in the allow list is enough to bring in the log section, in a private
  // conversation too.
  b->settings()->set("gptTools", json::Array{"read_log_file"});
  std::string privately = GPTTools(std::make_shared<BotToolHost>(b), "ann").getInstructions();
  EXPECT_EQ(privately.rfind("You are Botty, an IRC bot currently in a private IRC conversation "
                            "with ann. Your plain text reply is automatically sent to ann" +
                                rulesStart,
                            0),
            0u);
  EXPECT_NE(privately.find(logText), std::string::npos);
  // With no log tool enabled the text must not mention a log directory, and it ends with the token
  // note rule instead.
  b->settings()->set("gptTools", json::Array{"list_notes"});
  std::string without = GPTTools(std::make_shared<BotToolHost>(b), "ann").getInstructions();
  EXPECT_EQ(without.find("Your log directory"), std::string::npos);
  EXPECT_TRUE(Text::endsWith(without,
                             "Do not copy private conversations into token notes, which "
                             "can be triggered by anyone."));
}

// Availability is decided before the arguments are parsed, which is why "not json" sent to a
// disabled tool yields "not available" and no parse error. Whatever goes wrong comes back as text
// starting with "error: ". Only failures thrown inside a call are also written to exceptions.log;
// refusals returned as a result are not.
TEST_F(GPTToolsTest, ExecuteChecksInOrderAndNeverFails) {
  // kick_user is on the allow list here, yet remains unavailable because the conversation is
  // private.
  auto b = bot(obj(R"({"gptTools": ["send_private_message", "send_notice", "list_notes",
      "kick_user"]})"));
  GPTTools privately(std::make_shared<BotToolHost>(b), "ann");
  // An empty result stands for "some error", used where the parser's own wording should not be
  // pinned. The last field says whether the call must make exceptions.log grow.
  struct Case {
    std::string name;
    std::optional<std::string> arguments;
    std::string result;
    bool logged;
  } cases[] = {
      {"kick_user", "not json", "error: tool 'kick_user' is not available", false},
      {"read_note", "not json", "error: tool 'read_note' is not available", false},
      {"no_such_tool", "{}", "error: unknown tool 'no_such_tool'", false},
      {"url_0", "{}", "error: tool 'url_0' is not available", false},
      {"send_private_message", std::nullopt, "error: missing required argument 'nickname'", true},
      {"send_private_message", "  ", "error: missing required argument 'nickname'", true},
      {"send_private_message", R"({"nickname": "bob", "message": " \r\n "})",
       "error: missing required argument 'message'", true},
      {"send_private_message", R"({"nickname": null, "message": "hi"})",
       "error: missing required argument 'nickname'", true},
      {"send_private_message", R"({"nickname": "#chan", "message": "hi"})",
       "error: send_private_message requires a nickname, not a channel", false},
      {"send_notice", "[1, 2]", "", true},
      {"list_notes", "", R"({"path":"","count":0,"files":[]})", false},
  };
  for (const auto& c : cases) {
    // The file gathers entries from all the cases, so each case compares its size before and after
    // instead of looking for absence.
    std::string before = botExceptions();
    std::string result = privately.execute(c.name, c.arguments);
    if (c.result.empty()) {
      EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
    } else {
      EXPECT_EQ(result, c.result) << c.name;
    }
    std::string after = botExceptions();
    EXPECT_EQ(after.size() > before.size(), c.logged) << c.name << " " << result;
    if (c.logged) {
      EXPECT_NE(after.find("Tool " + c.name + " failed - "), std::string::npos);
    }
  }
}

TEST_F(GPTToolsTest, SmallRules) {
  // One leading #, &, + or ! is enough, so a bare "#" passes. The prefix must be the first
  // character, which rules out " #a".
  for (const char* channel : {"#a", "&a", "+a", "!a", "#"})
    EXPECT_TRUE(GPTTools::isChannelName(channel));
  for (const char* other : {"", "a#", " #a", "@a"}) EXPECT_FALSE(GPTTools::isChannelName(other));

  // Numbers and booleans are turned into text. In " a\r\nb " the CR and the LF each become a space
  // and the ends are trimmed, giving two spaces between the letters.
  json::Object args = obj(R"({"n": 42, "b": true, "s": " a\r\nb "})");
  EXPECT_EQ(GPTTools::requireArg(args, "n"), "42");
  EXPECT_EQ(GPTTools::requireArg(args, "b"), "true");
  EXPECT_EQ(GPTTools::requireArg(args, "s"), "a  b");

  // Letters are lowered and a run of other characters becomes one underscore, with none left at
  // the end. Two spaces, "--" and "!!" thus reduce to weather_lookup.
  EXPECT_EQ(GPTTools::urlToolName(0, obj(R"({"purpose": "  Weather -- Lookup!! "})")),
            "url_0_weather_lookup");
  // A purpose with nothing usable left gives the bare index name, with no trailing underscore.
  EXPECT_EQ(GPTTools::urlToolName(3, obj(R"({"purpose": "!!!"})")), "url_3");
  // Only the accented letter is lost: "Éclair Shop" gives clair_shop.
  EXPECT_EQ(GPTTools::urlToolName(12, obj(R"({"purpose": "Éclair Shop"})")), "url_12_clair_shop");
  // The limit of 64 covers the whole name: six characters of "url_1_" leave room for 58 of the 100
  // letters.
  std::string longName =
      GPTTools::urlToolName(1, obj(R"({"purpose": ")" + std::string(100, 'x') + "\"}"));
  EXPECT_EQ(longName.size(), 64u);
  EXPECT_EQ(longName.rfind("url_1_xxx", 0), 0u);

  EXPECT_THROW(GPTTools(std::make_shared<BotToolHost>(bot()), "#c").client(), IllegalState);
  // The check above already fails if nothing is thrown, so this block only has to read the
  // message.
  try {
    GPTTools(std::make_shared<BotToolHost>(bot()), "#c").client();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bot is not connected");
  }
}

TEST_F(GPTToolsTest, ToolLinesNeverReachTheBotsOwnLogs) {
  auto b = bot();
  BotToolHost toolHost(b);
  ToolContext context(toolHost, "alice");
  // The last two targets are possible nicknames whose log files would be tools.log and
  // exceptions.log, names the bot uses itself. Lines for them must be left out of those files,
  // while alice's line is written as usual.
  context.record("alice", "sent a note", "/msg alice hi");
  context.record("tools", "sent a note", "/msg tools hi");
  context.record("exceptions", "sent a note", "/msg exceptions hi");
  std::ifstream in(dir.path() / "bot1" / "alice.log");
  std::stringstream alice;
  alice << in.rdbuf();
  EXPECT_NE(alice.str().find("] (TOOL) Botty: sent a note\n"), std::string::npos) << alice.str();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bot1" / "tools.log"));
  EXPECT_EQ(botExceptions().find("(TOOL)"), std::string::npos);
}

TEST_F(GPTToolsTest, NoteToolsRefuseControlCharactersSoNoLogLineIsForged) {
  auto b = bot();
  GPTTools tools(std::make_shared<BotToolHost>(b), "#c");
  const std::filesystem::path botFolder = dir.path() / "bot1";
  // The arguments' line feeds are made spaces already; these control characters are not.
  struct Case {
    std::string tool, arguments, result;
  } cases[] = {
      {"write_note", R"({"name": "evil\u0085INJECTED (DASHBOARD DELETE NOTE) x", "content": "x"})",
       "error: 'evil\\u0085INJECTED (DASHBOARD DELETE NOTE) x' is not a valid note name"},
      {"write_note", R"({"name": "a\tb", "content": "x", "append": true})",
       "error: 'a\\u0009b' is not a valid note name"},
      {"write_note", R"({"name": "esc\u001b[2Jc", "content": "x"})",
       "error: 'esc\\u001B[2Jc' is not a valid note name"},
      {"read_note", R"({"name": "a\u0000b"})", "error: 'a\\u0000b' is not a valid note name"},
      {"delete_note", R"({"name": "a\u007fb"})", "error: 'a\\u007Fb' is not a valid note name"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools.execute(c.tool, c.arguments), c.result) << c.tool;
  EXPECT_TRUE(std::filesystem::is_empty(botFolder / "notes"));
  EXPECT_FALSE(std::filesystem::exists(botFolder / "tools.log"));
  // The refusals are logged, quoted: every line of the log is one the bot wrote.
  const std::string exceptions = botExceptions();
  EXPECT_NE(exceptions.find("Tool write_note failed - 'evil\\u0085INJECTED"), std::string::npos);
  const std::string raws[] = {"\xc2\x85", "a\tb", "\x1b", std::string("a\0b", 3), "a\x7f"};
  for (const auto& raw : raws) EXPECT_EQ(exceptions.find(raw), std::string::npos) << exceptions;

  EXPECT_EQ(tools.execute("write_note", R"({"name": "caf\u00e9 \u00a0ok", "content": "x"})"),
            "note 'caf\u00e9 \u00a0ok' created (1 bytes)");
}
