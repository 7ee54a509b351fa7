// The control API's POST routes against a real application, ngIRCd, the fake models list and
// a loopback price page.

#include "core/JsonFiles.h"
#include "model/OpenAIPriceUpdater.h"
#include "model/UsageTracker.h"
#include "web/ApiRoutesFixture.h"

using namespace routes_test;
using irc::Message;

namespace {

/// The object with the members of `overrides` set over it (a null removes the member).
json::Object with(json::Object base, const std::string& overrides) {
  // The base was passed by value, so a shared form stays unchanged from one case to the next. The
  // merge is one level deep: a nested object in the overrides replaces the whole old one. Since
  // null removes, {"greet": null} produces a body without greet, not one that sends null.
  for (const auto& m : obj(overrides)) {
    if (m.value.isNull())
      base.erase(m.key);
    else
      base.set(m.key, m.value);
  }
  return base;
}

// A complete set of options as the editor sends them, which the cases spoil one member at a time.
// It is disabled, so storing it does not start a connection to port 6667. The settings route takes
// the prompt as "preamble"; the tests of the add route remove that member and send
// "systemPreamble" instead.
json::Object editorState() {
  return obj(R"({"model": "gpt-4o", "preamble": "Be kind.", "acceptInvites": false,
      "greet": false, "privateMessages": true, "gptTools": ["read_note", "list_notes"],
      "ignore": [], "aliases": [], "botOps": [], "server": "127.0.0.1", "nickname": "launched",
      "port": 6667, "enabled": false, "password": "", "clearPassword": false})");
}

// One refused body and the message it must give. "~id" accepts a message that mentions id
// anywhere, and a bare "~" accepts whatever message comes, for cases where only the refusal
// matters.
struct ErrorCase {
  std::string body;
  std::string error;  // exact, or (when it starts with "~") a part of it
};

// A failed ASSERT_TRUE leaves only this helper, not the test that called it, so the caller's next
// lines still run. For a bare "~" the searched text is empty and is found at position 0, so the
// check passes for every message.
void expectError(const json::Object& answer, const std::string& error) {
  ASSERT_TRUE(answer.contains("error")) << json::Value(answer).dump();
  const std::string& got = answer.at("error").asString();
  if (!error.empty() && error[0] == '~')
    EXPECT_NE(got.find(error.substr(1)), std::string::npos) << got;
  else
    EXPECT_EQ(got, error);
}

}  // namespace

// As with the GET routes, the trailing slash decides: "/bots/import/" is the JSON route with
// no-store, while "/bots/import" matches nothing and keeps the script framing.
TEST_F(ApiRoutesTest, PostRoutesSelectTheirFraming) {
  idleBot();
  const std::string js = "text/javascript", json = "application/json";
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"/master/", json, "no-store"},     {"/bots/import/", json, "no-store"},
      {"/bots/add/", js, std::nullopt},   {"/bot/idle/settings", js, std::nullopt},
      {"/bots/import", js, std::nullopt}, {"/elsewhere/", js, std::nullopt}};
  for (const auto& [key, type, cache] : cases) {
    SCOPED_TRACE(key);
    ApiAnswer a = post(key, "{}");
    EXPECT_EQ(a.contentType, type);
    EXPECT_EQ(a.cacheControl, cache);
    // The master route refuses an empty object, yet the status stays 200. A refusal is told by the
    // "error" member, not by the status.
    EXPECT_EQ(a.status, 200);
  }
  // With neither an id nor options the add route does nothing and reports nothing.
  EXPECT_EQ(post("/bots/add/", "{}").object, json::Object());
  EXPECT_EQ(post("/elsewhere/", "{}").object, json::Object());
  ApiAnswer none;
  EXPECT_ANY_THROW(routes.post(ApiRequest{"", {}, {}}, none));
}

TEST_F(ApiRoutesTest, MasterRefusalsAreLoggedAndChangeNothing) {
  // Actions are matched by exact case, so "Save" is unknown. The row with a blank modelsApiUrl and
  // an ftp responsesApiUrl mixes an acceptable member with a bad one: storing the first before
  // checking the second would drop the existing override, and the comparisons after the loop would
  // show it.
  const std::vector<ErrorCase> cases = {
      {R"({})", "Invalid master configuration action."},
      {R"({"action": "Save", "openAiKey": "sk-x"})", "Invalid master configuration action."},
      {R"({"action": "save", "openAiKey": " \t "})",
       "Enter a non-empty OpenAI key without line breaks."},
      {R"({"action": "save", "openAiKey": "sk-a\nb"})",
       "Enter a non-empty OpenAI key without line breaks."},
      {R"({"action": "save"})", "~openAiKey"},
      {R"({"action": "save", "openAiKey": 5})", "~openAiKey"},
      {R"({"action": "saveApiUrls"})", "~apiUrls"},
      {R"({"action": "saveApiUrls", "apiUrls": "http://x.test"})", "~apiUrls"},
      {R"({"action": "saveApiUrls", "apiUrls": {"modelsApiUrl": 5}})",
       "modelsApiUrl must be text."},
      {R"({"action": "saveApiUrls", "apiUrls": {"modelsApiUrl": "", "responsesApiUrl": "ftp://x"}})",
       "responsesApiUrl must be an HTTP or HTTPS URL."},
      {R"({"action": "saveApiUrls", "apiUrls": {"completionsApiUrl": "http://x\u0007y"}})",
       "completionsApiUrl cannot contain control characters."},
      {R"({"action": "applyPricing"})", "~token"},
      {R"({"action": "applyPricing", "token": "made-up"})",
       "Pricing preview expired or was replaced; fetch a new preview."},
  };
  // Files and live settings are both recorded, since a refusal could leave one changed without the
  // other. exceptions.log grows during the loop, so it must not be among the files that
  // folderBytes covers.
  const auto before = folderBytes(app.root());
  const json::Object live = app.settings->globals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    json::Object a = post("/master/", c.body).object;
    EXPECT_EQ(keysOf(a), "error");
    expectError(a, c.error);
    // The client's message is looked up in the log word for word, so the two texts have to stay
    // the same.
    EXPECT_NE(slurp(logs() / "exceptions.log").find(a.at("error").asString()), std::string::npos);
  }
  EXPECT_EQ(folderBytes(app.root()), before);
  EXPECT_EQ(app.settings->globals(), live);
}

