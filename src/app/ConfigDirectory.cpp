/*
 * Keeps the settings as a master file plus one JSON file per bot in a single folder, and joins
 * them into one object in memory. load reads the master or the legacy file, migrates the old
 * layout, merges the bot files and saves the result at once, so the disk is in the new layout when
 * it returns. The public load and save methods take the mutex and the Locked ones expect it held,
 * since it is not recursive. knownIds_ records which bot files this object may overwrite or
 * delete, and lastText_ lets unchanged files go unwritten.
 */
#include "app/ConfigDirectory.h"

#include <algorithm>
#include <vector>

#include "app/LegacyConfig.h"
#include "core/BotIdentifier.h"
#include "core/JsonFiles.h"
#include "json/Writer.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

const std::string kCollision = "Bot identifiers collide on case-insensitive filesystems: ";

bool regularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void removeFile(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) throw IoError("Cannot delete " + p.string() + ": " + ec.message());
}

std::vector<std::string> jsonFileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A failed increment also ends the loop, so the error is checked once after it; sorting then
  // makes the load order independent of the file system.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (Text::endsWith(name, ".json")) names.push_back(std::move(name));
  }
  if (ec) throw IoError("Cannot list " + folder.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

const json::Object& botsOf(const json::Object& settings) { return settings.at("bots").asObject(); }

}  // namespace

fs::path ConfigDirectory::directoryFor(const fs::path& path) {
  if (Text::endsWith(path.string(), ".json") || regularFile(path)) {
    fs::path absolute = fs::absolute(path);
    std::string name = absolute.filename().string();
    // /home/u/bot.json gives /home/u/bot.d, and an existing plain file /home/u/conf gives
    // /home/u/conf.d.
    if (Text::endsWith(name, ".json")) name.resize(name.size() - 5);
    return absolute.parent_path() / (name + ".d");
  }
  return fs::absolute(path);
}

ConfigDirectory::ConfigDirectory(const fs::path& path) : root_(directoryFor(path)) {}

void ConfigDirectory::validateBotId(std::string_view id) { BotIdentifier::validate(id); }

json::Object ConfigDirectory::load(const std::optional<fs::path>& legacyFile) {
  std::lock_guard lock(mutex_);
  const fs::path master = masterFile();
  json::Object settings;
  bool usedLegacy = false;
  if (pathExists(master)) {
    settings = JsonFiles::read(master);
    lastText_[master] = JsonFiles::readBytes(master);
    LegacyConfig::migrate(settings);
  } else if (legacyFile && pathExists(*legacyFile)) {
    settings = JsonFiles::read(*legacyFile);
    LegacyConfig::migrate(settings);
    // Pins the log folder beside the legacy file; without this the default would move into the new
    // configuration folder.
    if (!settings.contains("logPath"))
      settings.set("logPath", (fs::absolute(*legacyFile).parent_path() / "quorvel-logs").string());
    usedLegacy = true;
  }

  json::Object bots;
  if (const json::Value* inline_ = settings.find("bots")) bots = inline_->asObject();
  // Two ids such as Bot and bot would share one file where names ignore case, so the lower-case
  // forms must be unique.
  std::set<std::string> lower;
  for (const auto& m : bots) {
    validateBotId(m.key);
    if (!lower.insert(Text::asciiLower(m.key)).second) throw IoError(kCollision + m.key);
  }

  std::error_code ec;
  if (fs::is_directory(root_, ec)) {
    // Left by writes cut short by a crash; they may hold the key.
    JsonFiles::removeStaleTemporaryFiles(root_);
    for (const auto& name : jsonFileNames(root_)) {
      if (name == "quorvel.json" || name == "pricing.json") continue;
      std::string id = name.substr(0, name.size() - 5);
      validateBotId(id);
      const fs::path file = root_ / name;
      json::Object fromFile = JsonFiles::read(file);
      lastText_[file] = JsonFiles::readBytes(file);
      if (const json::Value* existing = bots.find(id)) {
        // An equal copy in both places is accepted: a save cut short after the bot files but
        // before the master can leave exactly that.
        if (!(existing->isObject() && existing->asObject() == fromFile))
          throw IoError("Conflicting inline and file configuration for bot " + id);
      } else {
        if (!lower.insert(Text::asciiLower(id)).second) throw IoError(kCollision + id);
        bots.set(id, std::move(fromFile));
      }
      knownIds_.insert(id);
    }
  }
  settings.set("bots", std::move(bots));

  // The backup must precede the save below, which rewrites the master without its bots. The file
  // is read again because settings has already been migrated in memory.
  if (pathExists(master)) {
    json::Object onDisk = JsonFiles::read(master);
    fs::path backup = root_ / "quorvel.json.bak";
    if ((onDisk.contains("bots") || onDisk.contains("nickname")) && !pathExists(backup))
      JsonFiles::writeText(backup, JsonFiles::readBytes(master));
  }

  saveLocked(settings);
  // Deleted last, so a failed save leaves the legacy file in place.
  if (usedLegacy && pathExists(*legacyFile)) removeFile(*legacyFile);
  return settings;
}

void ConfigDirectory::save(const json::Object& settings) {
  std::lock_guard lock(mutex_);
  saveLocked(settings);
}

void ConfigDirectory::saveMaster(const json::Object& settings) {
  std::lock_guard lock(mutex_);
  saveMasterLocked(settings);
}

void ConfigDirectory::saveLocked(const json::Object& settings) {
  const json::Object& bots = botsOf(settings);
  std::set<std::string> lower;
  // Checks every bot before the first write below, so a refusal here changes no file. An existing
  // file that this object has neither read nor written passes only when its content equals the
  // bot's.
  for (const auto& m : bots) {
    validateBotId(m.key);
    if (!lower.insert(Text::asciiLower(m.key)).second) throw IoError(kCollision + m.key);
    const json::Object& bot = m.value.asObject();
    fs::path file = root_ / (m.key + ".json");
    if (knownIds_.count(m.key) || !pathExists(file)) continue;
    bool same = false;
    try {
      same = JsonFiles::read(file) == bot;
    } catch (const std::exception&) {
      same = false;  // an unreadable file is never overwritten blindly
    }
    if (!same)
      throw IoError("Refusing to overwrite existing bot configuration: " +
                    fs::absolute(file).string());
  }
  for (const auto& m : bots) {
    writeIfChanged(root_ / (m.key + ".json"), m.value.asObject());
    knownIds_.insert(m.key);
  }
  // Iterates over a copy because the loop erases from knownIds_.
  for (const auto& id : std::set<std::string>(knownIds_)) {
    if (bots.contains(id)) continue;
    fs::path file = root_ / (id + ".json");
    if (pathExists(file)) removeFile(file);
    lastText_.erase(file);
    knownIds_.erase(id);
  }
  saveMasterLocked(settings);
}

void ConfigDirectory::saveMasterLocked(const json::Object& settings) {
  json::Object copy = settings;
  copy.erase("bots");
  copy.erase("headless");
  writeIfChanged(masterFile(), copy);
}

// Saving at shutdown rewrites every file; most are as they were, and each write costs an
// fsync. The text compared is the one that would be written, byte for byte.
void ConfigDirectory::writeIfChanged(const fs::path& file, const json::Object& object) {
  std::string text = json::Writer::pretty(object);
  auto it = lastText_.find(file);
  // A file deleted from outside is written again even when the text matches.
  if (it != lastText_.end() && it->second == text && regularFile(file)) return;
  JsonFiles::writeText(file, text);
  // Recorded only after the write succeeded, so after a failure the next save still sees a
  // difference.
  lastText_[file] = std::move(text);
}

}  // namespace quorvel
