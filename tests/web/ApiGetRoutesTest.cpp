// The control API's GET routes against a real application, ngIRCd and the fake models list.

#include <future>

#include "core/BuiltinTools.h"
#include "core/JsonFiles.h"
#include "web/ApiRoutesFixture.h"

using namespace routes_test;
using irc::Message;

namespace {

// One row of the framing table: the path to request and what its answer must carry. cacheControl
// is optional so that a row can demand that no value was set at all, which differs from an empty
// one. The keys string is compared with what keysOf returns, so names must be written in sorted
// order and joined by commas without spaces; an empty string means an answer object without
// members.
struct FramingCase {
  std::string key;
  std::string contentType;
  std::optional<std::string> cacheControl;
  int status;
  std::string keys;  // sorted member names
};

}  // namespace

// The trailing slash and the letter case belong to the route. "/bot/idle/export/" is the export,
// while "/bot/idle/export" is read as a command that adds only the bot, and "/bot/Idle/tools"
// finds no bot. Near spellings stand side by side so that a looser match shows up as a wrong
// content type or an extra member.
TEST_F(ApiRoutesTest, GetRoutesSelectTheirFramingAndMembers) {
  idleBot();
  const std::string js = "text/javascript", json = "application/json";
  // An unknown bot gives 404 on the export only; the command routes answer 200 with an empty
  // object. Empty segments are skipped in "/bot//idle//", but in "/bot//export/" they make an
  // empty identifier that matches no bot. The channel command is the one script-typed row with
  // no-store.
  const std::vector<FramingCase> cases = {
      {"/bot/idle/export/", json, "no-store", 200,
       "channels,custom,enabled,ignore,nickname,operatorPassword,password,server"},
      {"/bot/idle/export", js, std::nullopt, 200, "bot"},  // the command "export": nothing
      {"/bot/nobody/export/", json, "no-store", 404, "error"},
      {"/bot//export/", json, "no-store", 404, "error"},
      {"/bot/idle/x/export/", json, "no-store", 404, "error"},
      {"/models/", js, std::nullopt, 200, "builtInTools,models,options"},
      {"/models", js, std::nullopt, 200, ""},
      {"/master/", json, "no-store", 200, "apiUrls,hasOpenAiKey,pricing"},
      {"/bots/", js, std::nullopt, 200, "bots"},
      {"/bot/idle", js, std::nullopt, 200, "bot"},
      {"/bot//idle//", js, std::nullopt, 200, "bot"},
      {"/bot/idle/Tools", js, std::nullopt, 200, "bot"},
      {"/bot/idle/tools/extra", js, std::nullopt, 200, "bot,toolUrls"},
      {"/bot/idle/channel", js, "no-store", 200, "bot,error"},
      {"/bot/Idle/tools", js, std::nullopt, 200, ""},
      {"/bot/", js, std::nullopt, 200, ""},
      {"/elsewhere/", js, std::nullopt, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ApiAnswer a = get(c.key);
    EXPECT_EQ(a.contentType, c.contentType);
    EXPECT_EQ(a.cacheControl, c.cacheControl);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(keysOf(a.object), c.keys) << json::Value(a.object).dump();
  }
  // The identifier in the message is everything between "/bot/" and "/export/", slashes included,
  // so "idle/x" is reported whole and an empty identifier leaves nothing after the colon and
  // space.
  EXPECT_EQ(get("/bot/nobody/export/").object.at("error"), json::Value("Bot not found: nobody"));
  EXPECT_EQ(get("/bot//export/").object.at("error"), json::Value("Bot not found: "));
  EXPECT_EQ(get("/bot/idle/x/export/").object.at("error"), json::Value("Bot not found: idle/x"));

  // Shorter than its two ends: a failed export, left to the framing with the export's framing.
  ApiAnswer overlap;
  // The path has 12 characters, while "/bot/" (5) and "/export/" (8) need 13: both ends would
  // share the middle slash, and no identifier can be cut out between them. The route is called
  // directly with the test's own answer, so what was set before the exception can still be
  // inspected.
  EXPECT_ANY_THROW(routes.get(ApiRequest{"/bot/export/", {}, {}}, overlap));
  EXPECT_EQ(overlap.contentType, json);
  EXPECT_EQ(overlap.cacheControl, std::optional<std::string>("no-store"));
  EXPECT_TRUE(overlap.object.empty());
  // An empty path throws too, instead of giving the empty answer that "/elsewhere/" gets.
  EXPECT_ANY_THROW(routes.get(ApiRequest{"", {}, {}}, overlap));
}

TEST_F(ApiRoutesTest, ExportCarriesTheStoredSecretsAndNoOtherAnswerDoes) {
  auto bot = idleBot();
  json::Object exported = get("/bot/idle/export/").object;
  // The export is the stored settings member for member, which is why it must carry the secrets: a
  // configuration without them could not be imported again as the same bot.
  EXPECT_EQ(exported, bot->settings()->snapshot());
  EXPECT_EQ(exported.at("password"), json::Value(kServerPassword));
  EXPECT_EQ(exported.at("operatorPassword"), json::Value(kOperPassword));
  EXPECT_EQ(exported.at("channels").asObject().at("#secret").asObject().at("key"),
            json::Value(kChannelKey));

  // Reads that must stay free of secrets. The channel read asks for #secret, the channel that has
  // a stored key, since that answer is the likeliest to show it. Nothing discovers routes by
  // itself here, so a new read that shows settings has to be added to the list.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> reads = {
      {"/models/", {}},
      {"/master/", {}},
      {"/bots/", {}},
      {"/bot/idle", {}},
      {"/bot/idle/models", {}},
      {"/bot/idle/tools", {}},
      {"/bot/idle/notes", {}},
      {"/bot/idle/channel", {{"name", "#secret"}}},
      {"/bot/idle/preamble", {}}};
  for (const auto& [key, query] : reads) {
    // Searching the dumped text finds a secret at any depth, whatever member holds it. This works
    // only while the secret constants contain no characters that JSON escapes, because an escaped
    // secret would no longer match.
    const std::string text = json::Value(get(key, query).object).dump();
    for (const char* secret : {kKey, kServerPassword, kOperPassword, kChannelKey})
      EXPECT_EQ(text.find(secret), std::string::npos) << key << " shows " << secret;
  }
  // A client learns that a password is stored through these booleans, not through the value.
  json::Object options = get("/bot/idle/models").object.at("options").asObject();
  EXPECT_EQ(options.at("hasPassword"), json::Value(true));
  EXPECT_EQ(options.at("hasOperatorPassword"), json::Value(true));
}