TEST_F(ApiRoutesTest, MasterKeyAndUrlOverrides) {
  // The key is trimmed before it is stored, and the answer confirms it with a boolean instead of
  // repeating it.
  json::Object a = post("/master/", R"({"action": "save", "openAiKey": "  sk-new-key  "})").object;
  EXPECT_EQ(a, obj(R"({"hasOpenAiKey": true})"));
  EXPECT_EQ(JsonFiles::read(app.root() / "quorvel.json").at("openAiKey"),
            json::Value("sk-new-key"));
  // The running application must have the new key as well as the file, or it would be used only
  // after a restart.
  EXPECT_EQ(app.settings->getText("openAiKey"), "sk-new-key");

  a = post("/master/", R"({"action": "saveApiUrls", "apiUrls":
      {"modelsApiUrl": "", "responsesApiUrl": " http://127.0.0.1:9/v1/responses "}})")
          .object;
  // A blank URL removes its override. The answer still shows the name with an empty string, while
  // the file below no longer has the member at all. The responses URL loses its outer blanks.
  EXPECT_EQ(a, obj(R"({"apiUrls": {"modelsApiUrl": "",
      "responsesApiUrl": "http://127.0.0.1:9/v1/responses", "completionsApiUrl": ""}})"));
  json::Object stored = JsonFiles::read(app.root() / "quorvel.json");
  EXPECT_FALSE(stored.contains("modelsApiUrl"));
  EXPECT_EQ(stored.at("responsesApiUrl"), json::Value("http://127.0.0.1:9/v1/responses"));
  // A member left out keeps its override.
  a = post("/master/", R"({"action": "saveApiUrls", "apiUrls": {}})").object;
  EXPECT_EQ(a.at("apiUrls").asObject().at("responsesApiUrl"),
            json::Value("http://127.0.0.1:9/v1/responses"));
}

TEST_F(ApiRoutesTest, PricePreviewThenApplyWithTheCurrentTokenOnly) {
  const std::string original = slurp(app.root() / "pricing.json");
  json::Object first = post("/master/", R"({"action": "previewPricing"})").object;
  // Fatal, because the lines below read members of the preview; the dump shows the error text if
  // the fetch was refused.
  ASSERT_EQ(keysOf(first), "preview") << json::Value(first).dump();
  json::Object preview = first.at("preview").asObject();
  EXPECT_EQ(keysOf(preview), "changes,expiresAt,modelCount,skipped,source,token");
  EXPECT_EQ(preview.at("source"), json::Value(prices.url("/api/docs/pricing.md")));
  EXPECT_EQ(preview.at("modelCount"), json::Value(1));
  ASSERT_EQ(preview.at("changes").asArray().size(), 1u);
  EXPECT_EQ(preview.at("changes").asArray()[0].asObject().at("model"), json::Value("gpt-4o"));
  // A preview only reports changes and must leave the price table as it was.
  EXPECT_EQ(slurp(app.root() / "pricing.json"), original);

  // A newer preview (from any surface) replaces the first one's token.
  const std::string stale = preview.at("token").asString();
  // The second preview goes straight to the application's usage object, past the route. That it
  // makes the first token useless shows that the token is kept there and not per route or per
  // client.
  const std::string current =
      app.app->usage().previewPrices(app.app->priceUpdater().fetch()).at("token").asString();
  // The token is spliced into the body as it is, which works as long as it contains nothing that
  // JSON would need escaped.
  expectError(post("/master/", R"({"action": "applyPricing", "token": ")" + stale + "\"}").object,
              "Pricing preview expired or was replaced; fetch a new preview.");
  EXPECT_EQ(slurp(app.root() / "pricing.json"), original);

  json::Object applied =
      post("/master/", R"({"action": "applyPricing", "token": ")" + current + "\"}").object;
  ASSERT_EQ(keysOf(applied), "pricing") << json::Value(applied).dump();
  EXPECT_EQ(applied.at("pricing").asObject().at("updated"), json::Value(1));
  // Both sides come from the JSON parser, so the price is compared in the same number form and not
  // against a separately written double.
  EXPECT_EQ(JsonFiles::read(app.root() / "pricing.json")
                .at("models")
                .asObject()
                .at("gpt-4o")
                .asObject()
                .at("inputPerMillion"),
            json::Parser::parse("7.77"));
  // Consumed: the same token again is refused.
  expectError(post("/master/", R"({"action": "applyPricing", "token": ")" + current + "\"}").object,
              "Pricing preview expired or was replaced; fetch a new preview.");
}

