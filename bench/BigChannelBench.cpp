// Big channels: one bot of the real program against a fake IRC server of this program, which
// sends the events itself so that no server's own limits are measured. For channels of 100,
// 1,000 and 10,000 members it times the NAMES reply that fills the member list and the same
// reply again (which replaces the full list), channel lines (each logged with its decision
// and its history record), JOINs of new members, and their PARTs each after a line. After each
// batch the fake server sends a PING: the bot's PONG comes once every line before it has been
// handled, listeners included.

#include <cstdlib>

#include "BenchSupport.h"
#include "TempDir.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::json::Object;

namespace {

/// A listening socket on loopback that the bot connects to.
class FakeServer {
 public:
  FakeServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~FakeServer() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_);
  }
  int port() const { return port_; }

  /// Accepts the bot, registers it and waits for its JOIN of `channel`.
  void welcome(const std::string& channel) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("the bot did not connect");
    fd_ = ::accept(listen_, nullptr, nullptr);
    reader_ = std::make_unique<LineReader>(fd_);
    if (!reader_->until([](std::string_view l) { return l.rfind("USER ", 0) == 0; },
                        std::chrono::seconds(30)))
      throw std::runtime_error("the bot did not register");
    send(
        ":srv 001 kestrel :Welcome\r\n"
        ":srv 005 kestrel PREFIX=(ov)@+ CHANTYPES=# CHANMODES=beI,k,l,imnpst CASEMAPPING=rfc1459 "
        ":are supported\r\n"
        ":srv 376 kestrel :End of MOTD\r\n");
    if (!reader_->until([&](std::string_view l) { return l == "JOIN " + channel; },
                        std::chrono::seconds(30)))
      throw std::runtime_error("the bot did not join");
  }
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  /// Sends the batch and a PING, and waits for the PONG: the time in milliseconds.
  double timed(const std::string& batch) {
    std::string token = "mark" + std::to_string(++marks_);
    auto start = Clock::now();
    send(batch + "PING :" + token + "\r\n");
    if (!reader_->until(
            [&](std::string_view l) { return l == "PONG :" + token || l == "PONG " + token; },
            std::chrono::seconds(120)))
      throw std::runtime_error("no PONG");
    return millis(Clock::now() - start);
  }

 private:
  int listen_ = -1;
  int fd_ = -1;
  int port_ = 0;
  int marks_ = 0;
  std::unique_ptr<LineReader> reader_;
};

struct Figures {
  double namesMs, namesAgainMs, joinUs, partUs, lineUs;
};

Figures run(std::size_t members) {
  constexpr std::size_t kBatch = 1000;
  TempDir dir;
  FakeServer server;
  fs::path conf = dir.path() / "conf", logs = dir.path() / "logs";
  writeConfig(conf, logs,
              {{"kestrel", Object{{"nickname", "kestrel"},
                                  {"server", "127.0.0.1"},
                                  {"port", server.port()},
                                  {"channels", Object{{"#big", Object{{"join", true}}}}},
                                  {"ignore", quorvel::json::Array{"troll"}},
                                  {"gptEnabled", false}}}});
  Program program(conf, dir.path());
  server.welcome("#big");

  std::string names = ":kestrel!k@bot.example JOIN #big\r\n";
  std::string entries = "@kestrel ";
  for (std::size_t i = 1; i < members; ++i) {
    entries += (i % 50 == 0  ? "@"
                : i % 7 == 0 ? "+"
                             : "") +
               std::string("member") + std::to_string(i) + " ";
    if (entries.size() > 400 || i + 1 == members) {
      names += ":srv 353 kestrel = #big :" + entries + "\r\n";
      entries.clear();
    }
  }
  names += ":srv 366 kestrel #big :End of NAMES list\r\n";
  Figures f{};
  f.namesMs = server.timed(names);
  // The channel's first line rebuilds its history and creates its log: not part of a line.
  server.timed(":member1!m@h PRIVMSG #big :warm up\r\n");
  // A names list asked for again replaces the full member list.
  f.namesAgainMs = server.timed(names.substr(names.find("\r\n") + 2));

  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i)
    batch += ":member" + std::to_string(i % (members > 1 ? members - 1 : 1) + 1) +
             "!m@h PRIVMSG #big :line " + std::to_string(i) +
             " the quick brown fox jumps over the lazy dog\r\n";
  f.lineUs = server.timed(batch) * 1000 / kBatch;
  batch.clear();
  for (std::size_t i = 0; i < kBatch; ++i)
    batch += ":new" + std::to_string(i) + "!n@host" + std::to_string(i) + ".example JOIN #big\r\n";
  f.joinUs = server.timed(batch) * 1000 / kBatch;
  // Each PART follows a line, as in a live channel: the pair is timed.
  batch.clear();
  for (std::size_t i = 0; i < kBatch; ++i)
    batch += ":member" + std::to_string(i % (members > 1 ? members - 1 : 1) + 1) +
             "!m@h PRIVMSG #big :line " + std::to_string(i) +
             " the quick brown fox jumps over the lazy dog\r\n" + ":new" + std::to_string(i) +
             "!n@h PART #big :bye\r\n";
  f.partUs = server.timed(batch) * 1000 / kBatch;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t members : {100, 1000, 10000}) {
    std::vector<double> names, again, join, part, line;
    for (int r = 0; r < rounds; ++r) {
      Figures f = run(members);
      names.push_back(f.namesMs);
      again.push_back(f.namesAgainMs);
      join.push_back(f.joinUs);
      part.push_back(f.partUs);
      line.push_back(f.lineUs);
    }
    rows.push_back(
        {std::to_string(members), fixed(percentile(names, 50), 2), fixed(percentile(again, 50), 2),
         fixed(percentile(join, 50), 1), fixed(percentile(part, 50), 1),
         fixed(percentile(part, 50) - percentile(line, 50), 1), fixed(percentile(line, 50), 1)});
  }
  // Two times a reference bouncer's figures measured elsewhere (NAMES 16 ms, JOIN 42 us,
  // PART 46 us in a channel of 10,000); a line costs what it costs in a small channel.
  rows.push_back({"goal (10,000)", "<= 32", "", "<= 84", "", "<= 92", "as with 100 members"});
  printTable("Big channels: one bot, fake IRC server, medians of " + std::to_string(rounds) +
                 " runs (JOIN, PART, line: per event, batches of 1,000)",
             {"members", "NAMES reply ms", "NAMES again ms", "one JOIN us",
              "one line + one PART us", "one PART us (less a line)", "one channel line us"},
             rows);
  return 0;
}