TEST_F(ApiRoutesTest, ModelsDefaultsMasterAndBotList) {
  // This has to run before the first idleBot call. With no bots the member is an empty object, not
  // an array and not left out.
  EXPECT_EQ(get("/bots/").object, obj(R"({"bots": {}})"));

  json::Object models = get("/models/").object;
  EXPECT_EQ(models.at("models"), json::Parser::parse(R"(["gpt-a", "gpt-b"])"));
  EXPECT_EQ(models.at("builtInTools"), json::Value(BuiltinTools::array()));
  json::Object options = models.at("options").asObject();
  EXPECT_EQ(options.at("nickname"), json::Value(""));
  EXPECT_EQ(options.at("contextDepth"), json::Value(15));
  EXPECT_EQ(options.at("greet"), json::Value(true));
  // No bot stands behind "/models/", so there is no password to report on; the same options for
  // "/bot/idle/models" do have this member.
  EXPECT_FALSE(options.contains("hasPassword"));

  json::Object master = get("/master/").object;
  EXPECT_EQ(master.at("hasOpenAiKey"), json::Value(true));
  // URLs without an override are given as empty strings rather than left out, so a client can rely
  // on all three names.
  EXPECT_EQ(master.at("apiUrls"), json::Value(json::Object{{"modelsApiUrl", api.modelsUrl()},
                                                           {"responsesApiUrl", ""},
                                                           {"completionsApiUrl", ""}}));
  EXPECT_EQ(keysOf(master.at("pricing").asObject()), "currency,modelCount,source,verifiedAt");

  idleBot("one");
  idleBot("two");
  json::Object bots = get("/bots/").object.at("bots").asObject();
  EXPECT_EQ(keysOf(bots), "one,two");
  EXPECT_EQ(bots.at("one").asObject().at("id"), json::Value("one"));
  EXPECT_EQ(bots.at("two").asObject().at("status"), json::Value("DISCONNECTED"));

  // The provider down: an empty list, the rest as before.
  api.setModels(500, "{}");
  models = get("/models/").object;
  // The earlier request got two names and this one gets none, so a failed fetch does not fall back
  // on the previous list.
  EXPECT_EQ(models.at("models"), json::Value(json::Array()));
  EXPECT_EQ(keysOf(models), "builtInTools,models,options");
}

