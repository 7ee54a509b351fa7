/*
 * Holds urgent and paced lines in two queues, each first in, first out; take empties the urgent
 * one without asking the bucket, then moves paced lines while the bucket agrees.
 */
#include "irc/OutboundQueue.h"

namespace quorvel::irc {

void OutboundQueue::push(std::vector<std::string> urgent, std::vector<std::string> paced) {
  for (auto& l : urgent) urgent_.push_back(std::move(l));
  for (auto& l : paced) paced_.push_back(std::move(l));
}

std::vector<std::string> OutboundQueue::take(Clock::time_point now) {
  std::vector<std::string> out;
  while (!urgent_.empty()) {
    out.push_back(std::move(urgent_.front()));
    urgent_.pop_front();
  }
  // The emptiness test comes first, so the bucket is asked only when a line is ready to go.
  while (!paced_.empty() && bucket_.take(now)) {
    out.push_back(std::move(paced_.front()));
    paced_.pop_front();
  }
  return out;
}

std::chrono::milliseconds OutboundQueue::wait(Clock::time_point now) {
  if (paced_.empty()) return std::chrono::milliseconds(0);
  return bucket_.wait(now);
}

void OutboundQueue::restart(Clock::time_point now) {
  clear();
  bucket_.refill(now);
}

void OutboundQueue::clear() {
  urgent_.clear();
  paced_.clear();
}

}  // namespace quorvel::irc
