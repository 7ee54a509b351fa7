// The web server of the running program: file serving, paths, the control API's password
// test and framing, limits and lifecycle, through raw HTTP and WebSocket clients.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "TestFiles.h"
#include "WebProcess.h"
#include "WebTestClient.h"
#include "util/Resources.h"

using namespace webtest;

namespace {

// Refusals carry status 200 like other API answers, so the tests tell them apart by this exact
// body, final newline included.
const std::string kRefused = "{\"error\":\"Invalid apiPassword!\"}\n";
// The API sends its JSON bodies under this script type, refusals included.
const std::string kJs = "text/javascript; charset=UTF-8";

// Reads the copy embedded in the test binary, to compare with what the server process sends. The
// "<missing>" text makes a name that is not embedded fail the comparison instead of matching an
// empty body.
std::string resource(const std::string& name) {
  auto r = quorvel::Resources::find("/quorvel/" + name);
  return r ? std::string(*r) : std::string("<missing>");
}

// One server process serves all tests of this suite, so a test must leave it running and its
// settings unchanged. Its error output also accumulates across them.
class RunningServer : public ::testing::Test {
 protected:
  // The constructor waits for the port to accept connections, so the first test need not poll.
  static void SetUpTestSuite() {
    process = new WebProcess("\"apiServer\":true,\"apiPassword\":\"pw\"", freePort());
  }
  static void TearDownTestSuite() {
    delete process;
    // Cleared so that a repeated run of the suite starts from a null pointer, not a dangling one.
    process = nullptr;
  }
  static int port() { return process->port(); }
  static WebProcess* process;
};
WebProcess* RunningServer::process = nullptr;

}  // namespace

TEST_F(RunningServer, ServesEveryEmbeddedFileByteForByte) {
  struct Case {
    const char* name;
    const char* type;
  } files[] = {
      {"index.html", "text/html"},
      {"index.js", "text/javascript"},
      {"theme.css", "text/css"},
      {"CONNECTED.svg", "image/svg+xml"},
      {"DISCONNECTED.svg", "image/svg+xml"},
      {"ERROR.svg", "image/svg+xml"},
      {"icon-32.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"win.ico", "image/x-icon"},
      {"editor.js", "text/javascript"},
      {"bot-editor.js", "text/javascript"},
      {"bot-fields.html", "text/html"},
      {"launch.html", "text/html"},
      {"preamble.html", "text/html"},
      {"master.html", "text/html"},
      {"channels.html", "text/html"},
      {"notes.html", "text/html"},
      {"tools.html", "text/html"},
      {"model.html", "text/html"},
      {"jquery.min.js", "text/javascript"},
      {"default-pricing.json", "application/json"},
  };
  for (const auto& f : files) {
    Answer a = get(port(), std::string("/") + f.name);
    EXPECT_EQ(a.status, 200) << f.name;
    // The charset is appended to image types as well.
    EXPECT_EQ(a.header("content-type"), std::string(f.type) + "; charset=UTF-8") << f.name;
    EXPECT_EQ(a.body, resource(f.name)) << f.name;
    EXPECT_EQ(a.header("cache-control"), "<none>") << f.name;
  }
  // "/" and a request without a path are the dashboard; no password is needed anywhere.
  for (const std::string& target : {std::string("/"), "http://127.0.0.1:" + std::to_string(port()),
                                    std::string("/?apiPassword=wrong")}) {
    // The second target is an absolute URL with no path, which is read as "/". The third shows
    // that a wrong password in the query does not affect file serving.
    Answer a = get(port(), target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.header("content-type"), "text/html; charset=UTF-8") << target;
    EXPECT_EQ(a.body, resource("index.html")) << target;
  }
  for (const char* target : {"/INDEX.HTML", "/nothing.html", "/quorvelx", "/index.html/",
                             "/pricing.json", "/resources/default-pricing.json"}) {
    // File names match exactly: case, a trailing slash and a folder prefix all matter. "/quorvelx"
    // shares letters with "/quorvel" but is looked up as a file.
    Answer a = get(port(), target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "") << target;
  }
}

TEST_F(RunningServer, IconsAndJqueryAreWhatTheyClaim) {
  const std::string ico = get(port(), "/favicon.ico").body;
  EXPECT_EQ(ico, get(port(), "/win.ico").body);
  // An icon file has a 6-byte header and 16 bytes per directory entry, so five images need at
  // least 86 bytes. Stopping here keeps the reads below inside the string.
  ASSERT_GE(ico.size(), 6u + 5 * 16);
  // Reads a little-endian 16-bit number: bytes 05 00 give 5. The casts matter because a plain char
  // may be signed, and a byte above 127 would otherwise spread its sign into the upper bits.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at]) |
                                 static_cast<unsigned char>(ico[at + 1]) << 8);
  };
  EXPECT_EQ(u16(2), 1u);  // an icon
  // Fatal, because the loop below assumes five directory entries.
  ASSERT_EQ(u16(4), 5u);
  const unsigned sizes[] = {16, 32, 48, 64, 128};
  for (int i = 0; i < 5; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // The width is a single byte in which 256 is stored as 0, hence the modulo. For i = 2 the
    // entry starts at 6 + 32 = 38 and must hold 48.
    EXPECT_EQ(static_cast<unsigned char>(ico[entry]), sizes[i] % 256) << i;
    EXPECT_EQ(u16(entry + 6), 32u) << "bits per pixel of image " << i;
  }
  const std::string png = get(port(), "/icon-32.png").body;
  // Width and height end at byte 24: 8 of signature, 4 of chunk length, 4 of chunk type, then two
  // big-endian numbers of 4 bytes.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The explicit length 8 is needed because the literal starts with a zero byte and would
  // otherwise give an empty string.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // 32 by 32
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(get(port(), "/jquery.min.js").body.rfind("/*! jQuery v3.5.1 |", 0), 0u);
  EXPECT_NE(get(port(), "/CONNECTED.svg").body.find("viewBox=\"0 0 50 50\""), std::string::npos);
}