TEST_F(ApiRoutesTest, PricePreviewFailuresAndAChangedTable) {
  // The page is still served, but without the tables the prices are read from, so this fails on
  // its content and not on the connection.
  pricingPage = "# no tables here\n";
  json::Object a = post("/master/", R"({"action": "previewPricing"})").object;
  expectError(a, "~OpenAI pricing format changed: ");
  pricingPage = kPricingPage;

  // A fresh preview whose token stays current, so the refusal below can come only from the table
  // and not from the token check.
  std::string token = post("/master/", R"({"action": "previewPricing"})")
                          .object.at("preview")
                          .asObject()
                          .at("token")
                          .asString();
  json::Object table = JsonFiles::read(app.root() / "pricing.json");
  // Even an edit that touches no price invalidates the preview, because applying it would write
  // over a table the user has not seen compared.
  table.set("source", "edited by hand");
  std::ofstream(app.root() / "pricing.json") << json::Value(table).pretty();
  expectError(post("/master/", R"({"action": "applyPricing", "token": ")" + token + "\"}").object,
              "pricing.json changed since preview; fetch a new preview.");
}

TEST_F(ApiRoutesTest, ImportLaunchesADisabledBotAndRefusalsChangeNoFile) {
  idleBot();
  std::ofstream(app.root() / "stray.json") << "{}";
  // "IDLE" collides with idle although the bot routes look identifiers up by exact case: on a file
  // system that ignores case both would share one file. "con" is a device name on Windows. The
  // file stray.json belongs to no running bot, so the check has to look at the folder as well as
  // at the list of bots.
  const std::vector<ErrorCase> cases = {
      {R"({"botOptions": {"server": "x"}})", "~id"},
      {R"({"id": 5, "botOptions": {"server": "x"}})", "~id"},
      {R"({"id": "fresh"})", "~botOptions"},
      {R"({"id": "fresh", "botOptions": []})", "~botOptions"},
      {R"({"id": "fresh", "botOptions": {}})", "The bot configuration is empty."},
      {R"({"id": "IDLE", "botOptions": {"server": "x"}})", "Bot already exists: IDLE"},
      {R"({"id": "con", "botOptions": {"server": "x"}})",
       "Invalid or reserved bot identifier: con"},
      {R"({"id": "a b", "botOptions": {"server": "x"}})",
       "Invalid or reserved bot identifier: a b"},
      {R"({"id": "stray", "botOptions": {"server": "x"}})",
       "Bot configuration file already exists: stray"},
      {R"({"id": "fresh", "botOptions": {"bots": {}}})",
       "Import a single bot configuration, not master settings (bots)."},
      {R"({"id": "fresh", "botOptions": {"port": "sixty"}})", "port must be a whole number."},
      {R"({"id": "fresh", "botOptions": {"server": "x", "port": 70000}})",
       "port must be between 1 and 65535."},
      {R"({"id": "fresh", "botOptions": {"server": "x", "channels": {"lobby": {"join": true}}}})",
       "Invalid channel name: lobby"},
  };
  // Taken after idle.json and stray.json exist, so only files made or changed by the refused
  // imports can make a difference.
  const auto before = folderBytes(app.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ApiAnswer a = post("/bots/import/", c.body);
    EXPECT_EQ(keysOf(a.object), "error");
    expectError(a.object, c.error);
    EXPECT_NE(slurp(logs() / "exceptions.log").find(a.object.at("error").asString()),
              std::string::npos);
  }
  EXPECT_EQ(folderBytes(app.root()), before);
  // A refused import must not leave a bot behind in memory either; the one counted is idle.
  EXPECT_EQ(app.app->getBots().size(), 1u);

  json::Object a = post("/bots/import/", R"({"id": "fresh", "botOptions": {"server": "127.0.0.1",
      "nickname": "fresh", "enabled": true, "password": "pw-fresh", "extra": "kept"}})")
                       .object;
  EXPECT_EQ(keysOf(a), "bot,id");
  EXPECT_EQ(a.at("id"), json::Value("fresh"));
  // The body asked for "enabled": true. An import always starts disabled, both in the answer and
  // in the file, so it cannot connect before its settings have been looked at.
  EXPECT_EQ(a.at("bot").asObject().at("enabled"), json::Value(false));
  // The password goes into the file but not into the answer.
  EXPECT_EQ(json::Value(a).dump().find("pw-fresh"), std::string::npos);
  json::Object file = JsonFiles::read(app.root() / "fresh.json");
  EXPECT_EQ(file.at("enabled"), json::Value(false));
  EXPECT_EQ(file.at("password"), json::Value("pw-fresh"));
  EXPECT_EQ(keysOf(get("/bots/").object.at("bots").asObject()), "fresh,idle");
}

