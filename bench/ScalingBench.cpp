// Scaling with the number of bots: the real program, headless, with 1, 50, 300 and 1,000 bots
// of one channel each on one real ngIRCd. A watcher client sits in every channel and sees
// the bots' JOINs. Prints the time from the start to the last bot in its channel, then, once
// settled, the resident memory and the threads, and over an idle window the CPU time and
// the context switches of all threads. A second table puts the same number of bots all in
// one channel beside one channel each.
//
// QUORVEL_BENCH_BOTS (e.g. "1,50") picks the bot counts, QUORVEL_BENCH_IDLE_SECONDS the idle
// window, QUORVEL_BENCH_ONE_CHANNEL_BOTS the bots of the one-channel run (0: none).

#include <cstdlib>
#include <map>
#include <set>

#include "BenchSupport.h"
#include "TempDir.h"
#include "irc/IrcTestServer.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::irc::test::IrcTestServer;
using quorvel::json::Object;

namespace {

// What settles after the last JOIN (first log writes, timers armed) before memory is read
// and the idle window opens.
constexpr auto kSettle = std::chrono::seconds(2);

std::vector<int> counts(const char* variable, std::vector<int> fallback) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  std::vector<int> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::stoi(item));
  return out;
}

struct Figures {
  double joinedSeconds = 0, rssMB = 0, cpuPercent = 0, switchesPerSecond = 0;
  long threads = 0;
};

/// The channel named in a JOIN line (":nick!u@h JOIN :#c" or "JOIN #c").
std::string_view joinedChannel(std::string_view line) {
  std::size_t at = line.find(" JOIN ");
  if (at == std::string_view::npos) return {};
  line.remove_prefix(at + 6);
  if (!line.empty() && line[0] == ':') line.remove_prefix(1);
  return line.substr(0, line.find(' '));
}

Figures measure(int bots, bool oneChannel, std::chrono::seconds idle) {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  // Any number of connections and channels from loopback; penalties are off in the base file.
  configureServer(server,
                  "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
                  "PingTimeout = 600\n");
  auto channel = [&](int i) {
    return oneChannel ? std::string("#room") : "#c" + std::to_string(i);
  };
  IrcConnection watcher(server.port(), "watcher");
  const int channels = oneChannel ? 1 : bots;
  std::string joins;
  for (int i = 0; i < channels; ++i) joins += "JOIN " + channel(i) + "\r\n";
  watcher.send(joins);
  int listed = 0;
  if (!watcher.until(
          [&](std::string_view l) {
            return IrcConnection::hasCommand(l, "366") && ++listed == channels;
          },
          std::chrono::seconds(60)))
    throw std::runtime_error("the watcher joined only " + std::to_string(listed) + " channels");

  std::vector<std::pair<std::string, Object>> settings;
  for (int i = 0; i < bots; ++i)
    settings.push_back({"bot" + std::to_string(i),
                        Object{{"nickname", "bench" + std::to_string(i)},
                               {"server", "127.0.0.1"},
                               {"port", server.port()},
                               {"channels", Object{{channel(i), Object{{"join", true}}}}}}});
  const fs::path conf = dir.path() / "conf";
  writeConfig(conf, dir.path() / "logs", settings);

  // Nicknames in their channels now: a bot that loses its connection and comes back is
  // counted once, and only while it is in.
  std::set<std::string, std::less<>> in;
  auto start = Clock::now();
  Program program(conf, dir.path());
  bool all = watcher.until(
      [&](std::string_view l) {
        std::string_view nick = IrcConnection::sourceNick(l);
        if (nick.substr(0, 5) != "bench") return false;
        if (IrcConnection::hasCommand(l, "JOIN")) {
          std::string_view joined = joinedChannel(l);
          const std::size_t number = std::strtoul(std::string(nick.substr(5)).c_str(), nullptr, 10);
          if (joined == channel(static_cast<int>(number))) in.emplace(nick);
        } else if (IrcConnection::hasCommand(l, "QUIT") || IrcConnection::hasCommand(l, "PART")) {
          if (auto it = in.find(nick); it != in.end()) in.erase(it);
        }
        return static_cast<int>(in.size()) == bots;
      },
      std::chrono::seconds(oneChannel ? 180 : 60));
  Figures f;
  f.joinedSeconds = seconds(Clock::now() - start);
  if (!all)
    throw std::runtime_error("only " + std::to_string(in.size()) + " of " + std::to_string(bots) +
                             " bots joined" + (program.running() ? "" : " (the program exited)"));

  // The watcher keeps answering the server's PINGs while it waits.
  watcher.until([](std::string_view) { return false; }, kSettle);
  f.rssMB = static_cast<double>(program.statusField("VmRSS")) * 1024.0 / 1e6;
  f.threads = program.statusField("Threads");
  if (idle.count() > 0) {
    const double cpu = program.cpuSeconds();
    const long switches = program.contextSwitches();
    const auto idleStart = Clock::now();
    watcher.until([](std::string_view) { return false; }, idle);
    const double elapsed = seconds(Clock::now() - idleStart);
    f.cpuPercent = (program.cpuSeconds() - cpu) / elapsed * 100.0;
    f.switchesPerSecond = static_cast<double>(program.contextSwitches() - switches) / elapsed;
  }
  if (!program.running()) throw std::runtime_error("the program exited while idle");
  return f;
}

}  // namespace

