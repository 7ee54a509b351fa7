/*
 * Backs the tools under test with real files in a temporary directory, while notifications and
 * messages are recorded in public members that a test inspects directly. The constructor creates
 * the log folder, so a log append can open its file without further setup; the notes folder
 * appears on the first call that needs it. The recording methods take the mutex, but a test reads
 * the lists without it, so it should look at them when no other thread is still recording.
 */
#pragma once
// A ToolHost for tests: a log folder in a temporary directory, log appends written there
// and remembered, recorded history and chat-log lines kept in lists, an optional IRC client.

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "irc/IrcClient.h"
#include "model/ToolHost.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel::test {

class FakeToolHost : public ToolHost {
 public:
  FakeToolHost() { std::filesystem::create_directories(logFolder()); }

  std::string nickname() const override { return nick; }
  json::Object settings() const override { return settingsObject; }
  std::shared_ptr<irc::IrcClient> ircClient() const override { return client; }
  std::filesystem::path logFolder() const override { return dir.path() / "bot"; }
  std::filesystem::path notesFolder() override {
    std::filesystem::create_directories(logFolder() / "notes");
    return logFolder() / "notes";
  }
  // The name is trimmed first, so " short.txt " finds "short.txt". Refusing a slash, "." and ".."
  // keeps the result a direct child of the notes folder. For writing, the returned path may not
  // exist yet.
  std::filesystem::path noteFile(std::string_view name, bool forWriting) override {
    std::string n = Text::trim(name);
    if (n.empty() || n.find('/') != std::string::npos || n == "." || n == "..")
      throw InvalidArgument("'" + n + "' is not a valid note name");
    auto file = notesFolder() / n;
    // A directory with that name also counts as a missing note.
    if (!forWriting && !std::filesystem::is_regular_file(file))
      throw InvalidArgument("note '" + n + "' does not exist");
    return file;
  }
  void notesChanged() noexcept override { ++notesChanges; }
  void logAppend(std::string_view file, std::string_view text) override {
    std::lock_guard lock(mutex);
    appended.push_back(std::string(file) + " | " + std::string(text));
    // The temporary stream closes at the end of the statement, so the line can be read back as
    // soon as the call returns. The fixed time stamp keeps file contents repeatable.
    std::ofstream(logFolder() / std::string(file), std::ios::app)
        << "[00:00:00 2026-01-01] " << text << "\n";
  }
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body) override {
    std::lock_guard lock(mutex);
    history.push_back(std::string(target) + " <" + std::string(sender) + "> " + std::string(body));
  }
  void addToChatLog(const std::string& conversation, ChatMessagePtr message) override {
    std::lock_guard lock(mutex);
    chatLog.push_back(conversation + " <" + message->sender() + "> " +
                      message->target().value_or("") + ": " + message->body());
  }

  TempDir dir;
  std::string nick = "quorvel";
  json::Object settingsObject;
  std::shared_ptr<irc::IrcClient> client;
  std::mutex mutex;
  std::vector<std::string> appended, history, chatLog;
  int notesChanges = 0;  // calls of notesChanged
};

}  // namespace quorvel::test
