/*
 * Checks the log file names of one bot before anything is written, and hands out its in-memory
 * conversation state. Exception entries and conversation lines both end in logAppend, which
 * decides once per name whether the file may be written and remembers the verdict. A conversation
 * name is first turned into a file name, and a refused one is reported through the exception log
 * instead. Channel lines go into the history and come out as snapshots under one lock, while chat
 * logs are created on first request and shared afterwards.
 */
#include "bot/BotFiles.h"

#include <vector>

#include "core/ChannelName.h"
#include "core/JsonFiles.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

std::string asciiLower(std::string_view s) { return Text::asciiLower(s); }

// Splits a relative path at "/" (the only separator this program writes).
std::vector<std::string_view> segments(std::string_view path) {
  // The result has at least one element, as an empty path gives one empty segment, so callers may
  // use front(). "a//b" gives "a", "", "b". The views point into the caller's path and must not
  // outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Log file names whose check is remembered; beyond this many the memory starts afresh.
constexpr std::size_t kMaxLogNames = 4096;

// A file of the bot's folder that no log line may reach: anything with "." or ".."
// segments, or inside the notes folder.
bool isUnsafeLogPath(std::string_view file) {
  auto parts = segments(file);
  for (auto part : parts)
    if (part == "." || part == "..") return true;
  // Only a path with something after the folder is refused here: "Notes/a.log" splits into two
  // parts and is caught, while a plain file called "notes" passes.
  return parts.size() > 1 && asciiLower(parts.front()) == "notes";
}

}  // namespace

BotFiles::BotFiles(std::string id, std::shared_ptr<json::SharedObject> settings,
                   fs::path logsFolder)
    : id_(std::move(id)),
      settings_(std::move(settings)),
      logsFolder_(std::move(logsFolder)),
      notes_(logsFolder_ / id_),
      channelHistory_(*this) {
  // getNotesFolder also creates the folder. Without the check, an empty logs folder would leave a
  // relative path and create folders under the working directory.
  if (!logsFolder_.empty()) JsonFiles::removeStaleTemporaryFiles(getNotesFolder());
}

void BotFiles::logAppend(std::string_view file, std::string_view text) noexcept {
  try {
    if (logsFolder_.empty()) return;
    // Held through the append as well as the lookup, so two threads cannot write lines of this bot
    // at once.
    std::lock_guard guard(logMutex_);
    auto known = logNames_.find(file);
    if (known == logNames_.end()) {
      // Forgetting verdicts costs only a repeated check, and it bounds the memory when names keep
      // changing.
      if (logNames_.size() >= kMaxLogNames) logNames_.clear();
      bool allowed = !isUnsafeLogPath(file) && ProcessLog::isInside(getLogFolder(), file);
      known = logNames_.emplace(std::string(file), allowed).first;
    }
    if (!known->second) return;
    // Bot "b1" writing "#lobby.log" passes the name "b1/#lobby.log".
    std::string name;
    name.reserve(id_.size() + 1 + file.size());
    name.append(id_).append(1, '/').append(file);
    ProcessLog::append(name, text);
  } catch (...) {
  }
}

void BotFiles::log(std::optional<std::string_view> message,
                   const std::exception_ptr& failure) noexcept {
  try {
    // The two texts are joined without a separator, so a message must bring its own, such as a
    // trailing ": ".
    std::string header = std::string(message.value_or("")) + ErrorText::message(failure);
    logAppend("exceptions.log", header + "\n" + ErrorText::describe(failure));
  } catch (...) {
  }
}

std::optional<std::string> BotFiles::conversationLogFile(std::string_view target) {
  if (target.empty() || isUnsafeLogPath(target)) return std::nullopt;
  std::string file = std::string(target) + ".log";
  // Compared in lower case, so target "Exceptions" is refused too, before it could mix chat lines
  // into the bot's own log.
  std::string lower = asciiLower(file);
  if (lower == "exceptions.log" || lower == "tools.log") return std::nullopt;
  if (asciiLower(target) == "notes") return std::nullopt;
  return file;
}

void BotFiles::appendConversationLog(std::string_view target, std::string_view text) noexcept {
  try {
    if (auto file = conversationLogFile(target)) {
      logAppend(*file, text);
    } else {
      // log writes to "exceptions.log" through logAppend, not through this method, so a refusal
      // cannot recurse.
      log(std::nullopt, std::make_exception_ptr(InvalidArgument("Refused conversation log name: " +
                                                                std::string(target))));
    }
  } catch (...) {
  }
}

std::shared_ptr<ChatLog> BotFiles::chatLog(const std::string& target) {
  std::lock_guard guard(chatLogsMutex_);
  // A missing target first gets a null entry, filled at once under the lock, so concurrent callers
  // receive the same log. Targets differing only in case get separate logs.
  auto& log = chatLogs_[target];
  if (!log) log = std::make_shared<ChatLog>(*this);
  return log;
}

void BotFiles::recordChannelMessage(std::string_view target, std::string_view sender,
                                    std::string_view body) {
  if (!ChannelName::isValid(target)) return;
  std::lock_guard guard(historyMutex_);
  channelHistory_.record(target, sender, body);
}

json::Object BotFiles::historySnapshot(std::string_view channel) {
  std::lock_guard guard(historyMutex_);
  return channelHistory_.snapshot(channel);
}

}  // namespace quorvel