int main() {
  const std::vector<int> bots = counts("QUORVEL_BENCH_BOTS", {1, 50, 300, 1000});
  const std::vector<int> idleSetting = counts("QUORVEL_BENCH_IDLE_SECONDS", {20});
  const auto idle = std::chrono::seconds(idleSetting.empty() ? 20 : idleSetting.front());
  const std::vector<int> oneChannelSetting = counts("QUORVEL_BENCH_ONE_CHANNEL_BOTS", {1000});
  const int oneChannelBots = oneChannelSetting.empty() ? 0 : oneChannelSetting.front();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  std::map<int, Figures> eachOwn;
  std::vector<std::vector<std::string>> rows;
  for (int n : bots) {
    try {
      Figures f = measure(n, false, idle);
      eachOwn[n] = f;
      rows.push_back({std::to_string(n), fixed(f.joinedSeconds, 3), fixed(f.rssMB, 1),
                      std::to_string(f.threads), fixed(f.cpuPercent, 2),
                      fixed(f.switchesPerSecond, 1)});
    } catch (const std::exception& e) {
      rows.push_back({std::to_string(n), std::string("failed: ") + e.what()});
    }
  }
  rows.push_back({"goal", "< 2 (1,000 bots)", "< 100 (1,000 bots)",
                  "<= " + std::to_string(2 * cores + 8) + " (2 x " + std::to_string(cores) +
                      " cores + 8), any number",
                  "< 1 (1,000 bots)", "< 50 (1,000 bots)"});
  printTable("Scaling: bots of one channel each on one ngIRCd, headless (RSS and threads " +
                 fixed(seconds(kSettle), 0) + " s after the last JOIN; CPU and switches over " +
                 std::to_string(idle.count()) + " s idle)",
             {"bots", "all joined s", "RSS MB", "threads", "idle CPU % of a core",
              "idle context switches/s"},
             rows);

  if (oneChannelBots > 0) {
    rows.clear();
    auto row = [&](const std::string& kind, const Figures& f) {
      rows.push_back(
          {kind, fixed(f.joinedSeconds, 3), fixed(f.rssMB, 1), std::to_string(f.threads)});
    };
    if (auto it = eachOwn.find(oneChannelBots); it != eachOwn.end())
      row("one channel each", it->second);
    try {
      row("all in one channel", measure(oneChannelBots, true, std::chrono::seconds(0)));
    } catch (const std::exception& e) {
      rows.push_back({"all in one channel", std::string("failed: ") + e.what()});
    }
    rows.push_back({"goal", "as with one channel each", "as with one channel each", ""});
    printTable(std::to_string(oneChannelBots) + " bots all in one channel, on one ngIRCd",
               {"channels", "all joined s", "RSS MB", "threads"}, rows);
  }
  return 0;
}
