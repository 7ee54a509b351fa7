// Flood ingest: one bot of the real program in a channel of a real ngIRCd, every line logged
// (its decision line and its history record); a second client floods the channel. Prints
// lines per second and the bot's CPU time per line, and what the server relays of the same
// flood to a plain client.

#include <sys/stat.h>

#include <cstdlib>

#include "BenchSupport.h"
#include "TempDir.h"
#include "irc/IrcTestServer.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::irc::test::IrcTestServer;
using quorvel::json::Object;

namespace {

std::uintmax_t fileSize(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

std::string body(std::size_t i) {
  return "flood line " + std::to_string(i) + " the quick brown fox jumps over the lazy dog";
}

struct Result {
  double linesPerSecond = 0;
  double cpuMicrosPerLine = 0;
  double cpuShare = 0;
};

Result run(std::size_t lines) {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  IrcConnection ann(server.port(), "ann");
  ann.join("#room");
  fs::path conf = dir.path() / "conf", logs = dir.path() / "logs";
  writeConfig(conf, logs,
              {{"kestrel", Object{{"nickname", "kestrel"},
                                  {"server", "127.0.0.1"},
                                  {"port", server.port()},
                                  {"channels", Object{{"#room", Object{{"join", true}}}}},
                                  {"gptEnabled", false}}}});
  Program program(conf, dir.path());
  if (!ann.until([](std::string_view l) {
        return IrcConnection::hasCommand(l, "JOIN") && IrcConnection::sourceNick(l) == "kestrel";
      }))
    throw std::runtime_error("the bot did not join");
  const fs::path log = logs / "kestrel" / "#room.log";

  // Warm-up: the channel's history is rebuilt, the log created; also measures a line's bytes.
  const std::size_t warm = 200;
  std::string batch;
  for (std::size_t i = 0; i < warm; ++i) batch += "PRIVMSG #room :" + body(i) + "\r\n";
  ann.send(batch);
  std::uintmax_t warmSize = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(30);;) {
    std::uintmax_t size = fileSize(log);
    if (size > 0 && size == warmSize) break;
    warmSize = size;
    if (Clock::now() > deadline) throw std::runtime_error("the bot did not log the warm-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double bytesPerLine = static_cast<double>(warmSize) / warm;

  // The flood, paced so that the server never holds more than `window` lines for the bot
  // (it would drop a client whose output buffer overflows).
  const std::size_t window = 1000, chunk = 100;
  const double cpuBefore = program.cpuSeconds();
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < lines) {
    auto done =
        static_cast<std::size_t>(static_cast<double>(fileSize(log) - warmSize) / bytesPerLine);
    if (sent - std::min(sent, done) >= window) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    batch.clear();
    for (std::size_t i = 0; i < chunk && sent < lines; ++i, ++sent)
      batch += "PRIVMSG #room :" + body(warm + sent) + "\r\n";
    ann.send(batch);
  }
  // Done when the last line's decision line is in the log.
  const std::string last = "ann: " + body(warm + lines - 1) + "\n";
  for (auto deadline = Clock::now() + std::chrono::seconds(120);;) {
    std::ifstream in(log, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(std::min<std::uintmax_t>(fileSize(log), 512)),
             std::ios::end);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (tail.size() >= last.size() &&
        tail.compare(tail.size() - last.size(), last.size(), last) == 0)
      break;
    if (Clock::now() > deadline) throw std::runtime_error("the bot did not log every line");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double elapsed = seconds(Clock::now() - start);
  const double cpu = program.cpuSeconds() - cpuBefore;
  return {static_cast<double>(lines) / elapsed, cpu * 1e6 / static_cast<double>(lines),
          cpu / elapsed};
}

/// The same flood relayed by the server to a plain client that only counts the lines: what
/// the server and the loopback can carry, beside the bot's figures.
double relayed(std::size_t lines) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  IrcConnection ann(server.port(), "ann");
  ann.join("#room");
  IrcConnection bob(server.port(), "bob");
  bob.join("#room");
  const std::size_t window = 1000, chunk = 100;
  std::size_t sent = 0, got = 0;
  const auto start = Clock::now();
  while (got < lines) {
    if (sent < lines && sent - got < window) {
      std::string batch;
      for (std::size_t i = 0; i < chunk && sent < lines; ++i, ++sent)
        batch += "PRIVMSG #room :" + body(sent) + "\r\n";
      ann.send(batch);
      continue;
    }
    if (!bob.until(
            [&](std::string_view l) {
              if (IrcConnection::hasCommand(l, "PRIVMSG")) ++got;
              return got == lines || (sent < lines && sent - got < window / 2);
            },
            std::chrono::seconds(30)))
      throw std::runtime_error("the server relayed only " + std::to_string(got) + " lines");
  }
  return static_cast<double>(lines) / seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
  std::vector<std::vector<std::string>> rows;
  for (int round = 1; round <= 2; ++round) {
    Result r = run(lines);
    rows.push_back({std::to_string(round), std::to_string(lines), fixed(r.linesPerSecond, 0),
                    fixed(1e6 / r.cpuMicrosPerLine, 0), fixed(r.cpuMicrosPerLine, 1),
                    fixed(r.cpuShare * 100, 0) + "%"});
  }
  // The goals are multiples of a reference bouncer measured in the same run elsewhere
  // (17,000-18,900 lines/s, 18,850 lines per CPU-second); this program measures only us.
  rows.push_back({"goal", "", ">= 2.5x the reference (>= 42,500-47,250)",
                  ">= 2x the reference (>= 37,700)", "", ""});
  printTable("Flood ingest: one bot, real ngIRCd, every line logged",
             {"run", "lines", "lines/s", "lines per bot CPU-second", "bot CPU us/line",
              "bot CPU of wall time"},
             rows);
  std::printf("what ngIRCd relays of the same flood to a plain client: %s lines/s\n",
              fixed(relayed(lines), 0).c_str());
  return 0;
}
