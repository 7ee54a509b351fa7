/*
 * Checks how OpenAI's pricing markdown becomes a JSON price table and how that text is downloaded.
 * The parsing tests build a page from a table header plus rows, pass it to parse() with a fake
 * source for the per-model pages, and compare the result or the error text. Long-context rows need
 * such a page because the token threshold is read from its prose. The fetch tests use a loopback
 * server instead, which brings in redirects, status codes, the size limit and the deadline.
 * Failures are compared as strings through failure(), which yields "<ok>" when nothing is thrown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "model/OpenAIPriceUpdater.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {

// The column order matters when reading the rows below: output comes before cached input, while
// the expected JSON lists cached input second.
const std::string kShort = "| Model | Input | Output | Cached input |\n| --- | --- | --- | --- |\n";
// Eleven columns: the model, five short-context rates, then the same five for long context. Rows
// in these tests put "-" in the four write columns, and they are still accepted.
const std::string kLong =
    "| Model | Short context input | Short context output | Short context cached input | "
    "Short context 30m write | Short context 12h write | Long context input | Long context "
    "output | Long context cached input | Long context 30m write | Long context 12h write |\n"
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";

// Surrounds the tables with text that must not be parsed. The prologue has CRLF line ends and a
// line with a pipe in its middle, and the batch section holds a row that would fit the short
// layout. If parsing ran past the batch heading, gpt-batch would turn up among the models.
std::string document(const std::string& tables) {
  return "# Pricing\r\nSome text | not a row\r\n### Standard pricing data\r\n\r\n" + tables +
         "\n### Batch pricing data\n| gpt-batch | $9 | $9 | $9 |\n";
}

// Stands in for the network during parse(). A test fills pages with the URLs that should exist; a
// lookup of another URL fails with the same text as a real 404.
class FakeDocuments final : public OpenAIPriceUpdater::Documents {
 public:
  std::map<std::string, std::string> pages;
  // Records the URL before the lookup, so failed requests are listed too and a test can prove
  // which pages were never wanted.
  std::vector<std::string> asked;
  std::string get(const std::string& url) override {
    asked.push_back(url);
    auto it = pages.find(url);
    if (it == pages.end()) throw IoError("OpenAI documentation returned HTTP 404");
    return it->second;
  }
};

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

}  // namespace

// Long rates are stored as multipliers of the short ones. For gpt-5.4 that is 5.00 / 2.50 = 2 for
// input and 22.50 / 15 = 1.5 for output, with cached input at 0.50 / 0.25 = 2, matching the input
// factor. gpt-5.4-pro is skipped because its cached rate goes from 3 to 7, which is not the factor
// 2 of its input, and gpt-zero because a zero base price gives no ratio.
TEST(OpenAIPriceUpdater, ParsesBothLayouts) {
  OpenAIPriceUpdater updater("https://docs.test");
  FakeDocuments docs;
  // The sentence has mixed case and a line break before the number, so the match must ignore both.
  // 272K becomes 272000.
  docs.pages["https://docs.test/api/docs/models/gpt-5.4"] =
      "<p>Prompts with MORE THAN\n 272K Input Tokens are priced at 2x.</p>";
  // The second row is indented and has trailing blanks, and a plain text line stands between the
  // two tables; neither may break the parse. The bracketed note after gpt-5.4 is dropped from the
  // model id.
  std::string tables = kShort + "| gpt-4o | $2.50 | $10.00 | $1.25 |\n" +
                       "  | o3-mini | $1.10 | $4.40 | - |  \n" + "Note text\n" + kLong +
                       "| gpt-5.4 (<272K context length) | $2.50 | $15 | $0.25 | - | - | $5.00 | "
                       "$22.50 | $0.50 | - | - |\n" +
                       "| gpt-5.4-pro | $30 | $180 | $3 | - | - | $60 | $270 | $7 | - | - |\n" +
                       "| gpt-zero | $0 | $1 | $0 | - | - | $0 | $2 | $0 | - | - |\n";
  json::Object result = updater.parse(document(tables), docs);
  EXPECT_EQ(result, obj(R"({"currency": "USD", "source": "https://docs.test/api/docs/pricing.md",
      "models": {
        "gpt-4o": {"inputPerMillion": 2.50, "cachedInputPerMillion": 1.25, "outputPerMillion": 10},
        "gpt-5.4": {"inputPerMillion": 2.5, "cachedInputPerMillion": 0.25, "outputPerMillion": 15,
                    "longContextThreshold": 272000, "longContextInputMultiplier": 2,
                    "longContextOutputMultiplier": 1.5}},
      "skipped": ["o3-mini: no cached-input price published",
                  "gpt-5.4-pro: unsupported long-context rates",
                  "gpt-zero: unsupported long-context rates"]})"));
  // Cell digits are kept as written: "$2.50" is 2.50, not 2.5.
  EXPECT_EQ(result.at("models").asObject().at("gpt-4o").asObject().at("inputPerMillion").dump(),
            "2.50");
  // Rows skipped for their rates cause no request; the page is asked for once a row's multipliers
  // are known to be usable.
  EXPECT_EQ(docs.asked, std::vector<std::string>{"https://docs.test/api/docs/models/gpt-5.4"});
}

// Pins down which wordings count as a threshold. "overK" has no digits, so the search moves on to
// the later "over  7K". "than272K" lacks the blank after the word, though ">200k" needs none, and
// a bare "with 272K" has no comparison at all. Twenty nines do not fit 64 bits, so reading the
// number fails and the whole parse with it.
TEST(OpenAIPriceUpdater, ThresholdSentenceForms) {
  OpenAIPriceUpdater updater("https://docs.test");
  const std::string row = "| gpt-l | $1 | $1 | $1 | - | - | $2 | $2 | $2 | - | - |\n";
  struct Case {
    const char* page;
    const char* expected;  // threshold, or the failure text
  } cases[] = {
      {"prompts with over 128K input tokens", "128000"},
      {"Prompts with >200k input tokens", "200000"},
      {"prompts with &gt; 64K input tokens", "64000"},
      {"prompts with overK input tokens; prompts with over  7K input tokens", "7000"},
      {"prompts with more than272K input tokens",
       "No explicit long-context threshold published for gpt-l"},
      {"prompts with 272K input tokens", "No explicit long-context threshold published for gpt-l"},
      {"prompts with over 0K input tokens", "Invalid long-context threshold for gpt-l"},
      {"prompts with over 99999999999999999999K input tokens",
       "For input string: \"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    FakeDocuments docs;
    docs.pages["https://docs.test/api/docs/models/gpt-l"] = c.page;
    // A successful parse is also reported through an exception: the lambda throws the threshold as
    // text, so one string comparison serves both the good and the bad cases.
    std::string got = failure([&] {
      json::Object r = updater.parse(document(kLong + row), docs);
      throw std::runtime_error(
          r.at("models").asObject().at("gpt-l").asObject().at("longContextThreshold").dump());
    });
    EXPECT_EQ(got, c.expected) << c.page;
  }
  // A threshold whose thousands overflow the 64-bit range only skips the row.
  FakeDocuments docs;
  // This number is the largest signed 64-bit value, so it can be read, but multiplying it by 1000
  // overflows. The gpt-4o row keeps the parse from failing for want of a supported model.
  docs.pages["https://docs.test/api/docs/models/gpt-l"] =
      "prompts with over 9223372036854775807K input tokens";
  json::Object r =
      updater.parse(document(kShort + "| gpt-4o | $1 | $1 | $1 |\n" + kLong + row), docs);
  EXPECT_EQ(r.at("skipped"), json::Value(json::Array{"gpt-l: unsupported long-context rates"}));
}

TEST(OpenAIPriceUpdater, FormatErrors) {
  OpenAIPriceUpdater updater("https://docs.test");
  // Each of these 101 rows lacks a cached price and would be skipped, yet the last one, gpt-m100,
  // is refused: skipped rows count towards the limit of 100 models.
  std::string many = kShort;
  for (int i = 0; i < 101; ++i) many += "| gpt-m" + std::to_string(i) + " | $1 | $1 | - |\n";
  // Exactly 100 rows, which is still allowed. The final gpt-ok is needed because a table with
  // nothing but skipped rows is an error.
  std::string hundred = kShort;
  for (int i = 0; i < 99; ++i) hundred += "| gpt-m" + std::to_string(i) + " | $1 | $1 | - |\n";
  hundred += "| gpt-ok | $1 | $1 | $1 |\n";
  // Each of these problems fails the whole parse instead of skipping one row. In the duplicate
  // case the first gpt-4o row is itself skipped for its missing cached price, but its id still
  // counts as seen. In the case that ends in a 404, the valid gpt-4o row does not save the result.
  struct Case {
    std::string markdown;
    std::string message;
  } cases[] = {
      {"no markers", "OpenAI pricing format changed: standard section not found"},
      {"### Batch pricing data\n### Standard pricing data\n" + kShort,
       "OpenAI pricing format changed: standard section not found"},
      {document("| gpt-4o | $1 | $1 | $1 |\n"),
       "OpenAI pricing format changed: unsupported table header"},
      {document("| Model | Input | Output |\n| gpt-4o | $1 | $1 |\n"),
       "OpenAI pricing format changed: unsupported table header"},
      {document(kShort + "| gpt-4o | $1 | $1 | $1\n"),
       "OpenAI pricing format changed: unterminated row"},
      {document(kShort + "| gpt-4o | $1 | $1 | $1 | |\n"),
       "OpenAI pricing format changed: unexpected columns"},
      {document(kShort + "| GPT-4o | $1 | $1 | $1 |\n"),
       "Unexpected, duplicate or excessive models in OpenAI pricing: GPT-4o"},
      {document(kShort + "| gpt 4o | $1 | $1 | $1 |\n"),
       "Unexpected, duplicate or excessive models in OpenAI pricing: gpt 4o"},
      {document(kShort + "| gpt-4o | $1 | $1 | - |\n| gpt-4o | $1 | $1 | $1 |\n"),
       "Unexpected, duplicate or excessive models in OpenAI pricing: gpt-4o"},
      {document(many), "Unexpected, duplicate or excessive models in OpenAI pricing: gpt-m100"},
      {document(kShort + "| gpt-4o | $1,000 | $1 | $1 |\n"), "Invalid OpenAI price: $1,000"},
      {document(kShort + "| gpt-4o | $1 | $1. | $1 |\n"), "Invalid OpenAI price: $1."},
      {document(kShort + "| o1 | $1 | $1 | - |\n"),
       "OpenAI pricing format changed: no supported models"},
      {document(kShort + "| gpt-4o | $1 | $1 | $1 |\n" + kLong +
                "| gpt-l | $1 | $1 | $1 | - | - | $2 | $2 | $2 | - | - |\n"),
       "OpenAI documentation returned HTTP 404"},
      {document(hundred), "<ok>"},
  };
  for (const auto& c : cases) {
    // No pages are registered, so a row that gets as far as needing its threshold ends in the 404
    // error.
    FakeDocuments docs;
    EXPECT_EQ(failure([&] { updater.parse(c.markdown, docs); }), c.message) << c.markdown;
  }
}

// The decimal keeps its trailing zeros but loses leading ones, so "$007" reads as 7. A price needs
// the dollar sign, digits before the point and, if there is a point, digits after it; signs,
// exponents, blanks and a second point are refused.
TEST(OpenAIPriceUpdater, Dollars) {
  EXPECT_EQ(OpenAIPriceUpdater::dollars("$2.50").toString(), "2.50");
  EXPECT_EQ(OpenAIPriceUpdater::dollars("$007").toString(), "7");
  EXPECT_EQ(OpenAIPriceUpdater::dollars("$0.075").toString(), "0.075");
  for (const char* bad : {"", "$", "2.50", "$.5", "$-1", "$1e3", "$ 1", "$1.2.3", "€1"})
    EXPECT_EQ(failure([&] { OpenAIPriceUpdater::dollars(bad); }),
              std::string("Invalid OpenAI price: ") + bad);
}

TEST(OpenAIPriceUpdaterFetch, DocumentLimitsAndRedirects) {
  // Captured by reference because the address is known only once the server exists; it must be
  // assigned before "/moved" is requested.
  std::string redirectTarget;
  LoopbackHttpServer server([&](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Reply reply;
    if (r.target == "/moved") {
      reply.status = 301;
      reply.reason = "Moved Permanently";
      reply.headers = {{"Location", redirectTarget}};
    } else if (r.target == "/big") {
      // One byte over the limit; "/exact" sits right on it and must pass.
      reply.body = std::string(1000001, 'x');
    } else if (r.target == "/exact") {
      reply.body = std::string(1000000, 'y');
    } else if (r.target == "/missing") {
      reply.status = 404;
      reply.reason = "Not Found";
    } else if (r.target == "/missing-big") {
      reply.status = 404;
      reply.reason = "Not Found";
      reply.body = std::string(3000000, 'z');
    } else {
      // Valid UTF-8 followed by a lone 0xFF byte. The fetched text keeps the accented letter and
      // has U+FFFD, the bytes EF BF BD, in place of the bad byte.
      reply.body = "caf\xC3\xA9 \xFF";
    }
    return reply;
  });
  redirectTarget = server.url("/ok");
  EXPECT_EQ(failure([&] { OpenAIPriceUpdater::fetchDocument(server.url("/moved")); }),
            "OpenAI documentation returned HTTP 301");
  EXPECT_EQ(failure([&] { OpenAIPriceUpdater::fetchDocument(server.url("/missing")); }),
            "OpenAI documentation returned HTTP 404");
  EXPECT_EQ(failure([&] { OpenAIPriceUpdater::fetchDocument(server.url("/big")); }),
            "OpenAI pricing document is too large");
  // The status is judged before the size: a large error page reports its status.
  EXPECT_EQ(failure([&] { OpenAIPriceUpdater::fetchDocument(server.url("/missing-big")); }),
            "OpenAI documentation returned HTTP 404");
  EXPECT_EQ(OpenAIPriceUpdater::fetchDocument(server.url("/exact")).size(), 1000000u);
  EXPECT_EQ(OpenAIPriceUpdater::fetchDocument(server.url("/ok")), "caf\xC3\xA9 \xEF\xBF\xBD");
  auto requests = server.requests();
  // Without this check the loop below would pass even if nothing had been recorded.
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("accept"), "text/markdown, text/plain");
  }
  // Only the direct request reached "/ok": the redirect was not followed.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.target == "/ok"; }),
            1);
}

TEST(OpenAIPriceUpdaterFetch, FetchesPricingThenModelPagesWithinTheDeadline) {
  // Short rates of 1 make the multipliers easy to read: 2 for input, 4 for output, and a cached
  // factor of 2 that agrees with input.
  const std::string row = "| gpt-l | $1 | $1 | $1 | - | - | $2 | $4 | $2 | - | - |\n";
  LoopbackHttpServer server([&](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Reply reply;
    if (r.target == "/api/docs/pricing.md")
      reply.body = document(kLong + row);
    else if (r.target == "/api/docs/models/gpt-l")
      reply.body = "Prompts with over 128K input tokens cost more.";
    else
      reply.status = 404;
    return reply;
  });
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  json::Object result = OpenAIPriceUpdater(host).fetch();
  EXPECT_EQ(result.at("source"), json::Value(host + "/api/docs/pricing.md"));
  EXPECT_EQ(result.at("models"), json::Value(obj(R"({"gpt-l": {"inputPerMillion": 1,
      "cachedInputPerMillion": 1, "outputPerMillion": 1, "longContextThreshold": 128000,
      "longContextInputMultiplier": 2, "longContextOutputMultiplier": 4}})")));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/api/docs/pricing.md");
  EXPECT_EQ(server.requests()[1].target, "/api/docs/models/gpt-l");

  // The clock passes the deadline during the first transfer: the model page is never asked for.
  int reads = 0;
  // The first two reads return the start time and later ones 91 seconds after it. The counter is
  // held by reference, so copies of the clock share it.
  auto clock = [&reads] {
    return std::chrono::steady_clock::time_point() + std::chrono::seconds(reads++ < 2 ? 0 : 91);
  };
  EXPECT_EQ(failure([&] { OpenAIPriceUpdater(host, clock).fetch(); }),
            "Pricing update timed out; existing prices are unchanged.");
  // Two requests from the successful fetch above plus the pricing page of the timed-out one.
  EXPECT_EQ(server.requests().size(), 3u);
}