TEST_F(ApiRoutesTest, AddFromTheLaunchForm) {
  // The add route takes the prompt as "systemPreamble", so "preamble" is removed first. The raw
  // string hands the escapes to the JSON parser untouched, which makes this a test of its decoding
  // too.
  json::Object form = with(editorState(), R"({"preamble": null,
      "systemPreamble": "Answer \u201Cbriefly\u201D \uD83D\uDE00", "unknown": 1, "contextDepth": 7})");
  // The editor flag is sent as the text "TRUE" and still counts as set. It matters: without the
  // flag the options would be stored whole, and "unknown" would reach the file.
  json::Object a =
      post("/bots/add/",
           json::Value(json::Object{{"id", "launched"}, {"botOptions", form}, {"editor", "TRUE"}})
               .dump())
          .object;
  ASSERT_EQ(keysOf(a), "bot") << json::Value(a).dump();
  EXPECT_EQ(a.at("bot").asObject().at("id"), json::Value("launched"));
  json::Object file = JsonFiles::read(app.root() / "launched.json");
  // The two escapes are one surrogate pair and must be joined: 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600, a single character.
  EXPECT_EQ(file.at("systemPreamble"), json::Value("Answer \u201Cbriefly\u201D \U0001F600"));
  EXPECT_EQ(file.at("contextDepth"), json::Value(7));
  EXPECT_FALSE(file.contains("password"));  // emptied and cleared values are left out
  EXPECT_FALSE(file.contains("unknown"));   // the editor's rules keep only known options
  EXPECT_EQ(keysOf(get("/bots/").object.at("bots").asObject()), "launched");
}

TEST_F(ApiRoutesTest, AddRefusalsChangeNoFile) {
  idleBot();
  const json::Object form = with(editorState(), R"({"preamble": null, "systemPreamble": ""})");
  // Builds a request in the editor's form from the shared valid options and a few overrides. The
  // id can be changed too, for the refusals that depend on the name and not on the options.
  auto body = [&](const std::string& overrides, const std::string& id = "launched") {
    return json::Value(
               json::Object{{"id", id}, {"botOptions", with(form, overrides)}, {"editor", true}})
        .dump();
  };
  // Each body breaks one rule of an otherwise acceptable form, so the message shows which check
  // answered. A null override removes systemPreamble, so the first row tests a missing member and
  // the second one of the wrong type.
  const std::vector<ErrorCase> editorCases = {
      {body(R"({"systemPreamble": null})"), "~systemPreamble"},
      {body(R"({"systemPreamble": 5})"), "~systemPreamble"},
      {body(R"({"model": "  "})"), "Select a model."},
      {body(R"({"greet": "yes"})"), "greet must be true or false."},
      {body(R"({"gptTools": ["nope"]})"), "Unknown built-in tool: nope"},
      {body(R"({"ignore": "x"})"), "~ignore"},
      {body(R"({"nickname": "a b"})"), "nickname must not contain spaces or commas."},
      {body(R"({"port": 70000})"), "port must be between 1 and 65535."},
      {body(R"({"port": -1})"), "Negative port"},
      {body(R"({"password": "x", "clearPassword": true})"),
       "Choose either replacing or clearing password."},
  };
  // Settings given whole pass the rules of an imported configuration first.
  const std::vector<ErrorCase> wholeCases = {
      {R"({"id": "whole", "botOptions": {"server": "x", "channels": {"lobby": {}}}})",
       "Invalid channel name: lobby"},
      {R"({"id": "whole", "botOptions": {"port": "x"}})", "port must be a whole number."},
      {R"({"id": "whole", "botOptions": {"server": "x", "toolUrls": {}}})", "~toolUrls"},
  };
  // Taken once for every refusal below, including those that throw, and compared at the end of the
  // test.
  const auto before = folderBytes(app.root());
  // One loop runs both tables, since both kinds of refusal must look the same to the client: a
  // lone "error" member whose text is also in the log.
  for (const auto* cases : {&editorCases, &wholeCases}) {
    for (const auto& c : *cases) {
      SCOPED_TRACE(c.body);
      json::Object a = post("/bots/add/", c.body).object;
      EXPECT_EQ(keysOf(a), "error");
      expectError(a, c.error);
      EXPECT_NE(slurp(logs() / "exceptions.log").find(a.at("error").asString()), std::string::npos);
    }
  }
  // A fraction in a whole-number option is an arithmetic error, answered the same way.
  EXPECT_EQ(keysOf(post("/bots/add/", body(R"({"port": 6667.5})")).object), "error");

  // The launch's own refusals, and options that are not an object, are generic failures.
  for (const std::string& generic : {body("{}", "idle"), body("{}", "con"), body("{}", "IDLE"),
                                     std::string(R"({"id": "whole", "botOptions": 5})")}) {
    SCOPED_TRACE(generic);
    ApiAnswer a;
    // These refusals leave the route as exceptions instead of becoming an "error" member, so the
    // route is called directly with an answer of the test's own.
    EXPECT_ANY_THROW(routes.post(ApiRequest{"/bots/add/", {}, obj(generic)}, a));
    // A launch that fails must not have placed a bot in the answer before the exception.
    EXPECT_FALSE(a.object.contains("bot"));
  }
  // Missing members: nothing at all.
  EXPECT_EQ(post("/bots/add/", R"({"id": "launched"})").object, json::Object());
  // Options without an id count as incomplete in the same way as an id without options.
  EXPECT_EQ(post("/bots/add/", R"({"botOptions": {}})").object, json::Object());

  EXPECT_EQ(folderBytes(app.root()), before);
  // Only idle is left, so neither the refused forms nor the launches that threw have registered a
  // bot.
  EXPECT_EQ(app.app->getBots().size(), 1u);
}