TEST_F(ApiRoutesTest, MasterSummaryHandlesABlankKeyAndAnUnreadablePriceTable) {
  // A key of nothing but blanks counts as no key.
  app.settings->set("openAiKey", " \t ");
  EXPECT_EQ(get("/master/").object.at("hasOpenAiKey"), json::Value(false));

  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before the request reads the file.
  std::ofstream(app.root() / "pricing.json") << "{ not json";
  json::Object master = get("/master/").object;
  // The unreadable table costs only the "pricing" member, which "error" replaces; the other
  // members are still answered.
  EXPECT_EQ(keysOf(master), "apiUrls,error,hasOpenAiKey");
  const std::string error = master.at("error").asString();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(slurp(logs() / "exceptions.log").find(error), std::string::npos);
}

TEST_F(ApiRoutesTest, CommandsOnAConnectedBot) {
  auto bot = connectedBot();
  auto ann = person("ann");
  // The bot learns of ann from the server a moment after she joins, so the commands wait until its
  // channel view has her.
  ASSERT_TRUE(eventually([&] { return bot->client()->channel("#room")->member("ann"); }));

  // A command missing a required parameter does nothing; the next one is the first line ann gets.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> idle = {
      {"privmsg", {{"to", "ann"}}},
      {"notice", {{"message", "x"}}},
      {"join", {{"key", "k"}}},
      {"part", {}},
      {"Privmsg", {{"to", "ann"}, {"message", "x"}}}};
  for (const auto& [command, query] : idle) {
    SCOPED_TRACE(command);
    EXPECT_EQ(keysOf(get("/bot/kestrel/" + command, query).object), "bot");
  }
  EXPECT_EQ(keysOf(get("/bot/kestrel/privmsg", {{"to", "ann"}, {"message", "hello ann"}}).object),
            "bot");
  // The predicate takes in every kind of line that an idle command could wrongly have sent to ann.
  // A stray NOTICE would be returned first and fail the command check, and the misspelt "Privmsg"
  // would arrive with the text "x" instead of "hello ann".
  Message first = ann->expect([](const Message& m) {
    return m.command == "PRIVMSG" || m.command == "NOTICE" || m.command == "PART";
  });
  EXPECT_EQ(first.command, "PRIVMSG");
  EXPECT_EQ(first.param(1), "hello ann");
  get("/bot/kestrel/notice", {{"to", "#room"}, {"message", "a notice"}});
  EXPECT_EQ(ann->expect([](const Message& m) { return m.command == "NOTICE"; }).param(1),
            "a notice");

  // Joining with an empty key uses the keyed form and stores the key.
  get("/bot/kestrel/join", {{"channel", "#keyed"}, {"key", ""}});
  // The request returns before the server has confirmed the join, so the channel is waited for.
  ASSERT_TRUE(eventually([&] { return bot->client()->channel("#keyed") != nullptr; }));
  EXPECT_EQ(bot->settings()->snapshot().at("channels").asObject().at("#keyed"),
            json::Value(json::Object{{"join", true}, {"key", ""}}));
  json::Object answer = get("/bot/kestrel/part", {{"channel", "#keyed"}}).object;
  // "bot" was taken before the part.
  EXPECT_NE(answer.at("bot").asObject().at("channels").dump().find("#keyed"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return bot->client()->channel("#keyed") == nullptr; }));

  // The channel view, its errors, and the header only on this command.
  ApiAnswer view = get("/bot/kestrel/channel", {{"name", "#room"}});
  EXPECT_EQ(view.cacheControl, std::optional<std::string>("no-store"));
  EXPECT_EQ(view.object.at("channel").asObject().at("name"), json::Value("#room"));
  EXPECT_EQ(view.object.at("channel").asObject().at("botIsOp"), json::Value(true));
  // A missing name and one without "#" get the same message; a well-formed name fails only because
  // the bot is not there.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> viewErrors = {
      {{}, "Enter a channel name such as #lobby."},
      {{{"name", "room"}}, "Enter a channel name such as #lobby."},
      {{{"name", "#elsewhere"}}, "The bot is no longer in #elsewhere."}};
  for (const auto& [query, error] : viewErrors)
    EXPECT_EQ(get("/bot/kestrel/channel", query).object.at("error"), json::Value(error));

  // Preamble with an empty value, then without the parameter.
  EXPECT_EQ(get("/bot/kestrel/preamble", {{"preamble", "Be \u201Cbrief\u201D \U0001F600"}})
                .object.at("preamble"),
            json::Value("Be \u201Cbrief\u201D \U0001F600"));
  // Leaving the parameter out reads the stored text, while the empty value below replaces it, so
  // the route must tell absent from empty.
  EXPECT_EQ(get("/bot/kestrel/preamble").object.at("preamble"),
            json::Value("Be \u201Cbrief\u201D \U0001F600"));
  EXPECT_EQ(get("/bot/kestrel/preamble", {{"preamble", ""}}).object.at("preamble"),
            json::Value(""));

  json::Object models = get("/bot/kestrel/models").object;
  EXPECT_EQ(keysOf(models), "bot,builtInTools,model,models,options,preamble");
  EXPECT_EQ(models.at("models"), json::Parser::parse(R"(["gpt-a", "gpt-b"])"));
  // The bot's current model is given even though the provider's list does not contain it.
  EXPECT_EQ(models.at("model"), json::Value("gpt-3.5-turbo"));
}

