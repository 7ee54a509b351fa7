// Web-service tool calls against a loopback HTTP service that checks what it receives.

#include <gtest/gtest.h>

#include "FakeToolHost.h"
#include "LoopbackHttpServer.h"
#include "core/ToolUrls.h"
#include "json/Parser.h"
#include "model/WebServiceTool.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::FakeToolHost;

// Sends a single description through the normalizer for configured lists, so the tests use entries
// in the form the tool receives. The object is copied out before the temporary list is destroyed.
json::Object entry(const std::string& text) {
  json::Value list = json::Array{json::Parser::parse(text)};
  return ToolUrls::normalize(&list).at(0).asObject();
}
json::Object args(const std::string& text) { return json::Parser::parseObject(text); }

TEST(WebServiceToolTest, BuildsQueriesAndBodiesWithFixedValuesHiddenInTheLog) {
  // No method is given. An entry with parameters then becomes a POST with a JSON body, while the
  // bare entry further down, which has none, becomes a GET.
  auto weather =
      entry(R"({"purpose":"Weather","url":"https://w.example/api","params":{"city":"City name"}})");
  auto post = WebServiceTool::buildRequest(weather, args(R"({"city":"New York"})"));
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "https://w.example/api");
  EXPECT_EQ(post.body, R"({"city":"New York"})");

  // The method is accepted in lower case. A parameter in "exactly" mode takes its value from the
  // entry, so the "ignored" passed by the caller has no effect.
  auto get = entry(R"({"purpose":"W","url":"https://w.example/api","method":"get",
      "params":["q",{"name":"units","mode":"exactly","value":"metric s3cret"}]})");
  auto request =
      WebServiceTool::buildRequest(get, args(R"({"q":"New York & more","units":"ignored"})"));
  EXPECT_EQ(request.url, "https://w.example/api?q=New+York+%26+more&units=metric+s3cret");
  // The fixed value goes out in the real URL but is replaced in the log line, while values given
  // by the caller stay readable.
  EXPECT_EQ(request.logLine, "GET https://w.example/api?q=New+York+%26+more&units=[redacted]");
  // The address already has a query, so the parameter is joined with "&" instead of a second "?".
  // The ü is encoded as its two UTF-8 bytes.
  auto withQuery = entry(
      R"({"purpose":"W","url":"https://w.example/api?k=1","method":"GET","params":{"city":"c"}})");
  EXPECT_EQ(WebServiceTool::buildRequest(withQuery, args(R"({"city":"Zürich"})")).url,
            "https://w.example/api?k=1&city=Z%C3%BCrich");
  auto fixedPost = entry(
      R"({"purpose":"P","url":"http://x/","params":{"key":{"mode":"exactly","value":"s3cret"},"n":"n"}})");
  auto hidden = WebServiceTool::buildRequest(fixedPost, args(R"({"n":42})"));
  // Values are sent as text: the number 42 becomes "42".
  EXPECT_EQ(hidden.body, R"({"key":"s3cret","n":"42"})");
  EXPECT_EQ(hidden.logLine, R"(POST http://x/ body={"key":"[redacted]","n":"42"})");
  auto bare = entry(R"({"purpose":"Bare","url":"http://x/y?z"})");
  auto plain = WebServiceTool::buildRequest(bare, args("{}"));
  EXPECT_EQ(plain.method, "GET");
  // Without parameters the address stays as it was, with nothing appended to its query.
  EXPECT_EQ(plain.url, "http://x/y?z");
  // Form encoding leaves only letters, digits and . - * _ as they are. A space becomes "+", "~" is
  // escaped, and the euro sign turns into three escaped bytes.
  EXPECT_EQ(WebServiceTool::formEncode("a.b-c*d_e ~!'()/€"),
            "a.b-c*d_e+%7E%21%27%28%29%2F%E2%82%AC");
}

TEST(WebServiceToolTest, PostsJsonWithTheHeadersAndLogsTheExchange) {
  LoopbackHttpServer service([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    // The line break in the body shows the difference between the result, which keeps the body as
    // received, and the log, which indents it.
    r.body = "{\"temp\":\n21}";
    return r;
  });
  FakeToolHost host;
  WebServiceTool tool(host);
  auto weather = entry(R"({"purpose":"Weather","url":")" + service.url("/w") +
                       R"(","params":{"city":"City"}})");
  EXPECT_EQ(tool.execute(weather, args(R"({"city":"Paris"})")), "HTTP 200 OK\n{\"temp\":\n21}");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/w");
  EXPECT_EQ(requests[0].body, R"({"city":"Paris"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(requests[0].header("user-agent"), "quorvel");
  ASSERT_EQ(host.appended.size(), 1u);
  // Continuation lines in the log are indented by four spaces, including the second line of the
  // body, so one exchange reads as one entry.
  EXPECT_EQ(host.appended[0], "tools.log | \"Weather\" POST " + service.url("/w") +
                                  " body={\"city\":\"Paris\"}\n    -> HTTP 200 OK "
                                  "(application/json)\n    {\"temp\":\n    21}");
}

// An error status is a normal result that the caller gets as text; it does not throw.
TEST(WebServiceToolTest, ReturnsErrorStatusesAndCutsLongBodies) {
  LoopbackHttpServer service([](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Reply reply;
    if (r.target.rfind("/missing", 0) == 0) {
      reply.status = 404;
      reply.reason = "Not Found";
      reply.body = "no such thing";
    } else if (r.target.rfind("/fail", 0) == 0) {
      reply.status = 500;
      reply.reason = "Internal Server Error";
    } else if (r.target.rfind("/exact", 0) == 0) {
      reply.body = std::string(8000, 'e');
    } else {
      // Alternates one-byte and two-byte characters to show that the limit counts characters: the
      // 8000 that are kept take 12000 bytes.
      for (int i = 0; i < 20000; ++i) reply.body += i % 2 ? "é" : "x";
    }
    return reply;
  });
  FakeToolHost host;
  WebServiceTool tool(host);
  auto call = [&](const std::string& path) {
    return tool.execute(entry(R"({"purpose":"S","url":")" + service.url(path) + R"("})"),
                        args("{}"));
  };
  EXPECT_EQ(call("/missing?q=1"), "HTTP 404 Not Found\nno such thing");
  EXPECT_EQ(call("/fail"), "HTTP 500 Internal Server Error\n");
  // This reply has neither a content type nor a body, so the log shows "(null)" followed by an
  // empty indented line.
  EXPECT_EQ(host.appended.back(), "tools.log | \"S\" GET " + service.url("/fail") +
                                      "\n    -> HTTP 500 Internal Server Error (null)\n    ");
  EXPECT_EQ(call("/exact"), "HTTP 200 OK\n" + std::string(8000, 'e'))
      << "exactly 8000 characters are not cut";
  std::string expected;
  for (int i = 0; i < 8000; ++i) expected += i % 2 ? "é" : "x";
  EXPECT_TRUE(call("/long") == "HTTP 200 OK\n" + expected + "...(truncated)");
}

// A failed exchange throws to the caller and still leaves one log entry, with FAILED in place of
// the status.
TEST(WebServiceToolTest, StalledServiceFailsAfterTheReadTimeout) {
  LoopbackHttpServer service([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Reply r;
    r.hang = true;
    return r;
  });
  FakeToolHost host;
  WebServiceTool tool(host, 10s, 1s);
  auto e =
      entry(R"({"purpose":"Slow","url":")" + service.url("/slow") + R"(","params":{"q":"q"}})");
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(tool.execute(e, args(R"({"q":"x"})")), IoError);
  // Slightly under the 1 s limit to allow for timer differences, yet long enough to rule out a
  // call that failed at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  ASSERT_EQ(host.appended.size(), 1u);
  EXPECT_EQ(host.appended[0].rfind("tools.log | \"Slow\" POST " + service.url("/slow") +
                                       " body={\"q\":\"x\"}\n    -> FAILED: ",
                                   0),
            0u)
      << host.appended[0];
}

}  // namespace
}  // namespace quorvel