TEST_F(ApiRoutesTest, AddWithSettingsGivenWholeStoresThemAsSent) {
  // There is no editor flag here, so the unknown "madeUp" has to survive with its nested list,
  // where the editor's rules would have dropped it.
  const std::string options = R"({"enabled": false, "server": "127.0.0.1", "nickname": "whole",
      "madeUp": {"kept": [1, 2]}, "password": "pw-whole"})";
  json::Object a = post("/bots/add/", R"({"id": "whole", "botOptions": )" + options + "}").object;
  ASSERT_EQ(keysOf(a), "bot") << json::Value(a).dump();
  EXPECT_EQ(json::Value(a).dump().find("pw-whole"), std::string::npos);
  json::Object file = JsonFiles::read(app.root() / "whole.json");
  // Every member that was sent must be in the file with the same value. The file may hold more,
  // which this loop does not look at.
  for (const auto& m : obj(options)) EXPECT_EQ(file.at(m.key), m.value) << m.key;
}

TEST_F(ApiRoutesTest, BotRoutesDispatch) {
  idleBot();
  // The command is matched by exact case, and segments after it are ignored:
  // "/bot/idle/notes/extra/segments" still reaches the notes route, whose error comes from the
  // empty body having no action. An unknown bot gives an empty object, without an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/bot/", ""},
      {"/bot/nobody/settings", ""},
      {"/bot/idle", "bot"},
      {"/bot/idle/Settings", "bot"},
      {"/bot/idle/other", "bot"},
      {"/bot/idle/model", "bot"},                             // no "model": nothing
      {"/bot/idle/notes/extra/segments", "bot,error,notes"},  // still the notes route
  };
  for (const auto& [key, keys] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(keysOf(post(key, "{}").object), keys);
  }
  // "preamble" acts only with its key, even when "model" is given.
  const std::string before = slurp(app.root() / "idle.json");
  // The answer without a "model" member says that nothing was done, and the unchanged bytes below
  // confirm that the model was not stored silently.
  EXPECT_EQ(keysOf(post("/bot/idle/preamble", R"({"model": "gpt-4o"})").object), "bot");
  EXPECT_EQ(slurp(app.root() / "idle.json"), before);
}

TEST_F(ApiRoutesTest, SettingsRouteUsesTheEditorRules) {
  auto bot = idleBot();
  const json::Object state = with(editorState(), R"({"nickname": "idle"})");
  // Each row is laid over a valid state. A null removes the member, so "greet" and "aliases" are
  // tested as missing. 256 is one above the largest contextDepth, and read_file is refused
  // although read_note in the valid state is accepted.
  const std::vector<ErrorCase> cases = {
      {R"({"model": " "})", "Select a model."},
      {R"({"preamble": 5})", "System preamble must be text."},
      {R"({"privateMessages": "no"})", "privateMessages must be true or false."},
      {R"({"greet": null})", "~greet"},
      {R"({"botOps": ["a b"]})", "botOps must contain non-empty names without spaces or commas."},
      {R"({"aliases": ["a,b"]})",
       "aliases must contain non-empty aliases without commas or control characters."},
      {R"({"gptTools": ["read_file"]})", "Unknown built-in tool: read_file"},
      {R"({"aliases": null})", "~aliases"},
      {R"({"server": ""})", "Enter server."},
      {R"({"contextDepth": 256})", "contextDepth must be between 0 and 255."},
      {R"({"modelsApiUrl": "file:///etc/passwd"})", "modelsApiUrl must be an HTTP or HTTPS URL."},
      {R"({"reconnect": "yes"})", "reconnect must be true or false."},
  };
  // The file and the live settings are compared separately after the loop, because the options
  // must be checked before either of them is touched.
  const auto files = folderBytes(app.root());
  const json::Object live = bot->settings()->snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    json::Object a = post("/bot/idle/settings", json::Value(with(state, c.body)).dump()).object;
    // The bot is placed in the answer before the checks run, so a refusal still carries it beside
    // the error.
    EXPECT_EQ(keysOf(a), "bot,error");
    expectError(a, c.error);
    EXPECT_NE(slurp(logs() / "exceptions.log").find(a.at("error").asString()), std::string::npos);
  }
  EXPECT_EQ(folderBytes(app.root()), files);
  EXPECT_EQ(bot->settings()->snapshot(), live);

  const std::string preamble = "Say \u201Chi\u201D \u2019twice\u2019 \U0001F44B";
  // The overrides are passed as text, so the new values are dumped here, parsed by with and dumped
  // again for the request. The quotes and the emoji must come through all of it unchanged.
  json::Object a = post("/bot/idle/settings",
                        json::Value(with(state, json::Value(json::Object{{"preamble", preamble},
                                                                         {"model", "gpt-4o-mini"},
                                                                         {"clearPassword", true}})
                                                    .dump()))
                            .dump())
                       .object;
  ASSERT_EQ(keysOf(a), "bot,model,options,preamble") << json::Value(a).dump();
  EXPECT_EQ(a.at("preamble"), json::Value(preamble));
  EXPECT_EQ(a.at("model"), json::Value("gpt-4o-mini"));
  EXPECT_EQ(a.at("bot").asObject().at("model"), json::Value("gpt-3.5-turbo"));  // as it was
  // clearPassword removed the server password. The state never mentions the operator password, and
  // an option left out keeps its stored value.
  EXPECT_EQ(a.at("options").asObject().at("hasPassword"), json::Value(false));
  EXPECT_EQ(a.at("options").asObject().at("hasOperatorPassword"), json::Value(true));
  // The stored operator password stays out of the answer even though the options report that it
  // exists.
  EXPECT_EQ(json::Value(a).dump().find(kOperPassword), std::string::npos);
  json::Object file = JsonFiles::read(app.root() / "idle.json");
  EXPECT_EQ(file.at("systemPreamble"), json::Value(preamble));
  EXPECT_FALSE(file.contains("password"));
  EXPECT_EQ(file.at("operatorPassword"), json::Value(kOperPassword));
  EXPECT_EQ(bot->status(), Quorvel::Status::Disconnected);  // "enabled" stayed false
}

