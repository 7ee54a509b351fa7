// Reply overhead: one bot of the real program answers "kestrel: ..." lines in a channel of a
// real ngIRCd through the fake Responses API, which answers at once. Prints the time from
// the question to the answer and what is left of it after the two baselines: an IRC round
// trip through the server between two clients and a request of the same size straight to
// the fake API on a kept connection.

#include <curl/curl.h>

#include "BenchSupport.h"
#include "TempDir.h"
#include "irc/IrcTestServer.h"
#include "model/FakeResponsesApi.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::irc::test::IrcTestServer;
using quorvel::json::Object;

namespace {

constexpr const char* kKey = "sk-bench-key";
// The bot sends five lines at once and then one a second: questions are a second apart.
constexpr int kRounds = 100, kWarm = 5;
constexpr auto kSpacing = std::chrono::milliseconds(1050);

std::string answer(int i) {
  return R"({"id": "resp_1", "model": "gpt-4o", "service_tier": "default", "output": [{"type": "message", "id": "msg_1",
      "role": "assistant", "status": "completed", "content": [{"type": "output_text",
      "text": "answer number )" +
         std::to_string(i) + R"(", "annotations": []}]}], "usage": {"input_tokens": 1200,
      "output_tokens": 20, "total_tokens": 1220, "input_tokens_details": {"cached_tokens": 0},
      "output_tokens_details": {"reasoning_tokens": 0}}})";
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main() {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  FakeResponsesApi api(kKey);
  for (int i = 0; i < kWarm + kRounds; ++i) api.scriptJson(answer(i));
  IrcConnection ann(server.port(), "ann");
  ann.join("#room");
  IrcConnection bob(server.port(), "bob");
  fs::path conf = dir.path() / "conf", logs = dir.path() / "logs";
  writeConfig(conf, logs,
              {{"kestrel", Object{{"nickname", "kestrel"},
                                  {"server", "127.0.0.1"},
                                  {"port", server.port()},
                                  {"channels", Object{{"#room", Object{{"join", true}}}}},
                                  {"model", "gpt-4o"},
                                  {"replyCooldownSeconds", 0},
                                  {"responsesApiUrl", api.url()}}}});
  // The table of the shipped defaults, with the fake API's address priced like the real one.
  std::ifstream defaults(std::string(QUORVEL_SOURCE_DIR) + "/resources/default-pricing.json");
  std::string table((std::istreambuf_iterator<char>(defaults)), std::istreambuf_iterator<char>());
  Object pricing = quorvel::json::Parser::parseObject(table);
  pricing.set("endpoints", Object{{api.url(), pricing.at("models")}});
  std::ofstream(conf / "pricing.json") << quorvel::json::Value(pricing).pretty();
  Program program(conf, dir.path());
  if (!ann.until([](std::string_view l) {
        return IrcConnection::hasCommand(l, "JOIN") && IrcConnection::sourceNick(l) == "kestrel";
      }))
    throw std::runtime_error("the bot did not join");

  std::vector<double> replies;
  auto start = Clock::now();
  for (int i = 0; i < kWarm + kRounds; ++i) {
    const std::string expected = "answer number " + std::to_string(i);
    if (i > 0) std::this_thread::sleep_until(start + kSpacing);
    start = Clock::now();
    ann.send("PRIVMSG #room :kestrel: what is number " + std::to_string(i) + "?\r\n");
    bool answered = ann.until([&](std::string_view l) {
      return IrcConnection::hasCommand(l, "PRIVMSG") && IrcConnection::sourceNick(l) == "kestrel" &&
             l.find(expected) != std::string_view::npos;
    });
    if (!answered) throw std::runtime_error("no answer to question " + std::to_string(i));
    if (i >= kWarm) replies.push_back(millis(Clock::now() - start));
  }

  // Baseline 1: a line from ann to bob and bob's answer back, through the server.
  std::vector<double> irc;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    ann.send("PRIVMSG bob :ping " + std::to_string(i) + "\r\n");
    bob.until([](std::string_view l) { return IrcConnection::hasCommand(l, "PRIVMSG"); });
    bob.send("PRIVMSG ann :pong " + std::to_string(i) + "\r\n");
    ann.until([](std::string_view l) {
      return IrcConnection::hasCommand(l, "PRIVMSG") && IrcConnection::sourceNick(l) == "bob";
    });
    irc.push_back(millis(Clock::now() - start));
  }

  // Baseline 2: the last request the bot sent, posted again straight to the fake API.
  const std::string payload = api.requests().back().rawBody;
  for (int i = 0; i < kRounds; ++i) api.scriptJson(answer(i));
  std::vector<double> direct;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + kKey).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, api.url().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    curl_easy_perform(curl);
    direct.push_back(millis(Clock::now() - start));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  const double base = percentile(irc, 50) + percentile(direct, 50);
  printTable(
      "Reply overhead: question to answer through one bot, instant fake Responses API (ms)",
      {"measure", "p50", "p99"},
      {{"question to answer", fixed(percentile(replies, 50), 2), fixed(percentile(replies, 99), 2)},
       {"IRC round trip between two clients", fixed(percentile(irc, 50), 2),
        fixed(percentile(irc, 99), 2)},
       {"same request straight to the fake API", fixed(percentile(direct, 50), 2),
        fixed(percentile(direct, 99), 2)},
       {"overhead (answer minus both baseline medians)", fixed(percentile(replies, 50) - base, 2),
        fixed(percentile(replies, 99) - base, 2)}});
  std::printf("%d questions after %d warm-up; payload %zu bytes\n", kRounds, kWarm, payload.size());
  return 0;
}
