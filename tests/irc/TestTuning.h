#pragma once
// IRC client timings for tests: every delay short, so that tests wait for events and not for
// the production timings. A test that checks one timing sets that one itself.

#include <chrono>

#include "irc/IrcClient.h"

namespace quorvel::irc::test {

inline ClientTuning fastTuning() {
  using namespace std::chrono_literals;
  ClientTuning t;
  t.reconnectDelay = 300ms;
  t.floodBurst = 5;
  t.floodInterval = 10ms;
  t.quitTimeout = 300ms;
  return t;
}

}  // namespace quorvel::irc::test
