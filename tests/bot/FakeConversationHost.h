/*
 * Gives the code under test a host that works on real files but needs no running bot. The
 * constructor only works out paths; folders appear when notes or log lines first need them. Log
 * lines and failures are also kept in memory, under one mutex, for tests to read back.
 */
#pragma once
// A bot stand-in for the conversation memory tests: settings in memory, a log folder in a
// temporary folder, the note name rule, and log appends written like the bot writes them.

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "bot/ConversationHost.h"
#include "util/Clock.h"
#include "util/Errors.h"
#include "util/Text.h"

class FakeConversationHost : public quorvel::ConversationHost {
 public:
  explicit FakeConversationHost(quorvel::json::Object settings = {})
      : settings_(std::make_shared<quorvel::json::SharedObject>(std::move(settings))),
        folder_(temp_.path() / "bot") {}

  const std::shared_ptr<quorvel::json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  std::filesystem::path getLogFolder() const override { return folder_; }
  std::filesystem::path getNotesFolder() override {
    // The error is dropped and the path returned regardless, so a caller meets the problem only on
    // using the folder.
    std::error_code ec;
    std::filesystem::create_directories(folder_ / "notes", ec);
    return folder_ / "notes";
  }
  std::filesystem::path getNoteFile(std::string_view name, bool forWriting) override {
    namespace fs = std::filesystem;
    std::string n = quorvel::Text::trim(name);
    if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n == "." || n == ".." || quorvel::Text::utf16Length(n) > 128)
      throw quorvel::InvalidArgument("'" + n + "' is not a valid note name");
    // Both sides are resolved before comparing, since the temporary path may itself contain links.
    // A link leading out of the folder gets another parent and is refused. The weak form allows a
    // file that does not exist yet, as writing needs.
    fs::path notes = fs::canonical(getNotesFolder());
    fs::path file = fs::weakly_canonical(notes / n);
    if (file.parent_path() != notes)
      throw quorvel::InvalidArgument("'" + n + "' is not a valid note name");
    // Reading requires an existing regular file; writing only rules out a directory.
    if (fs::is_directory(file) || (!forWriting && !fs::is_regular_file(file)))
      throw quorvel::InvalidArgument("note '" + n + "' does not exist");
    return file;
  }
  void logAppend(std::string_view file, std::string_view text) noexcept override {
    // Held for the file and the record together, so both have the same order.
    std::lock_guard lock(mutex_);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / std::string(file), std::ios::app)
        << "[" << quorvel::Clock::logTimestamp() << "] " << text << "\n";
    // Recorded without the time prefix, so tests can compare exact texts.
    appends_.emplace_back(std::string(file), std::string(text));
  }
  void log(std::optional<std::string_view> message,
           const std::exception_ptr& failure) noexcept override {
    std::lock_guard lock(mutex_);
    // Message and error text are joined without a separator; a missing message counts as empty.
    failures_.push_back(std::string(message.value_or("")) + quorvel::ErrorText::message(failure));
  }

  const std::filesystem::path& folder() const { return folder_; }
  // Returns a copy, so later failures do not change it.
  std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  std::vector<std::pair<std::string, std::string>> appends() const {
    std::lock_guard lock(mutex_);
    return appends_;
  }

 private:
  // Must stay before folder_, whose initial value uses its path.
  TempDir temp_;
  std::shared_ptr<quorvel::json::SharedObject> settings_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;  // guards failures_, appends_
  std::vector<std::string> failures_;
  std::vector<std::pair<std::string, std::string>> appends_;
};
