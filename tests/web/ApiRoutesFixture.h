#pragma once
// A headless application with the control API routes on top, a real ngIRCd, the fake
// Responses API (whose models list the routes read) and a loopback page of published
// prices. Tests call the routes directly, as the web server's framing does.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "app/AppFixture.h"
#include "bot/Quorvel.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "model/FakeResponsesApi.h"
#include "web/ApiExchange.h"
#include "web/ApiRoutes.h"

namespace routes_test {

using namespace quorvel;
namespace fs = std::filesystem;

inline constexpr const char* kKey = "sk-routes-key";
inline constexpr const char* kServerPassword = "irc-pass-s3cret";
inline constexpr const char* kOperPassword = "oper-pass-s3cret";
inline constexpr const char* kChannelKey = "chan-key-s3cret";

inline const std::string kPricingPage =
    "# Pricing\n### Standard pricing data\n\n"
    "| Model | Input | Output | Cached input |\n| --- | --- | --- | --- |\n"
    "| gpt-4o | $7.77 | $8.88 | $0.99 |\n"
    "\n### Batch pricing data\n";

inline json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

/// The member names of an answer, sorted.
inline std::string keysOf(const json::Object& o) {
  std::vector<std::string> keys = o.keys();
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

/// Every file under the folder with its bytes (the logs folder left out).
inline std::map<std::string, std::string> folderBytes(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().string().find("quorvel-logs") != std::string::npos) continue;
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
  }
  return out;
}

class ApiRoutesTest : public ::testing::Test {
 protected:
  ApiRoutesTest()
      : prices([this](const LoopbackHttpServer::Request& r) {
          LoopbackHttpServer::Reply reply;
          if (r.target == "/api/docs/pricing.md") {
            reply.body = pricingPage;
          } else {
            reply.status = 404;
          }
          return reply;
        }),
        app(json::Object{{"openAiKey", kKey}, {"modelsApiUrl", api.modelsUrl()}},
            [this](QuorvelMain::Setup& setup) {
              setup.documentationHost = prices.url("");
              setup.ircTuning.floodInterval = std::chrono::milliseconds(5);
              setup.ircTuning.floodBurst = 50;
              setup.ircTuning.reconnectDelay = std::chrono::milliseconds(50);
            }),
        routes(*app.app) {
    api.setModels(200, R"({"data": [{"id": "gpt-b"}, {"id": "gpt-a"}, {"id": "gpt-b"}]})");
  }

  ApiAnswer get(const std::string& key, std::map<std::string, std::string> query = {}) {
    ApiAnswer answer;
    routes.get(ApiRequest{key, std::move(query), {}}, answer);
    return answer;
  }
  ApiAnswer post(const std::string& key, const std::string& body) {
    ApiAnswer answer;
    routes.post(ApiRequest{key, {}, obj(body)}, answer);
    return answer;
  }

  /// A bot that never connects, with stored secrets.
  std::shared_ptr<Quorvel> idleBot(const std::string& id = "idle") {
    return app.app->launchBot(
        id, std::make_shared<json::SharedObject>(
                obj(R"({"enabled": false, "server": "127.0.0.1", "nickname": ")" + id +
                    R"(", "password": ")" + kServerPassword + R"(", "operatorPassword": ")" +
                    kOperPassword + R"(", "channels": {"#secret": {"join": true, "key": ")" +
                    kChannelKey + R"("}}, "custom": [1, "x"]})")));
  }

  /// A bot connected to the IRC server and in #room, where it is channel operator.
  std::shared_ptr<Quorvel> connectedBot(const std::string& id = "kestrel") {
    auto bot = app.app->launchBot(
        id, std::make_shared<json::SharedObject>(
                obj(R"({"server": "127.0.0.1", "port": )" + std::to_string(irc.port()) +
                    R"(, "nickname": ")" + id + R"(", "channels": {"#room": {"join": true}}})")));
    EXPECT_TRUE(eventually([&] {
      auto c = bot->client();
      return bot->status() == Quorvel::Status::Connected && c && c->channel("#room") &&
             bot->botIsOp("#room");
    })) << "the bot did not get into #room";
    return bot;
  }

  /// A person in #room.
  std::unique_ptr<irc::test::RawIrcPeer> person(const std::string& nick,
                                                const std::string& channel = "#room") {
    auto p = std::make_unique<irc::test::RawIrcPeer>(irc.port(), nick);
    p->registerAs();
    p->send("JOIN " + channel);
    p->expect([](const irc::Message& m) { return m.command == "366"; });
    return p;
  }

  fs::path logs() const { return app.app->logsFolder(); }
  /// The lines of a log file without their time prefix.
  std::vector<std::string> logLines(const fs::path& file) const {
    std::vector<std::string> out;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);)
      if (line.size() > 22 && line[0] == '[') out.push_back(line.substr(22));
    return out;
  }

  std::string pricingPage = kPricingPage;
  FakeResponsesApi api{kKey};
  LoopbackHttpServer prices;
  irc::test::IrcTestServer irc{irc::test::IrcTestServer::Kind::Ngircd};
  AppFixture app;
  ApiRoutes routes;
};

}  // namespace routes_test
