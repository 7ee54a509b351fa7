// Idle memory and start-up: the real program with 1, 10 and 50 bots on one real ngIRCd.
// Prints the time from start to the last bot's JOIN and the resident memory once idle.

#include "BenchSupport.h"
#include "TempDir.h"
#include "irc/IrcTestServer.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::irc::test::IrcTestServer;
using quorvel::json::Object;

int main() {
  std::vector<std::vector<std::string>> rows;
  for (int bots : {1, 10, 50}) {
    TempDir dir;
    IrcTestServer server(IrcTestServer::Kind::Ngircd);
    // The bots and the watcher all share the loopback address, so the per-address limit is lifted.
    // This restarts the server, so it must come before any client connects.
    configureServer(server, "[Limits]\nMaxConnectionsIP = 0\nMaxJoins = 0\n");
    IrcConnection watcher(server.port(), "watcher");
    // Joined before the program starts, so that no bot's JOIN is missed.
    watcher.join("#room");
    std::vector<std::pair<std::string, Object>> settings;
    for (int i = 0; i < bots; ++i)
      settings.push_back({"bot" + std::to_string(i),
                          Object{{"nickname", "bench" + std::to_string(i)},
                                 {"server", "127.0.0.1"},
                                 {"port", server.port()},
                                 {"channels", Object{{"#room", Object{{"join", true}}}}}}});
    fs::path conf = dir.path() / "conf";
    writeConfig(conf, dir.path() / "logs", settings);
    auto start = Clock::now();
    // Declared last, so each round kills the program before its server and folder go away.
    Program program(conf, dir.path());
    int joined = 0;
    bool all = watcher.until(
        [&](std::string_view l) {
          // The prefix test counts only nicknames such as bench0, whatever order the bots arrive
          // in.
          if (IrcConnection::hasCommand(l, "JOIN") &&
              IrcConnection::sourceNick(l).substr(0, 5) == "bench")
            ++joined;
          return joined == bots;
        },
        std::chrono::seconds(60));
    // Taken before the check and the idle wait, so neither adds to the start-up time.
    double joinSeconds = seconds(Clock::now() - start);
    if (!all) throw std::runtime_error("only " + std::to_string(joined) + " bots joined");
    // The callback never accepts a line, so this lets the bots settle for two seconds while still
    // answering PING.
    watcher.until([](std::string_view) { return false; }, std::chrono::seconds(2));
    rows.push_back({std::to_string(bots), fixed(joinSeconds, 3), fixed(program.residentMiB(), 1)});
  }
  printTable("Idle memory and start to JOIN", {"bots", "start to last JOIN s", "idle RSS MiB"},
             rows);
  return 0;
}
