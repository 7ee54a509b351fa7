/*
 * Checks how a presented password is picked and judged, how two secrets are compared, how a POST
 * body becomes a JSON object, and which content type a file name gets. The functions are called
 * directly with literal values, so no server or bot has to run. Each test walks a table with
 * EXPECT, so a failing row is named and the rows after it still run. The password test feeds the
 * result of presentedPassword straight into isAuthenticated, so its table covers both steps
 * together.
 */
#include <gtest/gtest.h>

#include "web/ApiServlet.h"
#include "web/InterfaceServlet.h"
#include "web/SecretCompare.h"

using namespace quorvel;

TEST(ApiServlet, PasswordDecision) {
  const json::Object bodyRight{{"apiPassword", "pw"}};
  const json::Object bodyNumber{{"apiPassword", 12}};
  // A null member must count as no password. Its row stores the text "null", so a reader that
  // turned null into text would wrongly accept it.
  const json::Object bodyNull{{"apiPassword", nullptr}};
  const json::Object bodyNone;
  const std::map<std::string, std::string> queryRight{{"apiPassword", "pw"}};
  const std::map<std::string, std::string> queryNone;
  using Opt = std::optional<std::string>;
  struct Case {
    const char* what;
    // An empty stored password accepts nothing, not even an equal empty header, although
    // SecretCompare calls two empty strings equal.
    const char* stored;
    // A header that is present decides alone, even if wrong or empty: with "pw" stored, header
    // "PW" and query "pw" are refused. Query and body count only without a header.
    Opt header;
    const json::Object* body;
    const std::map<std::string, std::string>* query;
    bool accepted;
  } cases[] = {
      {"nothing presented", "pw", std::nullopt, nullptr, &queryNone, false},
      {"right header", "pw", Opt("pw"), nullptr, &queryNone, true},
      {"wrong header, right query", "pw", Opt("PW"), nullptr, &queryRight, false},
      {"wrong header, right body", "pw", Opt("pw "), &bodyRight, nullptr, false},
      {"empty header, right body", "pw", Opt(""), &bodyRight, nullptr, false},
      {"right query", "pw", std::nullopt, nullptr, &queryRight, true},
      {"right body", "pw", std::nullopt, &bodyRight, nullptr, true},
      {"body without member", "pw", std::nullopt, &bodyNone, nullptr, false},
      {"null member", "null", std::nullopt, &bodyNull, nullptr, false},
      {"number member as text", "12", std::nullopt, &bodyNumber, nullptr, true},
      {"empty stored, empty header", "", Opt(""), nullptr, &queryNone, false},
      {"empty stored, nothing", "", std::nullopt, &bodyNone, nullptr, false},
      {"longer presented", "pw", Opt("pwx"), nullptr, &queryNone, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ApiServlet::isAuthenticated(c.stored,
                                          ApiServlet::presentedPassword(c.header, c.body, c.query)),
              c.accepted)
        << c.what;
}

// The last row gives the length 3 explicitly to keep the zero byte inside the view; a comparison
// stopping there would find "a" on both sides.
TEST(ApiServlet, SecretCompareIsExact) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},     {"a", "a", true},      {"a", "b", false},
      {"ab", "a", false}, {"a", "ab", false},    {"", "x", false},
      {"x", "", false},   {"abab", "ab", false}, {std::string_view("a\0b", 3), "a", false}};
  for (const auto& c : cases)
    EXPECT_EQ(SecretCompare::equals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(ApiServlet, BodyReader) {
  struct Case {
    const char* contentType;
    // Line breaks are dropped before parsing, so one inside a string value disappears. Bytes
    // follow the charset: E9 in ISO-8859-1 becomes C3 A9.
    std::string body;
    // Input that cannot be read as one object, or an unknown charset, gives an empty object.
    json::Object expected;
  } cases[] = {
      {"application/json", R"({"a":"x"})", {{"a", "x"}}},
      {"application/json", "{\"a\":\"li\nne\",\r\n\"b\":1}", {{"a", "line"}, {"b", 1}}},
      {"application/json", "", {}},
      {"application/json", "[1,2]", {}},
      {"application/json", "{\"a\":", {}},
      {"application/json", "{} {}", {}},
      {"text/plain", "{\"a\":\"\xE2\x82\xAC\"}", {{"a", "\xE2\x82\xAC"}}},
      {"application/json; charset=ISO-8859-1", "{\"a\":\"\xE9\"}", {{"a", "\xC3\xA9"}}},
      {"application/json;charset=\"utf-8\"", "{\"a\":\"\xC3\xA9\"}", {{"a", "\xC3\xA9"}}},
      {"application/json", "{\"a\":\"\xFF\"}", {{"a", "\xEF\xBF\xBD"}}},
      {"application/json; charset=klingon", R"({"a":1})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ApiServlet::readJSONObjectPOST(c.contentType, c.body), c.expected)
        << c.contentType << " " << c.body;
}

TEST(InterfaceServlet, ContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/A.HTM", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/x.js", "text/javascript"},
      {"/x.css", "text/css"},
      {"/x.svg", "image/svg+xml"},
      {"/x.ico", "image/x-icon"},
      {"/x.png", "image/png"},
      {"/x.jpe", "image/jpeg"},
      {"/x.midi", "audio/midi"},
      {"/x.3gp", "video/3gpp"},
      {"/x.bmp", "image/x-ms-bmp"},
      {"/default-pricing.json", "application/json"},
      {"/X.JSON", "application/octet-stream"},  // the standard table keeps letter case
      {"/x.woff2", "font/woff2"},
      {"/x", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InterfaceServlet::getContentTypeFor(c.name), c.type) << c.name;
}
