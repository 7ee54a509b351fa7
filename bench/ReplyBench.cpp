// Reply overhead: one bot of the real program answers "kestrel: ..." lines in a channel of a
// real ngIRCd through a Responses API on loopback that answers at once. Prints the time from
// the question to the answer and what is left of it after the two baselines: an IRC round
// trip through the server between two clients and a request of the same size straight to
// the API on a kept connection; and the time from the question sent to the bot's request
// received whole by the API.

#include <curl/curl.h>

#include <mutex>

#include "BenchSupport.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "irc/IrcTestServer.h"
#include "json/Parser.h"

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

/// Answers every request at once with the next numbered answer and notes when each
/// request had arrived whole, and the last body.
class InstantApi {
 public:
  InstantApi()
      : server_([this](const LoopbackHttpServer::Request& r) {
          const auto arrived = Clock::now();
          LoopbackHttpServer::Reply reply;
          if (r.method != "POST" || r.target != kPath ||
              r.header("authorization") != std::string("Bearer ") + kKey) {
            reply.status = 400;
            reply.reason = "Bad Request";
            return reply;
          }
          std::lock_guard lock(mutex_);
          arrivals_.push_back(arrived);
          lastBody_ = r.body;
          reply.headers = {{"Content-Type", "application/json"}};
          reply.body = answer(answered_++);
          return reply;
        }) {}
  std::string url() const { return server_.url(kPath); }
  /// Starts the numbering of the answers again.
  void restart() {
    std::lock_guard lock(mutex_);
    answered_ = 0;
  }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::string lastBody() const {
    std::lock_guard lock(mutex_);
    return lastBody_;
  }

 private:
  static constexpr const char* kPath = "/v1/responses";
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;  // under mutex_
  std::string lastBody_;                     // under mutex_
  int answered_ = 0;                         // under mutex_
  LoopbackHttpServer server_;                // last: its threads use the members above
};

}  // namespace

int main() {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  InstantApi api;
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
  std::vector<Clock::time_point> sent;
  auto start = Clock::now();
  for (int i = 0; i < kWarm + kRounds; ++i) {
    const std::string expected = "answer number " + std::to_string(i);
    if (i > 0) std::this_thread::sleep_until(start + kSpacing);
    start = Clock::now();
    sent.push_back(start);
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
  std::vector<double> toRequest;
  const std::vector<Clock::time_point> arrivals = api.arrivals();
  if (arrivals.size() != sent.size())
    throw std::runtime_error(std::to_string(arrivals.size()) + " requests for " +
                             std::to_string(sent.size()) + " questions");
  for (std::size_t i = kWarm; i < sent.size(); ++i)
    toRequest.push_back(millis(arrivals[i] - sent[i]));
  const std::string payload = api.lastBody();
  api.restart();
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
        fixed(percentile(replies, 99) - base, 2)},
       {"goal for the overhead", "< 1", "< 3"},
       {"IRC line in to model request out", fixed(percentile(toRequest, 50), 2),
        fixed(percentile(toRequest, 99), 2)},
       {"goal for line in to request out", "< 0.5", "< 1.5"}});
  std::printf(
      "%d questions after %d warm-up; payload %zu bytes; line in to request out includes the\n"
      "server's relay of the question (about half the IRC round trip)\n",
      kRounds, kWarm, payload.size());
  return 0;
}