TEST_F(ApiRoutesTest, LifecycleCommands) {
  auto bot = connectedBot();
  // Disable: the answer shows the bot as it was; enable brings it back.
  json::Object disabled = get("/bot/kestrel/disable").object;
  EXPECT_EQ(disabled.at("bot").asObject().at("enabled"), json::Value(true));
  // Checked without waiting, because disable has closed the connection by the time it answers.
  // Enable and reconnect complete later and need eventually.
  EXPECT_EQ(bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(JsonFiles::read(app.root() / "kestrel.json").getBool("enabled", true), false);
  get("/bot/kestrel/enable");
  ASSERT_TRUE(eventually([&] { return bot->status() == Quorvel::Status::Connected; }));
  // A reconnect brings a new client. The wait asks for a different one as well as Connected, since
  // the old connection would satisfy the status alone before the reconnect had begun.
  auto before = bot->client();
  get("/bot/kestrel/reconnect");
  ASSERT_TRUE(eventually(
      [&] { return bot->client() != before && bot->status() == Quorvel::Status::Connected; }));

  get("/bot/kestrel/shutdown");
  // Shutdown stops the bot but leaves it registered, so it can still be addressed; remove is what
  // unregisters it and deletes its file.
  EXPECT_FALSE(bot->keepRunning());
  EXPECT_EQ(app.app->getBotbyIdentifier("kestrel"), bot);

  json::Object removed = get("/bot/kestrel/remove").object;
  EXPECT_EQ(removed.at("bot").asObject().at("id"), json::Value("kestrel"));
  EXPECT_EQ(app.app->getBotbyIdentifier("kestrel"), nullptr);
  EXPECT_FALSE(fs::exists(app.root() / "kestrel.json"));
  EXPECT_EQ(get("/bot/kestrel/tools").object, json::Object());
}

TEST_F(ApiRoutesTest, CommandsThatNeedAConnectionFailOnANeverConnectedBot) {
  idleBot();
  for (const auto& [command, query] :
       std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"privmsg", {{"to", "ann"}, {"message", "x"}}}, {"join", {{"channel", "#a"}}}}) {
    SCOPED_TRACE(command);
    ApiAnswer a;
    // The route is called directly so that the exception reaches the test and the answer filled so
    // far can be looked at.
    EXPECT_ANY_THROW(routes.get(ApiRequest{"/bot/idle/" + command, query, {}}, a));
    EXPECT_EQ(keysOf(a.object), "bot");  // the framing keeps what was placed
  }
}