TEST_F(RunningServer, PathsNeverLeaveTheFolder) {
  struct Case {
    const char* target;
    // 400 means the path was refused while parsing, 404 that it parsed but names no file.
    // "/%252e%252e/index.html" decodes once to a folder literally called "%2e%2e", hence 404,
    // while "/a/../index.html" resolves inside the root and gets the dashboard.
    int status;
  } cases[] = {
      {"/../quorvel.json", 400},
      {"/%2e%2e/%2e%2e/etc/passwd", 400},
      {"/quorvel/..%2f..%2fetc%2fpasswd", 400},
      {"/..\\..\\etc\\passwd", 400},
      {"/%5c..%5cindex.html", 400},
      {"/index.html%00.png", 400},
      {"/quorvel/../../x", 400},
      {"/a/../index.html", 200},
      {"/quorvel/api/../../index.html", 200},
      {"/./index.html", 200},
      {"/%69ndex.html", 200},
      {"//index.html", 404},
      {"/%252e%252e/index.html", 404},
  };
  for (const auto& c : cases) {
    Answer a = get(port(), c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    if (a.status == 200)
      EXPECT_EQ(a.body, resource("index.html")) << c.target;
    else
      EXPECT_EQ(a.body, "") << c.target;
  }
}

// A password header, even an empty one, decides alone. Without it a GET is judged by its query and
// a POST by its body member; a password in the query of a POST does not count.
TEST_F(RunningServer, PasswordTable) {
  // Taken before the requests, to show afterwards that none of them changed the stored settings,
  // not even the accepted posts to bots/add, which name no bot.
  const std::string before = slurp(process->conf() / "quorvel.json");
  struct Case {
    const char* what;
    std::string request;
    bool accepted;
  };
  // The headers argument must be empty or end in a line break, because the next header follows it
  // directly.
  auto getWith = [](const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "Connection: close\r\n\r\n";
  };
  // The length is counted from the body, so the row with a raw line break inside its password is
  // still framed correctly.
  auto postWith = [](const std::string& target, const std::string& headers,
                     const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // "%70w" decodes to "pw" and passes, while "pw%20" decodes to "pw" plus a space and is refused.
  // The raw line break within "p\r\nw" drops out, so that member still equals the password.
  const Case cases[] = {
      {"GET without password", getWith("/quorvel/api/bots/", ""), false},
      {"GET right header", getWith("/quorvel/api/bots/", "X-API-Password: pw\r\n"), true},
      {"GET header in other case", getWith("/quorvel/api/bots/", "x-api-password: pw\r\n"), true},
      {"GET wrong header, right query",
       getWith("/quorvel/api/bots/?apiPassword=pw", "X-API-Password: PW\r\n"), false},
      {"GET empty header, right query",
       getWith("/quorvel/api/bots/?apiPassword=pw", "X-API-Password: \r\n"), false},
      {"GET right query", getWith("/quorvel/api/bots/?apiPassword=pw", ""), true},
      {"GET escaped query", getWith("/quorvel/api/bots/?apiPassword=%70w", ""), true},
      {"GET wrong query", getWith("/quorvel/api/bots/?apiPassword=pw%20", ""), false},
      {"POST right body member", postWith("/quorvel/api/bots/add/", "", R"({"apiPassword":"pw"})"),
       true},
      {"POST right header", postWith("/quorvel/api/nothing/", "X-API-Password: pw\r\n", "{}"),
       true},
      {"POST wrong header, right body",
       postWith("/quorvel/api/bots/add/", "X-API-Password: x\r\n", R"({"apiPassword":"pw"})"),
       false},
      {"POST right query only", postWith("/quorvel/api/bots/add/?apiPassword=pw", "", "{}"), false},
      {"POST member broken by a raw line break",
       postWith("/quorvel/api/nothing/", "", "{\"apiPassword\":\"p\r\nw\"}"), true},
      {"POST array body", postWith("/quorvel/api/nothing/", "", R"(["pw"])"), false},
      {"POST invalid body", postWith("/quorvel/api/nothing/", "", R"({"apiPassword":"pw")"), false},
      {"POST empty body", postWith("/quorvel/api/nothing/", "", ""), false},
  };
  for (const auto& c : cases) {
    Answer a = webtest::exchange(port(), c.request);
    EXPECT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(a.header("content-type"), kJs) << c.what;
    // Accepted requests go to different routes with different answers, so the check is just that
    // the refusal is absent.
    if (c.accepted)
      EXPECT_NE(a.body, kRefused) << c.what;
    else
      EXPECT_EQ(a.body, kRefused) << c.what;
    EXPECT_EQ(a.header("cache-control"), "<none>") << c.what;
  }
  EXPECT_EQ(slurp(process->conf() / "quorvel.json"), before);
  // The invalid body leaves a parse error in the program's output. The next check shows that
  // neither this report nor earlier output of the shared process quotes the password.
  EXPECT_NE(process->process().err().find("JsonException"), std::string::npos);
  EXPECT_EQ(process->process().err().find("pw"), std::string::npos);
}

TEST_F(RunningServer, Framing) {
  const std::map<std::string, std::string> pw{{"X-API-Password", "pw"}};
  struct Case {
    const char* what;
    Answer answer;
    std::string body;
  };
  // The answers are fetched while this array is built, so all requests are done before the first
  // check. Route keys compare exactly: a missing final slash or a doubled slash gives the empty
  // object of an unknown route, with status 200.
  const Case cases[] = {
      {"unknown GET route", get(port(), "/quorvel/api/nothing/", pw), "{}\n"},
      {"route without its final slash", get(port(), "/quorvel/api/models", pw), "{}\n"},
      {"doubled slash is another key", get(port(), "/quorvel/api//bots/", pw), "{}\n"},
      {"unknown POST route",
       post(port(), "/quorvel/api/nothing/", "{}",
            {{"X-API-Password", "pw"}, {"Content-Type", "application/json"}}),
       "{}\n"},
      {"GET without route key", get(port(), "/quorvel/api", pw), "{}\n"},
      {"POST without route key", post(port(), "/quorvel/api", "{}", {{"X-API-Password", "pw"}}),
       "{\"error\":\"Unable to complete the bot command.\"}\n"},
      {"refused without route key", get(port(), "/quorvel/api"), kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, 200) << c.what;
    EXPECT_EQ(c.answer.header("content-type"), kJs) << c.what;
    EXPECT_EQ(c.answer.body, c.body) << c.what;
  }
  // Methods the handlers do not take.
  struct Method {
    const char* request;
    // The Allow header expected with the 405: API paths take GET and POST, files only GET.
    const char* allow;
  } methods[] = {
      {"PUT /quorvel/api/bots/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "GET, POST"},
      {"DELETE /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "GET"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "GET"},
      {"HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "GET"},
  };
  for (const auto& m : methods) {
    // These requests do not ask for the connection to be closed, so one answer is read instead of
    // waiting for the end of the stream.
    Connection c(port());
    ASSERT_TRUE(c.send(m.request));
    Answer a = c.read();
    EXPECT_EQ(a.status, 405) << m.request;
    EXPECT_EQ(a.header("allow"), m.allow) << m.request;
    EXPECT_EQ(a.body, "") << m.request;
  }
  // Malformed requests.
  for (const char* bad :
       {"GET /index.html HTTP/9.9\r\n\r\n", "GET index.html HTTP/1.1\r\nHost: x\r\n\r\n",
        "GARBAGE\r\n\r\n", "POST /quorvel/api/x/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}) {
    // The four cases are an unsupported version, a target without a leading slash, a line that is
    // no request, and a negative body length.
    Answer a = webtest::exchange(port(), bad);
    EXPECT_EQ(a.status, 400) << bad;
  }
}

TEST_F(RunningServer, KeepsConnectionsAliveAndAnswersInOrder) {
  Connection c(port());
  for (int i = 0; i < 3; ++i) {
    // Both requests go out in one write before anything is read, so the second is already waiting
    // while the first is handled. The answers must still come in request order, on the same
    // connection for all three rounds.
    ASSERT_TRUE(
        c.send("GET /quorvel/api/x/ HTTP/1.1\r\nHost: x\r\nX-API-Password: pw\r\n\r\n"
               "GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(c.read().body, "{}\n");
    EXPECT_EQ(c.read().body, resource("theme.css"));
  }
}

TEST_F(RunningServer, OversizedBodyIs413AndServingGoesOn) {
  // Announced too long: refused from the header alone, the body never sent.
  Connection c(port());
  ASSERT_TRUE(
      c.send("POST /quorvel/api/bots/add/ HTTP/1.1\r\nHost: x\r\nX-API-Password: pw\r\n"
             "Content-Length: 2097152\r\n\r\n"));
  EXPECT_EQ(c.read().status, 413);
  // The connection cannot be reused: the announced body was not sent, so later bytes could not be
  // told from a new request.
  EXPECT_TRUE(c.closedByServer(std::chrono::seconds(3)));
  // Sent in full, and chunked past the limit: the answer still arrives.
  Answer full = post(port(), "/quorvel/api/x/", std::string(2 * 1024 * 1024, ' '),
                     {{"X-API-Password", "pw"}});
  EXPECT_EQ(full.status, 413);
  {
    Connection chunked(port());
    // No password is sent here, so the 413 does not depend on one.
    ASSERT_TRUE(
        chunked.send("POST /quorvel/api/x/ HTTP/1.1\r\nHost: x\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n"));
    // Chunk sizes are hexadecimal: 80000 is 524288 bytes, so three chunks carry 1572864 bytes. The
    // results of sending are ignored because the server may stop reading before the last one.
    const std::string chunk = "80000\r\n" + std::string(0x80000, 'a') + "\r\n";
    for (int i = 0; i < 3; ++i) chunked.send(chunk);
    EXPECT_EQ(chunked.read().status, 413);
  }
  // A client that waits for "100 Continue" is told at once.
  {
    Connection expect(port());
    ASSERT_TRUE(
        expect.send("POST /quorvel/api/x/ HTTP/1.1\r\nHost: x\r\nX-API-Password: pw\r\n"
                    "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    // The interim answer must arrive before the body is sent; the final answer is a second read on
    // the same connection.
    EXPECT_EQ(expect.read().status, 100);
    ASSERT_TRUE(expect.send("{}"));
    EXPECT_EQ(expect.read().body, "{}\n");
  }
  // A fresh connection is answered normally after the refusals, so they cost no more than their
  // own connections.
  EXPECT_EQ(get(port(), "/quorvel/api/x/", {{"X-API-Password", "pw"}}).body, "{}\n");
  EXPECT_TRUE(process->process().running());
}

TEST_F(RunningServer, WebSocketUpgradesUnderQuorvelOnly) {
  // The path without its final slash upgrades too. "/quorvel/api/" below does not, although it
  // lies under the same prefix.
  for (const char* path : {"/quorvel/", "/quorvel/events", "/quorvel"}) {
    WsClient ws(port(), path);
    EXPECT_TRUE(ws.open()) << path;
  }
  for (const char* path : {"/", "/quorvel/api/", "/index.html"}) {
    WsClient ws(port(), path);
    EXPECT_FALSE(ws.open()) << path;
  }
  // A plain GET under "/quorvel/" is no upgrade.
  EXPECT_EQ(get(port(), "/quorvel/").status, 400);
}

TEST(WebServerProcess, ListensOnlyWhenEnabledWithAPassword) {
  // One port serves all the runs in turn: each closed program is destroyed at the end of its
  // round, before the next starts.
  const int port = freePort();
  struct Case {
    // Master settings without braces. A missing apiServer counts as off, and a password alone does
    // not switch it on.
    std::string settings;
  } closed[] = {{"\"apiServer\":false,\"apiPassword\":\"pw\""},
                {"\"apiPassword\":\"pw\""},
                {"\"apiServer\":true,\"apiPassword\":\"\""},
                {"\"apiServer\":true"}};
  for (const auto& c : closed) {
    // The bots are launched after the web server was set up: a bot connecting to a
    // listener of ours shows that the program got that far.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free one, which is then written into the bot's settings.
    // Listening begins before the program starts, so the bot's first connection finds it open.
    boost::asio::ip::tcp::acceptor irc(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string bot =
        ",\"bots\":{\"b\":{\"server\":\"127.0.0.1\",\"nickname\":\"b\","
        "\"enabled\":true,\"port\":" +
        std::to_string(irc.local_endpoint().port()) + "}}";
    // Passing false skips the wait for the web port, which is expected to stay closed.
    WebProcess p(c.settings + bot, port, false);
    boost::asio::ip::tcp::socket peer(io);
    // Blocks until the bot connects. Probing the web port before this would prove nothing, as the
    // program might not have reached its web setup.
    irc.accept(peer);
    // A program that had exited would leave the port closed as well, so the next check needs this
    // one.
    EXPECT_TRUE(p.process().running()) << c.settings;
    EXPECT_FALSE(listening(port)) << c.settings;
  }
  // Both address families on one port.
  WebProcess open("\"apiServer\":true,\"apiPassword\":\"pw\"", port);
  Connection v6(port, "::1");
  ASSERT_TRUE(v6.connected());
  ASSERT_TRUE(v6.send("GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(v6.read().status, 200);
}

TEST(WebServerProcess, TakenPortIsReportedAndTheProgramGoesOn) {
  boost::asio::io_context io;
  // Holds its port until the test ends, so the program cannot bind it.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::tcp::v6(), 0});
  const int port = holder.local_endpoint().port();
  // The wait is skipped because a probe of this port could reach the holder instead of the
  // program.
  WebProcess p("\"apiServer\":true,\"apiPassword\":\"secret-pw\"", port, false);
  // The report appears some time after the start, so the output is polled. Fatal on failure, since
  // the checks below read the same report.
  ASSERT_TRUE(eventually([&] {
    return p.process().err().find("Unable to listen on port " + std::to_string(port)) !=
           std::string::npos;
  }));
  EXPECT_NE(p.process().err().find("\tat "), std::string::npos);  // with its trace
  // A longer password than in the other tests, so that a match in the trace would not be chance.
  EXPECT_EQ(p.process().err().find("secret-pw"), std::string::npos);
  EXPECT_TRUE(p.process().running());
}