TEST_F(ApiRoutesTest, SettingsRouteReconnectsOrSwitchesTheConnection) {
  auto bot = connectedBot();
  json::Object state = with(editorState(), R"({"nickname": "kestrel", "enabled": true})");
  // The editor state names port 6667, so the port of the running server has to be put in, or the
  // reconnect would go to the wrong place.
  state.set("port", irc.port());
  // Kept to recognise the new connection: the status alone could still be that of the old one when
  // the wait begins.
  auto before = bot->client();
  state.set("reconnect", true);
  ASSERT_EQ(keysOf(post("/bot/kestrel/settings", json::Value(state).dump()).object),
            "bot,model,options,preamble");
  ASSERT_TRUE(eventually(
      [&] { return bot->client() != before && bot->status() == Quorvel::Status::Connected; }));
  // Switching "enabled" disconnects and ignores "reconnect".
  state.set("enabled", false);
  // "reconnect" is still true in this state. Were it obeyed, the bot would come back although it
  // has just been disabled.
  post("/bot/kestrel/settings", json::Value(state).dump());
  // No wait is needed, because the connection is closed before the route answers.
  EXPECT_EQ(bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(JsonFiles::read(app.root() / "kestrel.json").at("enabled"), json::Value(false));
}

TEST_F(ApiRoutesTest, PreambleModelAndToolsRoutes) {
  auto bot = idleBot();
  const std::string preamble = "Quote \u201Cexactly\u201D \U0001F9E1 \u00E9";
  json::Object a =
      post("/bot/idle/preamble", json::Value(json::Object{{"preamble", preamble}}).dump()).object;
  EXPECT_EQ(keysOf(a), "bot,model,preamble");
  EXPECT_EQ(a.at("preamble"), json::Value(preamble));
  EXPECT_EQ(JsonFiles::read(app.root() / "idle.json").at("systemPreamble"), json::Value(preamble));
  EXPECT_EQ(get("/bot/idle/preamble").object.at("preamble"), json::Value(preamble));

  // Recorded so that the refused request below can be shown to have written nothing.
  const std::string file = slurp(app.root() / "idle.json");
  // The preamble is acceptable and only the model is blank. Both are refused together, so the
  // model has to be checked before the preamble is stored; the two lines below look at the running
  // bot and at the file.
  expectError(post("/bot/idle/preamble", R"({"preamble": "other", "model": "  "})").object,
              "Select a model.");
  EXPECT_EQ(bot->facade().getPreamble(), preamble);
  EXPECT_EQ(slurp(app.root() / "idle.json"), file);

  // A null preamble still counts as the key being given. It clears the text and lets the model
  // beside it take effect.
  a = post("/bot/idle/preamble", R"({"preamble": null, "model": "gpt-4o"})").object;
  EXPECT_EQ(a.at("preamble"), json::Value(""));
  EXPECT_EQ(a.at("model"), json::Value("gpt-4o"));
  EXPECT_EQ(JsonFiles::read(app.root() / "idle.json").at("model"), json::Value("gpt-4o"));

  // The model route: empty leaves it, anything else is stored as sent.
  a = post("/bot/idle/model", R"({"model": ""})").object;
  EXPECT_EQ(a.at("model"), json::Value("gpt-4o"));
  // This route does not trim, so the blanks around the name are kept in the answer and in the
  // file, unlike the editor's routes, which refuse a blank model.
  a = post("/bot/idle/model", R"({"model": " gpt-5 "})").object;
  EXPECT_EQ(a.at("model"), json::Value(" gpt-5 "));
  // The bot was described before the change, so it shows the previous model beside the new one.
  EXPECT_EQ(a.at("bot").asObject().at("model"), json::Value("gpt-4o"));
  EXPECT_EQ(JsonFiles::read(app.root() / "idle.json").at("model"), json::Value(" gpt-5 "));

  // Web-service tools.
  for (const char* wrong : {R"({})", R"({"toolUrls": {}})", R"({"toolUrls": "x"})"})
    expectError(post("/bot/idle/tools", wrong).object, "Missing toolUrls.");
  // Of the three entries the second is dropped for its blank purpose, which leaves two and a
  // warning. The third has no method, and its parameter is an object with a fixed value instead of
  // a description.
  a = post("/bot/idle/tools", R"({"toolUrls": [
      {"url": " https://a.test/x ", "purpose": "Weather", "method": "post",
       "params": {"city": "The city"}},
      {"url": "http://b.test/", "purpose": "  ", "method": "GET"},
      {"url": "http://c.test/", "purpose": "Time", "params": {"tz": {"mode": "exactly", "value": "UTC"}}}]})")
          .object;
  EXPECT_EQ(keysOf(a), "bot,toolUrls,warning");
  EXPECT_EQ(a.at("warning"),
            json::Value("Entries without a purpose or an http(s) URL were not saved."));
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(a.at("toolUrls").asArray().size(), 2u);
  EXPECT_EQ(a.at("toolUrls").asArray()[0].asObject().at("method"), json::Value("POST"));
  EXPECT_EQ(JsonFiles::read(app.root() / "idle.json").at("toolUrls").asArray().size(), 2u);
  a = post("/bot/idle/tools", R"({"toolUrls": []})").object;
  EXPECT_EQ(keysOf(a), "bot,toolUrls");
  // An empty list is stored as an empty array, and the warning is absent because no entry was
  // dropped.
  EXPECT_EQ(JsonFiles::read(app.root() / "idle.json").at("toolUrls"), json::Value(json::Array()));
}

