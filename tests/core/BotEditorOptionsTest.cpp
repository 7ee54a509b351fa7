/*
 * Pins the rules BotEditorOptions applies to a bot's settings: the defaults, the view that
 * replaces passwords with flags, the checks on an edit or an imported config, and the key lists
 * and text parsers. Most tests parse JSON text with obj, call one static function and compare the
 * whole result, so an extra or missing key fails as well as a wrong value. The refusal tables run
 * each call through refusal, which turns the outcome into a string, so exact message wording is
 * part of what is checked. The tests share no state, and their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/BotEditorOptions.h"
#include "core/BuiltinTools.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {

json::Object obj(const char* text) { return json::Parser::parseObject(text); }

// The message of the InvalidArgument that fn throws, or a marker when it throws another kind.
template <typename F>
std::string refusal(F&& fn) {
  // The order of checks shows through here: a call that breaks two rules yields just the message
  // of the first one thrown. An exception of a type not caught below leaves the helper and fails
  // the test through GoogleTest.
  try {
    fn();
  } catch (const InvalidArgument& e) {
    return e.what();
  } catch (const ArithmeticError&) {
    return "<arithmetic>";
  } catch (const JsonError&) {
    // The tables call obj inside fn, so a JsonError raised while parsing a case's own text would
    // also end up here. Keep the case text well-formed, or a row expecting this marker could pass
    // for the wrong reason.
    return "<json>";
  }
  return "<accepted>";
}

}  // namespace

TEST(BotEditorOptions, DefaultsForNewAndExistingBots) {
  json::Object fresh = BotEditorOptions::defaults("nick", true);
  json::Object existing = BotEditorOptions::defaults("nick", false);
  EXPECT_EQ(fresh.getInt("contextDepth", 0), 15);
  EXPECT_EQ(existing.getInt("contextDepth", 0), 5);
  // These four flags follow the second argument of defaults: on for a new bot, off for an existing
  // one whose settings lack them. The loop further down covers values that are the same in both
  // cases.
  for (const char* key : {"acceptInvites", "greet", "privateMessages", "greetPublic"}) {
    EXPECT_TRUE(fresh.at(key).asBool()) << key;
    EXPECT_FALSE(existing.at(key).asBool()) << key;
  }
  for (const auto* d : {&fresh, &existing}) {
    EXPECT_FALSE(d->at("secure").asBool());
    EXPECT_TRUE(d->at("enabled").asBool());
    EXPECT_TRUE(d->at("gptEnabled").asBool());
    EXPECT_EQ(d->at("nickname").asString(), "nick");
    EXPECT_EQ(d->at("gptTools"), json::Value(BuiltinTools::array()));
    // The comparison above follows the built-in list wherever it goes; this fixed count does not,
    // so adding or removing a built-in tool means changing the number here.
    EXPECT_EQ(d->at("gptTools").asArray().size(), 16u);
    for (const char* list : {"ignore", "aliases", "botOps"})
      EXPECT_TRUE(d->at(list).asArray().empty());
    EXPECT_FALSE(d->contains("password"));
    EXPECT_FALSE(d->contains("operatorPassword"));
    EXPECT_FALSE(d->contains("model"));
    // The sum is 7 boolean keys, 8 text keys, 6 number keys and 4 lists (gptTools, ignore,
    // aliases, botOps), 25 in all. A new default therefore fails here until its group is raised.
    EXPECT_EQ(d->size(), 7u + 8u + 6u + 4u);
  }
}

TEST(BotEditorOptions, ViewHidesSecretsAndFillsDefaults) {
  // Each input key exercises a different path: a set password, an empty one, a null port that must
  // fall back to 6667, a model that must be dropped, and a server that must pass through. The
  // nickname is absent, so it comes from the second argument.
  json::Object v = BotEditorOptions::view(
      obj(R"({"password":"pw","operatorPassword":"","port":null,"model":"m","server":"irc"})"),
      "bot");
  EXPECT_TRUE(v.at("hasPassword").asBool());
  EXPECT_FALSE(v.at("hasOperatorPassword").asBool());
  EXPECT_FALSE(v.contains("password"));
  EXPECT_FALSE(v.contains("operatorPassword"));
  EXPECT_FALSE(v.contains("model"));
  EXPECT_EQ(v.getInt("port", 0), 6667);
  EXPECT_EQ(v.getInt("contextDepth", 0), 5);
  EXPECT_EQ(v.at("server").asString(), "irc");
  EXPECT_EQ(v.at("nickname").asString(), "bot");
  // A password of the wrong type still counts as present, while null counts as absent.
  EXPECT_TRUE(BotEditorOptions::view(obj(R"({"password":5})"), "b").at("hasPassword").asBool());
  EXPECT_FALSE(BotEditorOptions::view(obj(R"({"password":null})"), "b").at("hasPassword").asBool());
}

TEST(BotEditorOptions, ApiUrls) {
  json::Object urls =
      BotEditorOptions::apiUrls(obj(R"({"modelsApiUrl":" x ","responsesApiUrl":null})"));
  // Null and missing URLs both become empty strings, and " x " keeps its spaces: nothing is
  // trimmed or validated on this path.
  EXPECT_EQ(urls, obj(R"({"modelsApiUrl":" x ","responsesApiUrl":"","completionsApiUrl":""})"));
}

TEST(BotEditorOptions, ValidateUrl) {
  struct Case {
    const char* url;
    const char* result;
  } cases[] = {
      {"", "<accepted>"},
      {"http://h", "<accepted>"},
      {"https://api.example.com/v1/responses?x=1", "<accepted>"},
      {"api.example.com/v1", "k must be an HTTP or HTTPS URL."},
      {"HTTP://h", "k must be an HTTP or HTTPS URL."},
      {"ftp://h", "k must be an HTTP or HTTPS URL."},
      {"http:foo", "k must be an HTTP or HTTPS URL."},
      {"http://", "k must be an HTTP or HTTPS URL."},
      {"http://h/a b", "Invalid URL for k."},
      {"http://h/<x>", "Invalid URL for k."},
      {"http://h/%zz", "Invalid URL for k."},
      {"http://h/\x7f", "k cannot contain control characters."},
      {"http://h/\xc2\x85", "k cannot contain control characters."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { BotEditorOptions::validateUrl("k", c.url); }), c.result) << c.url;
}

TEST(BotEditorOptions, ValidateAdditionalRefusals) {
  // Several rows sit on a boundary: 65536 is one above the highest port, and 2147483648 is one
  // above the largest 32-bit signed integer. Port -1 has a different message from port 0, and
  // fractions or huge numbers raise ArithmeticError instead. The last row breaks two rules and
  // shows that greet is reported before port.
  struct Case {
    const char* update;
    const char* result;
  } cases[] = {
      {R"({"reconnect":"yes"})", "reconnect must be true or false."},
      {R"({"greet":"true"})", "greet must be true or false."},
      {R"({"secure":1})", "secure must be true or false."},
      {R"({"server":"irc","nickname":5})", "nickname must be text."},
      {R"({"server":null})", "server must be text."},
      {R"({"nickname":"a b"})", "nickname must not contain spaces or commas."},
      {R"({"user":"a,b"})", "user must not contain spaces or commas."},
      {R"({"operatorName":"a\u2003b"})", "operatorName must not contain spaces or commas."},
      {R"({"nickname":"   "})", "Enter nickname."},
      {R"({"server":""})", "Enter server."},
      {R"({"realName":"a\u0085b"})", "realName cannot contain control characters."},
      {R"({"responsesApiUrl":"example.com"})", "responsesApiUrl must be an HTTP or HTTPS URL."},
      {R"({"modelsApiUrl":"HTTPS://x"})", "modelsApiUrl must be an HTTP or HTTPS URL."},
      {R"({"definitionServer":"http://a b"})", "Invalid URL for definitionServer."},
      {R"({"port":"6667"})", "port must be a number"},
      {R"({"port":0})", "port must be between 1 and 65535."},
      {R"({"port":65536})", "port must be between 1 and 65535."},
      {R"({"port":-1})", "Negative port"},
      {R"({"port":15.5})", "<arithmetic>"},
      {R"({"port":1e30})", "<arithmetic>"},
      {R"({"contextDepth":256})", "contextDepth must be between 0 and 255."},
      {R"({"maxToolRounds":0})", "maxToolRounds must be between 1 and 2147483647."},
      {R"({"followUpSeconds":2147483648})", "followUpSeconds must be between 0 and 2147483647."},
      {R"({"clearPassword":"true"})", "clearPassword must be true or false."},
      {R"({"password":5})", "password must be text."},
      {R"({"operatorPassword":"a\u0001"})", "operatorPassword cannot contain control characters."},
      {R"({"password":"x","clearPassword":true})", "Choose either replacing or clearing password."},
      {R"({"greet":"x","port":0})", "greet must be true or false."},
  };
  for (const auto& c : cases) {
    // A fresh output object for each row keeps anything written before a refusal from reaching the
    // next one.
    json::Object out;
    EXPECT_EQ(refusal([&] { BotEditorOptions::validateAdditional(obj(c.update), out); }), c.result)
        << c.update;
  }
}

TEST(BotEditorOptions, ValidateAdditionalNormalises) {
  json::Object out;
  BotEditorOptions::validateAdditional(
      obj(R"({"reconnect":true,"nickname":"  nick ","realName":"","user":"u","port":6667.0,
              "openQuestionSeconds":0,"password":" pw ","clearOperatorPassword":true,
              "operatorPassword":null,"responsesApiUrl":"","unknown":1})"),
      out);
  // Ordinary text is trimmed and becomes null when empty, but the password keeps its spaces. The
  // accepted reconnect, the unknown key and the clear flag itself are not copied to the output;
  // the flag shows only as a null operatorPassword.
  EXPECT_EQ(out, obj(R"({"nickname":"nick","user":"u","realName":null,"responsesApiUrl":null,
                         "port":6667,"openQuestionSeconds":0,"password":" pw ",
                         "operatorPassword":null})"));
  json::Object keep;
  // An empty password without the clear flag writes no key at all, which differs from writing null
  // as the next case does.
  BotEditorOptions::validateAdditional(obj(R"({"password":"","clearPassword":false})"), keep);
  EXPECT_TRUE(keep.empty());
  json::Object clear;
  // Only a non-empty password conflicts with the clear flag; an empty one beside it is accepted
  // and gives null.
  BotEditorOptions::validateAdditional(obj(R"({"password":"","clearPassword":true})"), clear);
  EXPECT_EQ(clear, obj(R"({"password":null})"));
}

TEST(BotEditorOptions, ImportedConfigRefusals) {
  // The first row names bots although openAiKey comes earlier in its text, and the logPath row is
  // refused for that key before the missing server is noticed. Ports may be text here: "99999"
  // parses and fails the range, while "6e3" and the eleven-digit value are not taken as whole
  // numbers.
  struct Case {
    const char* config;
    const char* result;
  } cases[] = {
      {R"({"server":"s","openAiKey":"k","bots":{}})",
       "Import a single bot configuration, not master settings (bots)."},
      {R"({"server":"s","openAiKey":"k"})",
       "Import a single bot configuration, not master settings (openAiKey)."},
      {R"({"logPath":"x"})", "Import a single bot configuration, not master settings (logPath)."},
      {R"({})", "The bot configuration is empty."},
      {R"({"nickname":"n"})", "Enter server."},
      {R"({"server":"s","port":"6e3"})", "port must be a whole number."},
      {R"({"server":"s","port":"12345678901"})", "port must be a whole number."},
      {R"({"server":"s","port":"99999"})", "port must be between 1 and 65535."},
      {R"({"server":"s","channels":{"lobby":{}}})", "Invalid channel name: lobby"},
      {R"({"server":"s","channels":{"#a,b":{}}})", "Invalid channel name: #a,b"},
      {R"({"server":"s","channels":{"#a":{"join":"true"}}})",
       "Channel join must be true or false."},
      {R"({"server":"s","channels":{"#a":{"key":5}}})",
       "Channel key must be text without control characters."},
      {R"({"server":"s","channels":{"#a":{"key":"a\u0007"}}})",
       "Channel key must be text without control characters."},
      {R"({"server":"s","channels":[]})", "<json>"},
      {R"({"server":"s","channels":{"#a":true}})", "<json>"},
      {R"({"server":"s","toolUrls":{}})", "<json>"},
      {R"({"server":"s","toolUrls":[{"purpose":"","url":"http://x"}]})",
       "Invalid URL tool configuration."},
      {R"({"server":"s","toolUrls":[{"purpose":"p","url":"http://x","params":{"a":{"mode":"x"}}}]})",
       "Parameter 'a' mode must be interpret or exactly."},
      {R"({"server":"s","completionsApiUrl":5})", "<json>"},
      {R"({"server":"s","completionsApiUrl":"ftp://x"})",
       "completionsApiUrl must be an HTTP or HTTPS URL."},
      {R"({"server":"s","ignore":"bob"})", "<json>"},
      {R"({"server":"s","model":"  "})", "Select a model."},
      {R"({"server":"s","gptTools":["READ_NOTE"]})", "Unknown built-in tool: READ_NOTE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { BotEditorOptions::importedConfig(obj(c.config), "bot"); }), c.result)
        << c.config;
  // The refused value is the identifier, the second argument, not anything in the config.
  EXPECT_EQ(refusal([&] { BotEditorOptions::importedConfig(obj(R"({"server":"s"})"), "a b"); }),
            "Invalid or reserved bot identifier: a b");
}

TEST(BotEditorOptions, ImportedConfigKeepsOnlyGivenKeys) {
  // No defaults are filled in on import, unlike in view.
  EXPECT_EQ(BotEditorOptions::importedConfig(obj(R"({"server":"s","nickname":"n"})"), "bot"),
            obj(R"({"server":"s","nickname":"n"})"));
  json::Object imported = BotEditorOptions::importedConfig(
      obj(R"({"server":" s ","port":" 6697 ","ignore":["bob","bob","eve"],"realName":"",
              "systemPreamble":"Be nice","preamble":"kept","completionsApiUrl":" http://x ",
              "channels":{"#a":{"join":true,"key":"k"}},"toolUrls":[{"purpose":"p","url":"https://x"}],
              "custom":1})"),
      "bot");
  // Import differs from validateAdditional in two ways: the empty realName is left out instead of
  // becoming null, and the unknown key custom survives. The text port turns into the number 6697,
  // the second "bob" is dropped with the order kept, and completionsApiUrl passes its check but
  // keeps its surrounding spaces.
  EXPECT_EQ(imported, obj(R"({"server":"s","port":6697,"ignore":["bob","eve"],
                              "systemPreamble":"Be nice","preamble":"kept",
                              "completionsApiUrl":" http://x ",
                              "channels":{"#a":{"join":true,"key":"k"}},
                              "toolUrls":[{"purpose":"p","url":"https://x"}],"custom":1})"));
}

TEST(BotEditorOptions, KeyListsInSchemaOrder) {
  using V = std::vector<std::string_view>;
  // Vectors compare element by element, so reordering the keys fails just as adding or removing
  // one does.
  EXPECT_EQ(BotEditorOptions::textKeys(),
            (V{"server", "nickname", "user", "realName", "operatorName", "definitionServer",
               "modelsApiUrl", "responsesApiUrl"}));
  EXPECT_EQ(BotEditorOptions::numberKeys(),
            (V{"port", "contextDepth", "followUpSeconds", "replyCooldownSeconds",
               "openQuestionSeconds", "maxToolRounds"}));
  EXPECT_EQ(BotEditorOptions::booleanKeys(), (V{"acceptInvites", "greet", "privateMessages",
                                                "greetPublic", "secure", "gptEnabled", "enabled"}));
  EXPECT_EQ(BotEditorOptions::secretKeys(), (V{"password", "operatorPassword"}));
  EXPECT_EQ(BotEditorOptions::clearFlag("operatorPassword"), "clearOperatorPassword");
  EXPECT_EQ(BotEditorOptions::hasFlag("password"), "hasPassword");
  // A key outside secretKeys is refused rather than given a made-up flag name.
  EXPECT_EQ(refusal([] { BotEditorOptions::clearFlag("server"); }), "Unknown secret key: server");
  // Every key the lists name is one the defaults hold, so an editor built from the defaults
  // finds a value for each.
  json::Object d = BotEditorOptions::defaults("n", true);
  for (const auto& list : {BotEditorOptions::textKeys(), BotEditorOptions::numberKeys(),
                           BotEditorOptions::booleanKeys()})
    for (std::string_view key : list) EXPECT_TRUE(d.contains(key)) << key;
}

TEST(BotEditorOptions, ParsesTheIntegerFields) {
  struct Case {
    const char* text;
    // An empty optional means refusal, which keeps a parsed 0 distinct from text that is no
    // integer. The rows on either side of the 64-bit limits check that overflow is refused and not
    // wrapped or clamped.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-15", -15},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},  // the editor trims first
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BotEditorOptions::parseInteger(c.text), c.value) << c.text;
}

TEST(BotEditorOptions, SplitsTheNameLists) {
  using Names = std::vector<std::string>;
  // Unwraps the JSON values to plain strings so that the expectations can be written as simple
  // lists.
  auto split = [](const std::string& text, bool aliases) {
    Names out;
    for (const auto& v : BotEditorOptions::splitNames(text, aliases)) out.push_back(v.asString());
    return out;
  };
  // Without the aliases flag, any run of whitespace or commas separates names, vertical tab and
  // form feed included. The final ann repeats the first and is dropped. In the literal, the
  // backslash of \f ends the \x0B escape; an "e" directly after it would be read as another hex
  // digit.
  EXPECT_EQ(split("ann bob,carl\n dave\t\x0B\feve\r\nann", false),
            (Names{"ann", "bob", "carl", "dave", "eve"}));
  EXPECT_EQ(split(" , ,\n", false), Names{});
  EXPECT_EQ(split("", false), Names{});
  // Aliases may hold spaces: only commas and line breaks separate them.
  EXPECT_EQ(split("the bot, Kes Trel\nthe bot\r\n  k ", true), (Names{"the bot", "Kes Trel", "k"}));
  EXPECT_EQ(split("a\tb", true), Names{"a\tb"});
}
