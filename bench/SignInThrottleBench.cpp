// Sign-in throttle: wrong passwords from ever more addresses, each once (the records fill to
// their limit and the oldest make room) and five times (past the budget of all, most wait or
// are refused). Prints the time per attempt, which must not grow with the number of addresses
// remembered, the records kept and the memory they hold.

#include <malloc.h>

#include "BenchSupport.h"
#include "web/PeerKey.h"
#include "web/SignInThrottle.h"
#include "web/WebTuning.h"

using namespace bench;
using quorvel::PeerKey;
using quorvel::SignInThrottle;

namespace {

std::vector<std::string> keys(std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(PeerKey::of("2001:db8:" + std::to_string(i / 65536) + ":" +
                              std::to_string(i % 65536) + "::1"));
  return out;
}

// Bytes this process has allocated and not freed.
std::size_t inUse() { return mallinfo2().uordblks; }

std::vector<std::string> row(std::size_t addresses, int guesses) {
  SignInThrottle throttle{quorvel::WebTuning{}};
  const std::vector<std::string> peers = keys(addresses);
  const std::size_t before = inUse();
  const Clock::time_point t0 = Clock::now();
  std::size_t now = 0, waits = 0, refused = 0;
  const auto start = Clock::now();
  for (int round = 0; round < guesses; ++round)
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // 10,000 attempts a second, as a flood from many addresses would bring them.
      const auto at = t0 + std::chrono::microseconds(100) * (round * peers.size() + i);
      switch (throttle.request(peers[i], false, at).verdict()) {
        case SignInThrottle::Ticket::Verdict::Now:
          ++now;
          break;
        case SignInThrottle::Ticket::Verdict::Wait:
          ++waits;
          break;
        case SignInThrottle::Ticket::Verdict::Refused:
          ++refused;
          break;
      }
    }
  const double mib = static_cast<double>(inUse() - before) / (1024.0 * 1024.0);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(addresses * static_cast<std::size_t>(guesses));
  char perAttempt[32];
  std::snprintf(perAttempt, sizeof perAttempt, "%.0f", ns);
  char memory[32];
  std::snprintf(memory, sizeof memory, "%.1f", mib);
  return {std::to_string(addresses),
          std::to_string(guesses),
          perAttempt,
          std::to_string(now),
          std::to_string(waits),
          std::to_string(refused),
          std::to_string(throttle.records()),
          memory};
}

}  // namespace

int main() {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t addresses : {1000u, 10000u, 72000u, 150000u, 300000u})
    for (int guesses : {1, 5}) rows.push_back(row(addresses, guesses));
  printTable("Sign-in throttle: wrong passwords from many addresses (waiting tickets dropped)",
             {"addresses", "guesses each", "ns per attempt", "now", "waited", "refused",
              "records kept", "MiB held"},
             rows);
  return 0;
}
