/*
 * Pins the fixed list of tool names and the clean-up of user-supplied URL tool definitions. The
 * URL tests feed JSON text through the parser into ToolUrls::normalize and compare the result with
 * a second parsed document. Two outcomes are kept apart: a malformed entry is dropped silently,
 * while a parameter with a bad mode or a missing exact value raises InvalidArgument for the whole
 * call.
 */
#include <gtest/gtest.h>

#include "core/BuiltinTools.h"
#include "core/ToolUrls.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "util/Errors.h"

using namespace quorvel;

TEST(BuiltinTools, OrderAndMembership) {
  const auto& names = BuiltinTools::names();
  EXPECT_EQ(names.front(), "send_private_message");
  EXPECT_EQ(names[3], "kick_user");
  EXPECT_EQ(names[10], "list_notes");
  EXPECT_EQ(names.back(), "read_log_file");
  EXPECT_TRUE(BuiltinTools::contains("write_note"));
  EXPECT_FALSE(BuiltinTools::contains("Write_note"));
  EXPECT_FALSE(BuiltinTools::contains("url_0"));
}

TEST(ToolUrls, Normalise) {
  // Wraps the returned list in a json::Value so that it can be compared directly with parsed text.
  auto normal = [](const char* text) {
    json::Value v = json::Parser::parse(text);
    return json::Value(ToolUrls::normalize(&v));
  };
  EXPECT_EQ(
      normal(
          R"([{"purpose":" Weather ","url":" https://w.example/api ","params":{"city":"City name"}}])"),
      json::Parser::parse(
          R"([{"purpose":"Weather","url":"https://w.example/api","params":{"city":"City name"}}])"));
  // The method is trimmed and upper-cased, so " get " becomes "GET". The unsupported "put" loses
  // only its method and the entry stays. Missing params become an empty object.
  EXPECT_EQ(
      normal(
          R"([{"purpose":"W","url":"http://x","method":" get "},{"purpose":"P","url":"http://x","method":"put"}])"),
      json::Parser::parse(R"([{"purpose":"W","url":"http://x","method":"GET","params":{}},
                                    {"purpose":"P","url":"http://x","params":{}}])"));
  // Only the last of five elements survives: 5 is no object, ftp is refused, the scheme check is
  // case-sensitive, and a purpose may not be empty.
  EXPECT_EQ(normal(R"([5,{"purpose":"a","url":"ftp://x"},{"purpose":"b","url":"HTTP://x"},
                       {"purpose":"","url":"http://x"},{"purpose":"c","url":"http://c"}])"),
            json::Parser::parse(R"([{"purpose":"c","url":"http://c","params":{}}])"));
  // A params list becomes an object keyed by name. A bare string describes itself, a blank
  // description falls back to the name, and an interpret entry shrinks to its trimmed description.
  // An exact value keeps its leading space, because it is meant literally.
  EXPECT_EQ(
      normal(R"([{"purpose":"q","url":"http://x","params":["q",{"name":"lang","description":"  "},
                        {"name":"units","mode":"exactly","value":" metric"},{"bad name":"x"},7,
                        {"a":{"mode":"interpret","description":" A "}},"x1234567890123456789012345678901234567890123456789012345678901234"]}])"),
      json::Parser::parse(R"([{"purpose":"q","url":"http://x","params":{"q":"q","lang":"lang",
                                    "units":{"mode":"exactly","value":" metric"},"a":"A"}}])"));
  // A named element without "mode" takes its "description" as text, whatever its type.
  EXPECT_EQ(normal(R"([{"purpose":"q","url":"http://x","params":[
                        {"name":"a","description":{"mode":"exactly","value":"v"}},
                        {"name":"b","description":7},{"name":" c ","description":null}]}])"),
            json::Parser::parse(R"([{"purpose":"q","url":"http://x","params":{
                        "a":"{\"mode\":\"exactly\",\"value\":\"v\"}","b":"7","c":"c"}}])"));
  EXPECT_EQ(normal("{}"), json::Value(json::Array()));
  EXPECT_TRUE(ToolUrls::normalize(nullptr).empty());
}

TEST(ToolUrls, NormaliseFailures) {
  // Wrong case, no mode at all and a number as mode all end in the same message.
  for (const char* params :
       {R"({"a":{"mode":"Exactly","value":"x"}})", R"({"a":{}})", R"([{"name":"a","mode":5}])"}) {
    json::Value v = json::Parser::parse(
        std::string(R"([{"purpose":"p","url":"http://x","params":)") + params + "}]");
    try {
      ToolUrls::normalize(&v);
      ADD_FAILURE() << params;
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Parameter 'a' mode must be interpret or exactly.");
    }
  }
  json::Value v = json::Parser::parse(
      R"([{"purpose":"p","url":"http://x","params":{"a":{"mode":"exactly"}}}])");
  // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the type.
  EXPECT_THROW(
      {
        try {
          ToolUrls::normalize(&v);
        } catch (const InvalidArgument& e) {
          EXPECT_STREQ(e.what(), "Exact parameter 'a' needs a string value.");
          throw;
        }
      },
      InvalidArgument);
}
