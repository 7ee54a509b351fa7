/*
 * Formats each listener callback as one line of text and stores it next to the time it was added.
 * The overrides only build the text; they all end in add, which stores it under the mutex and
 * wakes a waiting test. waitFor walks forward through the history with a cursor, so an event that
 * came before the wait began is still found. lines, count and times read the whole history and
 * leave the cursor alone.
 */
#pragma once
// An IrcListener for tests that writes every event as one short text line and lets the
// test wait for a line. Events arrive on the client's event thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "irc/IrcListener.h"

namespace quorvel::irc::test {

class EventRecorder : public IrcListener {
 public:
  void onConnected(const ConnectedEvent&) override { add("connected"); }
  void onRegistered(const RegisteredEvent& e) override { add("registered " + e.nickname); }
  void onConnectionClosed(const ConnectionClosedEvent& e) override { add("closed " + e.reason); }
  void onConnectionFailed(const ConnectionFailedEvent& e) override { add("failed " + e.reason); }
  void onConnectionEnded(const ConnectionEndedEvent&) override { add("ended"); }
  void onChannelMessage(const ChannelMessageEvent& e) override {
    add("message " + e.channel->name + " <" + e.sender.nick + "> " + e.text);
  }
  void onPrivateMessage(const PrivateMessageEvent& e) override {
    add("private <" + e.sender.nick + "> " + e.text);
  }
  void onChannelJoin(const ChannelJoinEvent& e) override {
    add("join " + e.channel->name + " " + e.user.nick);
  }
  void onChannelInvite(const ChannelInviteEvent& e) override {
    add("invite " + e.channel + " by " + e.sender.nick);
  }
  void onChannelNamesUpdated(const ChannelNamesUpdatedEvent& e) override {
    add("names " + e.channel->name);
  }
  void onNumeric(const NumericEvent& e) override { add("numeric " + std::to_string(e.number)); }
  void onChannelKick(const ChannelKickEvent& e) override {
    add("kick " + e.channel->name + " " + e.target + " by " + e.kicker.nick + ": " + e.reason);
  }
  void onChannelTopic(const ChannelTopicEvent& e) override {
    // The prefix "topic " also matches "topic changed " lines; only the longer prefix tells the
    // two apart.
    add(std::string(e.changed ? "topic changed " : "topic ") + e.channel->name + " " +
        e.topic.value_or("(none)"));
  }
  void onCtcp(const CtcpEvent& e) override {
    add("ctcp " + e.target + " <" + e.sender.nick + "> " + e.command + " " + e.argument);
  }

  /// Waits for a line starting with `prefix` that was not returned by an earlier wait.
  bool waitFor(const std::string& prefix,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // A match gives up the lines skipped on the way too: with "a", "b", "c" recorded, waiting for
    // "b" sets the cursor to 2, and a later wait for "a" needs a new one. A timeout leaves the
    // cursor unmoved.
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = cursor_; i < lines_.size(); ++i) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (lines_[i].rfind(prefix, 0) == 0) {
          cursor_ = i + 1;
          return true;
        }
      }
      return false;
    });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::chrono::steady_clock::time_point> times(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].rfind(prefix, 0) == 0) out.push_back(times_[i]);
    return out;
  }

 private:
  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      // Both vectors grow under one lock, so times_[i] always belongs to lines_[i].
      lines_.push_back(std::move(line));
      times_.push_back(std::chrono::steady_clock::now());
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::size_t cursor_ = 0;
};

}  // namespace quorvel::irc::test
