// The pure parts of the model client: the clean-up of an answer and the endpoint lookup.

#include <gtest/gtest.h>

#include "model/ApiUrls.h"
#include "model/ReplyText.h"

using namespace quorvel;

// The rows fix the order of the steps. The prefix is looked for before quotes are removed, so a
// greeting inside quotes stays. The text is trimmed again once the quotes are gone, and each
// "OpenAI" is then expanded once, without expanding the name inside the inserted text. Removing
// the "As an AI language model," phrase leaves the blanks on both sides, hence the double space.
TEST(ReplyText, CleanUpStepsAndWhatTheyReport) {
  const std::string page = "OpenAI (bot available at " + std::string(ReplyText::kBotPage) + ")";
  struct Case {
    // One input is built with an explicit length of 10, because a plain C string would end at its
    // embedded NUL. The length also takes in the literal's closing NUL, which must vanish too.
    std::string in, out;
    bool greeting, quotes;
  } cases[] = {
      {"plain", "plain", false, false},
      {std::string(" a\nb\r\n\0c\t", 10), "a b c", false, false},
      {"greeting: hi", "hi", true, false},
      {"GREETING:hi", "GREETING:hi", false, false},  // the prefix ends with a space
      {"  GREETING: \"hi\"  ", "hi", true, true},    // trimmed before the prefix is looked for
      {"\"GREETING: hi\"", "GREETING: hi", false, true},
      {"GREETING:  x", "x", true, false},  // what the prefix leaves is trimmed at the end
      {"\"", "\"", false, false},
      {"\"\"", "", false, true},
      {"\" OpenAI \"", page, false, true},
      {"OpenAIOpenAI", page + page, false, false},
      {"I am As an AI language model, here", "I am  here", false, false},
      {"an ai language model", "an ai language model", false, false},  // case-sensitive
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    ReplyText::Cleaned cleaned = ReplyText::clean(c.in);
    EXPECT_EQ(cleaned.text, c.out) << c.in;
    EXPECT_EQ(cleaned.removedGreeting, c.greeting) << c.in;
    EXPECT_EQ(cleaned.removedQuotes, c.quotes) << c.in;
  }
}

TEST(ApiUrls, OwnValueThenGlobalThenFallback) {
  const json::Value own("http://own"), global("http://global"), null(nullptr), number(8080),
      flag(true);
  // A null pointer means the setting is absent, while a pointer to a JSON null means it is present
  // but empty. The difference matters: an own null skips the global value and goes straight to the
  // fallback.
  struct Case {
    const char* name;
    const json::Value* own;
    const json::Value* global;
    std::optional<std::string> fallback, expected;
  } cases[] = {
      {"own wins", &own, &global, "fb", "http://own"},
      {"global next", nullptr, &global, "fb", "http://global"},
      {"fallback last", nullptr, nullptr, "fb", "fb"},
      {"nothing at all", nullptr, nullptr, std::nullopt, std::nullopt},
      {"own null hides the global value", &null, &global, "fb", "fb"},
      {"global null", nullptr, &null, std::nullopt, std::nullopt},
      {"number as its text", &number, nullptr, std::nullopt, "8080"},
      {"boolean as its text", nullptr, &flag, std::nullopt, "true"},
      {"own boolean", &flag, &global, std::nullopt, "true"},
  };
  for (const auto& c : cases) {
    // The stored global value is passed as an optional, so absence in the table becomes an empty
    // one here.
    std::optional<json::Value> stored;
    if (c.global) stored = *c.global;
    EXPECT_EQ(ApiUrls::resolve(c.own, stored, c.fallback), c.expected) << c.name;
  }
}

// An explicit responses address wins and is returned untrimmed, unless it is blank. Otherwise each
// "/chat/completions" in the completions address becomes "/responses", and an address without that
// part yields the provider's default.
TEST(ApiUrls, ResponsesEndpoint) {
  const std::string provider = "https://api.openai.com/v1/responses";
  struct Case {
    std::optional<std::string> responses, completions;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, provider},
      {" http://r ", "http://c/chat/completions", " http://r "},
      {" \t", "http://c/v1/chat/completions", "http://c/v1/responses"},
      {std::nullopt, "http://c/chat/completions/chat/completions", "http://c/responses/responses"},
      {std::nullopt, "http://c/v1/completions", provider},
      {"", std::nullopt, provider},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ApiUrls::responses(c.responses, c.completions), c.expected)
        << c.responses.value_or("<none>") << " / " << c.completions.value_or("<none>");
}
