/*
 * Runs DefinitionLookup against a local HTTP server with scripted replies and checks both sides:
 * the keywords posted and the text made from the answer. A usable answer becomes a headed block of
 * definitions; the failures tried here give an empty text rather than an exception.
 */
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "bot/DefinitionLookup.h"
#include "json/Parser.h"

using namespace quorvel;
using namespace std::chrono_literals;
using Reply = LoopbackHttpServer::Reply;

TEST(DefinitionLookupTest, PostsTheKeywordsAndFormatsTheDefinitions) {
  LoopbackHttpServer server([](const auto&) {
    Reply r;
    r.body =
        "{\"relay\": \"A server that forwards messages.\\nSee also: bouncer.\",\n"
        " \"n\": 5, \"z\": null}\n";
    return r;
  });
  std::string text = DefinitionLookup::lookup(server.url("/d"), "the relay of zorblat");
  // Entries keep the order of the body. Each line of a definition gets its own tab, a number is
  // written as text, and null leaves just the tab.
  EXPECT_EQ(text,
            "\n\nDefinitions Below this line\n"
            "relay:\n\tA server that forwards messages.\n\tSee also: bouncer.\n\n"
            "n:\n\t5\n\n"
            "z:\n\t\n\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // "the" and "of" are not sent as keywords.
  EXPECT_EQ(json::Parser::parseObject(requests[0].body).at("keywords"),
            json::Value(json::Array{"relay", "zorblat"}));
}

TEST(DefinitionLookupTest, EveryFailureGivesTheEmptyText) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
    Reply r;
    // Both error replies carry a usable definitions body, so only the status can make the result
    // empty.
    if (req.target == "/404") {
      r.status = 404;
      r.reason = "Not Found";
      r.body = R"({"a":"b"})";
    } else if (req.target == "/500") {
      r.status = 500;
      r.reason = "Internal Server Error";
      r.body = R"({"a":"b"})";
    } else if (req.target == "/empty-object") {
      // Valid but without entries: not even the heading is produced.
      r.body = "{}";
    } else if (req.target == "/empty") {
      r.body = "";
    } else if (req.target == "/array") {
      r.body = R"(["a"])";
    } else if (req.target == "/garbage") {
      r.body = "<html>";
    } else if (req.target == "/hang") {
      r.hang = true;
    }
    return r;
  });
  // Short limits, so that the request to /hang ends soon.
  DefinitionLookup::Timeouts quick{1000ms, 300ms};
  for (std::string path : {"/404", "/500", "/empty-object", "/empty", "/array", "/garbage"})
    EXPECT_EQ(DefinitionLookup::lookup(server.url(path), "words here", quick), "") << path;
  for (std::string url : {"", "ftp://127.0.0.1/", "no address"})
    EXPECT_EQ(DefinitionLookup::lookup(url, "words", quick), "") << url;

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DefinitionLookup::lookup(server.url("/hang"), "words", quick), "");
  // The two limits add up to 1.3 s, so 3 s leaves slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(DefinitionLookupTest, LinesOfTheBodyAreJoinedWithoutSeparators) {
  LoopbackHttpServer server([](const auto&) {
    Reply r;
    // The raw breaks sit inside the key and the value, so "te" and "rm" join to "term". The first
    // test's line feed is a JSON escape and therefore survives.
    r.body = "{\"te\r\nrm\":\r\n\"multi\nline\"}";
    return r;
  });
  EXPECT_EQ(DefinitionLookup::lookup(server.url(), "x"),
            "\n\nDefinitions Below this line\nterm:\n\tmultiline\n\n");
}