TEST_F(ApiRoutesTest, NotesRouteKeepsToTheNotesFolder) {
  auto bot = idleBot();
  const fs::path toolsLog = bot->getLogFolder() / "tools.log";
  json::Object a = post("/bot/idle/notes",
                        R"({"action": "save", "name": " plan.txt ", "content": "one \u2460"})")
                       .object;
  EXPECT_EQ(keysOf(a), "bot,notes");
  EXPECT_EQ(bot->notes().read("plan.txt"), "one \u2460");
  EXPECT_EQ(logLines(toolsLog), std::vector<std::string>{"(DASHBOARD SAVE NOTE) plan.txt"});

  // Outside the notes folder, by name or through a link placed in it.
  fs::create_symlink(app.root() / "idle.json", bot->getNotesFolder() / "link");
  const std::string settingsBytes = slurp(app.root() / "idle.json");
  const std::vector<ErrorCase> cases = {
      {R"({"action": "save", "name": "../../idle.json", "content": "x"})",
       "'../../idle.json' is not a valid note name"},
      {R"({"action": "save", "name": "..\\x", "content": "x"})",
       "'..\\x' is not a valid note name"},
      {R"({"action": "save", "name": "..", "content": "x"})", "'..' is not a valid note name"},
      {R"({"action": "save", "name": "link", "content": "x"})", "'link' is not a valid note name"},
      {R"({"action": "delete", "name": "link"})", "'link' is not a valid note name"},
      {R"({"action": "save", "name": "a\u0000b", "content": "x"})",
       "'a\\u0000b' is not a valid note name"},
      // A control character would forge a line of "tools.log"; the refusal quotes it.
      {R"({"action": "save", "name": "evil\nINJECTED (DASHBOARD DELETE NOTE) x", "content": "x"})",
       "'evil\\u000AINJECTED (DASHBOARD DELETE NOTE) x' is not a valid note name"},
      {R"({"action": "delete", "name": "plan.txt\u0085x"})",
       "'plan.txt\\u0085x' is not a valid note name"},
      {R"({"action": "save", "name": "", "content": "x"})", "'' is not a valid note name"},
      // Shaped like the temporary file of a write: the listing would remove it at once.
      {R"({"action": "save", "name": ".a1234567890123456789.tmp", "content": "x"})",
       "'.a1234567890123456789.tmp' is not a valid note name"},
      {R"({"action": "save", "name": " .plan.txt12345678901234567890.tmp", "content": "x"})",
       "'.plan.txt12345678901234567890.tmp' is not a valid note name"},
      {R"({"action": "delete", "name": ".a1234567890123456789.tmp"})",
       "'.a1234567890123456789.tmp' is not a valid note name"},
      {R"({"action": "save", "name": "plan.txt", "content": ")" + std::string(65537, 'x') + "\"}",
       "notes are limited to 65536 bytes"},
      {R"({"action": "delete", "name": "missing"})", "note 'missing' does not exist"},
      {R"({"action": "Delete", "name": "plan.txt"})", "Invalid notes action."},
      {R"({"name": "plan.txt"})", "Invalid notes action."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    a = post("/bot/idle/notes", c.body).object;
    EXPECT_EQ(keysOf(a), "bot,error,notes");
    expectError(a, c.error);
  }
  EXPECT_EQ(bot->notes().read("plan.txt"), "one \u2460");
  EXPECT_THROW(bot->notes().read(".a1234567890123456789.tmp"), InvalidArgument);
  // One digit short of the temporary form is an ordinary name, and it stays listed.
  bot->notes().save(".a123456789012345678.tmp", "y");
  EXPECT_NE(json::Value(bot->notes().list()).dump().find(".a123456789012345678.tmp"),
            std::string::npos);
  bot->notes().remove(".a123456789012345678.tmp");
  EXPECT_EQ(slurp(app.root() / "idle.json"), settingsBytes);
  EXPECT_EQ(logLines(toolsLog).size(), 1u);
  EXPECT_EQ(slurp(logs() / "exceptions.log").find("not a valid note name"), std::string::npos);

  // 65536 bytes of UTF-8 is the most a note holds.
  std::string full;
  while (full.size() + 3 <= 65536) full += "\u20AC";
  full += std::string(65536 - full.size(), 'x');
  a = post(
          "/bot/idle/notes",
          json::Value(json::Object{{"action", "save"}, {"name", "full"}, {"content", full}}).dump())
          .object;
  EXPECT_EQ(keysOf(a), "bot,notes");
  EXPECT_EQ(bot->notes().read("full"), full);

  a = post("/bot/idle/notes", R"({"action": "delete", "name": "plan.txt"})").object;
  EXPECT_EQ(keysOf(a), "bot,notes");
  EXPECT_FALSE(fs::exists(bot->getNotesFolder() / "plan.txt"));
  EXPECT_EQ(logLines(toolsLog), (std::vector<std::string>{"(DASHBOARD SAVE NOTE) plan.txt",
                                                          "(DASHBOARD SAVE NOTE) full",
                                                          "(DASHBOARD DELETE NOTE) plan.txt"}));
  std::vector<std::string> names;
  for (const auto& n : a.at("notes").asArray()) names.push_back(n.asObject().at("name").asString());
  EXPECT_EQ(names, std::vector<std::string>{"full"});  // the link to the settings is no note
}

