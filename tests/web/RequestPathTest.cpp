/*
 * Checks the two halves of reading a request target. RequestPath::parse yields a canonical path
 * with the raw query, or nothing when the target is refused; RequestPath::parameters splits and
 * decodes such a query. They treat bad input differently: parse refuses a broken escape or invalid
 * UTF-8, while parameters keeps or replaces it.
 */
#include <gtest/gtest.h>

#include "web/RequestPath.h"

using quorvel::RequestPath;

TEST(RequestPath, CanonicalisesOnceAndRefusesWhatCouldLeaveTheRoot) {
  struct Case {
    const char* target;
    const char* path;  // nullptr: refused
    const char* query;
  } cases[] = {
      {"/", "/", ""},
      {"/index.html?x=1&y", "/index.html", "x=1&y"},
      {"http://127.0.0.1:6553", "/", ""},
      {"HTTP://host?q=1", "/", "q=1"},
      {"https://host/a/b", "/a/b", ""},
      {"/a/./b/../c", "/a/c", ""},
      {"/a/b/..", "/a/", ""},
      {"/a/.", "/a/", ""},
      {"/%69ndex.html", "/index.html", ""},
      {"/%2e%2e/x", nullptr, ""},  // decoded, then resolved: above the root
      {"/a/%2E%2E/index.html", "/index.html", ""},
      {"/%252e%252e/x", "/%2e%2e/x", ""},  // decoded once only
      {"//x", "//x", ""},                  // doubled slashes stay
      {"/quorvel/api//bots/", "/quorvel/api//bots/", ""},
      {"//..", "/", ""},
      {"/..", nullptr, ""},
      {"/../index.html", nullptr, ""},
      {"/a/../../x", nullptr, ""},
      {"/a%2fb", nullptr, ""},
      {"/a%2Fb", nullptr, ""},
      {"/x%00.html", nullptr, ""},
      {"/a\\b", nullptr, ""},
      {"/a%5cb", nullptr, ""},
      {"/%zz", nullptr, ""},
      {"/%4", nullptr, ""},
      {"/%ff", nullptr, ""},  // not UTF-8
      {"/caf%C3%A9", "/caf\xC3\xA9", ""},
      {"index.html", nullptr, ""},
      {"*", nullptr, ""},
      {"http:///x", nullptr, ""},
      {"/a#frag", "/a", ""},
  };
  for (const auto& c : cases) {
    auto t = RequestPath::parse(c.target);
    if (!c.path) {
      // The message reads t->path only when the expectation failed, which means t holds a value.
      EXPECT_FALSE(t) << c.target << " gave " << t->path;
      continue;
    }
    // Stops the test here, because the next lines dereference t.
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
}

TEST(RequestPath, QueryParametersKeepTheirFirstValue) {
  // Five names remain: the second apiPassword is ignored and the empty pieces around "&&" add no
  // entry. Both "%20" and "+" become a space.
  auto p =
      RequestPath::parameters("apiPassword=p%20w+x&a&apiPassword=other&b=%zz&=v&c=%E2%82%AC&&");
  EXPECT_EQ(p.at("apiPassword"), "p w x");
  EXPECT_EQ(p.at("a"), "");
  EXPECT_EQ(p.at("b"), "%zz");
  EXPECT_EQ(p.at(""), "v");
  EXPECT_EQ(p.at("c"), "\xE2\x82\xAC");
  EXPECT_EQ(p.size(), 5u);
  // The lone byte FF is replaced by U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(RequestPath::parameters("x=%ff").at("x"), "\xEF\xBF\xBD");
}