TEST_F(ApiRoutesTest, NotesAndToolsReads) {
  auto bot = idleBot();
  bot->notes().save("plan.txt", "step \u2460");
  bot->settings()->set("toolUrls",
                       json::Parser::parse(
                           R"([{"url": "https://x.test/a", "purpose": "Look up", "method": "post"},
          {"url": "ftp://x", "purpose": "dropped"}])"));
  // The list was set straight into the settings, past the tools route, so the clean-up seen here
  // happens on reading: "post" becomes "POST", missing params become an empty object and the ftp
  // entry is dropped.
  EXPECT_EQ(get("/bot/idle/tools").object.at("toolUrls"),
            json::Parser::parse(R"([{"url": "https://x.test/a", "purpose": "Look up",
                                     "params": {}, "method": "POST"}])"));

  json::Object list = get("/bot/idle/notes").object;
  EXPECT_EQ(keysOf(list), "bot,notes");
  EXPECT_EQ(list.at("notes").asArray().size(), 1u);
  json::Object read = get("/bot/idle/notes", {{"name", "plan.txt"}}).object;
  EXPECT_EQ(read.at("content"), json::Value("step \u2460"));

  // The last name is built with an explicit length of 10: the 8 characters of plan.txt, a zero
  // byte and "x". Without the length it would end at the zero byte and name the note that exists.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"../idle.json", "'../idle.json' is not a valid note name"},
      {"..", "'..' is not a valid note name"},
      {"", "'' is not a valid note name"},
      {"missing", "note 'missing' does not exist"},
      {std::string("plan.txt\0x", 10), ""},  // refused, whatever the message
  };
  for (const auto& [name, error] : bad) {
    SCOPED_TRACE(name);
    json::Object a = get("/bot/idle/notes", {{"name", name}}).object;
    // A failed read still lists the notes and repeats the requested name, so the error comes on
    // top of the normal members.
    EXPECT_EQ(keysOf(a), "bot,error,name,notes");
    if (!error.empty()) {
      EXPECT_EQ(a.at("error"), json::Value(error));
    }
  }
}

TEST_F(ApiRoutesTest, ASlowModelsListHoldsOnlyItsOwnRequest) {
  idleBot();
  // The provider answers only once the other requests are done.
  api.holdModels();
  // The launch policy matters: a deferred task would not start until slow.get(), and the wait for
  // the provider's request would never succeed.
  auto slow = std::async(std::launch::async, [&] { return get("/models/"); });
  // From here on the models request is known to be waiting at the provider, so the requests below
  // really overlap with it.
  ASSERT_TRUE(eventually([&] { return api.modelRequests() == 1; }));
  EXPECT_EQ(keysOf(get("/bots/").object.at("bots").asObject()), "idle");
  EXPECT_EQ(get("/bot/idle/export/").status, 200);
  EXPECT_EQ(keysOf(get("/master/").object), "apiUrls,hasOpenAiKey,pricing");
  // A wait of zero seconds only polls. The timeout proves that the other answers came while the
  // first was still held.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The release has to come before slow.get(), which would otherwise wait for an answer that is
  // being held back.
  api.releaseModels();
  EXPECT_EQ(slow.get().object.at("models"), json::Parser::parse(R"(["gpt-a", "gpt-b"])"));
}
