/*
 * Exercises small text and lookup helpers with edge cases such as empty text, null pointers and
 * mixed types.
 */
#include <gtest/gtest.h>

#include "core/Helpers.h"
#include "json/Parser.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {
std::vector<std::string> strings(const json::Array& a) {
  std::vector<std::string> out;
  for (const auto& v : a) out.push_back(v.asString());
  return out;
}
}  // namespace

// Words come out lower-cased, without outer punctuation and without repeats. A leading space
// yields an empty first word, and so does "..." once trimmed, but trailing whitespace adds
// nothing. The last case shows that lower-casing covers non-ASCII letters and that inner periods
// stay.
TEST(Helpers, UncommonWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"The QUICK fox, the fox? Quick!", {"quick", "fox"}},
      {" hello", {"", "hello"}},
      {"", {""}},
      {"Really ... really", {"really", ""}},
      {"trailing  \t\n", {"trailing"}},
      {"no maybe yes", {}},
      {"\xC3\x89T\xC3\x89 e.g.", {"\xC3\xA9t\xC3\xA9", "e.g"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strings(Helpers::getUncommonWords(c.text)), c.words) << c.text;
}

TEST(Helpers, TrimPeriods) {
  EXPECT_EQ(Helpers::trimPeriods("?!hello.;"), "hello");
  EXPECT_EQ(Helpers::trimPeriods("a.b"), "a.b");
  EXPECT_EQ(Helpers::trimPeriods("...?"), "");
}

// Only strings match, with case, so "5" does not find the number 5. A null array or null text
// counts as not found.
TEST(Helpers, InJsonArray) {
  json::Value array = json::Parser::parse(R"(["Bob", 5, null])");
  std::string bob = "bob", Bob = "Bob", five = "5";
  EXPECT_FALSE(Helpers::inJSONArray(&array, &bob));
  EXPECT_TRUE(Helpers::inJSONArray(&array, &Bob));
  EXPECT_FALSE(Helpers::inJSONArray(&array, &five));
  EXPECT_FALSE(Helpers::inJSONArray(nullptr, &Bob));
  EXPECT_FALSE(Helpers::inJSONArray(&array, nullptr));
}

// The port may be a number or numeric text; a missing or unreadable one falls back to 6553.
TEST(Helpers, WebInterfaceAddress) {
  EXPECT_EQ(Helpers::webInterfaceAddress({}), "http://127.0.0.1:6553/");
  EXPECT_EQ(Helpers::webInterfaceAddress({{"apiPort", 8080}}), "http://127.0.0.1:8080/");
  EXPECT_EQ(Helpers::webInterfaceAddress({{"apiPort", "9000"}}), "http://127.0.0.1:9000/");
  EXPECT_EQ(Helpers::webInterfaceAddress({{"apiPort", "x"}}), "http://127.0.0.1:6553/");
}
