#pragma once
// A bot's message counters and its run flag, read by other threads while they change.
// Owned by the bot; any thread.

#include <atomic>
#include <cstdint>

namespace quorvel {

struct BotCounters {
  std::atomic<std::uint64_t> messagesSeen{0};
  std::atomic<std::uint64_t> messagesHandled{0};
  /// Set from construction and by start, cleared by shutdown.
  std::atomic<bool> keepRunning{true};
};

}  // namespace quorvel