TEST_F(ApiRoutesTest, ChannelsRouteChecksThenActs) {
  auto idle = idleBot();
  // The messages fix the order of the checks: action first, then channel, then connection. "kick"
  // is refused as an action although the bot is offline, and the row with both a bad channel and a
  // bad nickname gets the channel's message. " #room " passes the channel check because it is
  // trimmed.
  const std::vector<ErrorCase> disconnected = {
      {R"({"action": "kick", "channel": "#room"})", "Invalid channel action."},
      {R"({"action": "op", "channel": "lobby", "nickname": "a b"})",
       "Enter a channel name such as #lobby."},
      {R"({"action": "join", "channel": "#a,#b"})", "Enter a channel name such as #lobby."},
      {R"({"action": "join", "channel": " #room "})", "The bot is not connected."},
      {R"({"action": "part", "channel": "#room"})", "The bot is not connected."},
      {R"({"action": "op", "channel": "#room", "nickname": "ann"})", "The bot is not connected."},
  };
  for (const auto& c : disconnected) {
    SCOPED_TRACE(c.body);
    json::Object a = post("/bot/idle/channels", c.body).object;
    EXPECT_EQ(keysOf(a), "bot,error");
    expectError(a, c.error);
  }

  auto bot = connectedBot();
  auto ann = person("ann");
  // The owner is in #theirs before the bot joins it and so holds operator status there, which
  // gives a channel where the bot is present without being an operator.
  auto owner = person("owner", "#theirs");
  // Setting an operator looks ann up in the bot's own view of #room, so that view must contain her
  // first.
  ASSERT_TRUE(eventually([&] { return bot->client()->channel("#room")->member("ann"); }));
  const fs::path toolsLog = bot->getLogFolder() / "tools.log";

  EXPECT_EQ(
      keysOf(post("/bot/kestrel/channels", R"({"action": "join", "channel": "#theirs"})").object),
      "bot");
  ASSERT_TRUE(eventually([&] { return bot->client()->channel("#theirs") != nullptr; }));
  // A join from this route is also stored, so the channel belongs to the bot's settings from now
  // on.
  EXPECT_TRUE(bot->settings()->snapshot().at("channels").asObject().contains("#theirs"));

  // The bot's operator status is checked before the nickname's presence: ann is not in #gone
  // either, yet the message is about the bot. A leading "@", as member lists show it, is not
  // stripped but refused.
  const std::vector<ErrorCase> op = {
      {R"({"action": "op", "channel": "#room", "nickname": "a b"})", "Enter a valid nickname."},
      {R"({"action": "op", "channel": "#room", "nickname": "@ann"})", "Enter a valid nickname."},
      {R"({"action": "op", "channel": "#room"})", "Enter a valid nickname."},
      {R"({"action": "op", "channel": "#theirs", "nickname": "owner"})",
       "kestrel is not an operator in #theirs."},
      {R"({"action": "op", "channel": "#room", "nickname": "bob"})", "bob is not in #room."},
      {R"({"action": "op", "channel": "#gone", "nickname": "ann"})",
       "kestrel is not an operator in #gone."},
  };
  for (const auto& c : op) {
    SCOPED_TRACE(c.body);
    expectError(post("/bot/kestrel/channels", c.body).object, c.error);
  }
  // Neither the refused requests nor the successful join above wrote to this log; of these actions
  // only setting an operator does.
  EXPECT_TRUE(logLines(toolsLog).empty());

  EXPECT_EQ(keysOf(post("/bot/kestrel/channels",
                        R"({"action": "op", "channel": "#room", "nickname": " ann "})")
                       .object),
            "bot");
  // ann sees the mode change as the server sends it out, so this proves that the request had an
  // effect and did not merely return without an error. The blanks around her name were trimmed.
  Message mode = ann->expect([](const Message& m) { return m.command == "MODE"; });
  EXPECT_EQ(mode.param(1), "+o");
  EXPECT_EQ(mode.param(2), "ann");
  EXPECT_EQ(logLines(toolsLog), std::vector<std::string>{"(DASHBOARD SET OPERATOR) ann in #room"});

  post("/bot/kestrel/channels", R"({"action": "part", "channel": "#theirs"})");
  // Waits until the server has passed the PART on to another member, which shows that the bot has
  // really left.
  owner->expect([](const Message& m) { return m.command == "PART"; });
  // Parting undoes what the join stored, so the channel is gone from the settings too.
  EXPECT_FALSE(bot->settings()->snapshot().at("channels").asObject().contains("#theirs"));
}
