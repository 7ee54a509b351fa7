/*
 * Runs the configuration directory against real files in temporary folders: a master file,
 * quorvel.json, beside one JSON file per bot. load gathers them into one object with the bots
 * under "bots", after converting a single legacy file or moving inline bots out of the master
 * file; save and saveMaster write settings back. The tests compare the returned object with the
 * files' content, the folder listing and the permission bits, so a refused operation can also be
 * shown to have left no new files behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TempDir.h"
#include "TestFiles.h"
#include "app/ConfigDirectory.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "util/Errors.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

json::Object obj(const char* text) { return json::Parser::parseObject(text); }

void writeFile(const fs::path& p, const std::string& text) {
  // Lets a test write into a configuration folder that does not exist yet.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) { return JsonFiles::readBytes(p); }

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits. A missing file leaves the zeroed struct as it is and gives 0, which
  // no expected mode equals.
  return st.st_mode & 0777;
}

}  // namespace

TEST(ConfigDirectory, IdentifierRule) {
  for (const char* id : {"bot[1]", "a^b", "x.y", "com0", "A-b_c{d}`", "lpt", "con-x", "exceptions"})
    EXPECT_NO_THROW(ConfigDirectory::validateBotId(id)) << id;
  // Reserved names count in any letter case, and device names also with an extension: "nul.txt"
  // and "lpt9.x" are refused, while "com0", "lpt" and "con-x" above merely resemble them.
  // "exceptions" is a valid identifier, but "Exceptions.LOG" is not.
  for (const char* id :
       {"", ".x", "x.", "Pricing", "QUORVEL", "usage", "AUX", "nul.txt", "COM1", "lpt9.x", "a b",
        "a/b", "..", "\xc3\xa9", "Exceptions.LOG", "openai.log", "usage.json"}) {
    EXPECT_EQ(failure([&] { ConfigDirectory::validateBotId(id); }),
              std::string("Invalid or reserved bot identifier: ") + id)
        << id;
  }
}

TEST(ConfigDirectory, ChoosesTheDirectory) {
  TempDir dir;
  // A path ending in .json stands for a legacy file, and its directory takes the same name with
  // .d, whether or not the file exists. Other paths are the directory itself, unless a plain file
  // is in the way, as below; then .d is appended.
  EXPECT_EQ(ConfigDirectory(dir.path() / "bots.json").root(), dir.path() / "bots.d");
  EXPECT_EQ(ConfigDirectory(dir.path() / "conf").root(), dir.path() / "conf");
  writeFile(dir.path() / "plain", "x");
  EXPECT_EQ(ConfigDirectory(dir.path() / "plain").root(), dir.path() / "plain.d");
}

TEST(ConfigDirectory, FirstStartWritesAnEmptyMasterFile) {
  TempDir dir;
  ConfigDirectory config(dir.path() / "conf");
  // A legacy path that does not exist is no error. The result has an empty "bots" object although
  // the master file written is just "{}".
  json::Object settings = config.load(dir.path() / "missing.json");
  EXPECT_EQ(settings, obj(R"({"bots":{}})"));
  EXPECT_EQ(listing(config.root()), std::vector<std::string>{"quorvel.json"});
  EXPECT_EQ(readFile(config.root() / "quorvel.json"), "{}\n");
  // Readable by the owner alone, as the master file can hold openAiKey.
  EXPECT_EQ(mode(config.root() / "quorvel.json"), 0600u);
}

TEST(ConfigDirectory, ConvertsALegacyFile) {
  TempDir dir;
  const fs::path legacy = dir.path() / "bots.json";
  writeFile(legacy, R"({"openAiKey":"sk","debug":true,"nickname":"Qbot","server":"irc.example",
                        "channels":["#one","#two"],"channelKeys":{"#two":"secret"}})");
  ConfigDirectory config(legacy);
  json::Object settings = config.load(legacy);
  const fs::path root = dir.path() / "bots.d";
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(listing(root), (std::vector<std::string>{"Qbot.json", "quorvel.json"}));
  // Keys of the application stay in the master file. The legacy file names no logPath, so one is
  // added that points to a folder beside that file.
  EXPECT_EQ(JsonFiles::read(root / "quorvel.json"),
            json::Object({{"openAiKey", "sk"},
                          {"debug", true},
                          {"logPath", (dir.path() / "quorvel-logs").string()}}));
  // The bot's file is named after its nickname. The channels array and channelKeys merge into one
  // object: "#two" has a key and gets both join and key, "#one" gets join only.
  EXPECT_EQ(JsonFiles::read(root / "Qbot.json"), obj(R"({"nickname":"Qbot","server":"irc.example",
                    "channels":{"#one":{"join":true},"#two":{"join":true,"key":"secret"}}})"));
  EXPECT_EQ(mode(root / "Qbot.json"), 0600u);
  EXPECT_EQ(settings.at("bots").asObject().keys(), std::vector<std::string>{"Qbot"});

  // A second start takes the directory as it is and leaves it unchanged.
  std::string before = readFile(root / "Qbot.json") + readFile(root / "quorvel.json");
  // The legacy file is gone by now, yet its path must still lead to the same bots.d directory.
  ConfigDirectory again(legacy);
  json::Object reloaded = again.load(legacy);
  EXPECT_EQ(reloaded, settings);
  EXPECT_EQ(readFile(root / "Qbot.json") + readFile(root / "quorvel.json"), before);
  EXPECT_EQ(listing(root), (std::vector<std::string>{"Qbot.json", "quorvel.json"}));
}

TEST(ConfigDirectory, LegacyEdgeCases) {
  TempDir dir;
  // channels that are not an array stay as they are, with channelKeys beside them.
  writeFile(dir.path() / "a.json",
            R"({"nickname":"a","channels":"#x","channelKeys":{"#x":"k"},"logPath":"/l"})");
  ConfigDirectory a(dir.path() / "a.json");
  a.load(dir.path() / "a.json");
  EXPECT_EQ(JsonFiles::read(dir.path() / "a.d" / "a.json"),
            obj(R"({"nickname":"a","channels":"#x","channelKeys":{"#x":"k"}})"));
  // A logPath given in the legacy file is kept rather than replaced by the default one.
  EXPECT_EQ(JsonFiles::read(dir.path() / "a.d" / "quorvel.json"), obj(R"({"logPath":"/l"})"));

  // A nickname that is not an acceptable identifier writes nothing and keeps the file.
  for (const char* nickname : {"", "a b"}) {
    fs::path legacy = dir.path() / "bad.json";
    writeFile(legacy, std::string(R"({"nickname":")") + nickname + R"("})");
    ConfigDirectory bad(legacy);
    EXPECT_EQ(failure([&] { bad.load(legacy); }),
              std::string("Invalid or reserved bot identifier: ") + nickname);
    EXPECT_TRUE(fs::exists(legacy));
    // The identifier has to be checked before the directory is created, so that a failed
    // conversion leaves no half-filled directory behind.
    EXPECT_FALSE(fs::exists(dir.path() / "bad.d"));
  }

  // A legacy file that already holds "bots" is taken as it is.
  writeFile(dir.path() / "m.json", R"({"bots":{"b":{"server":"s"}}})");
  ConfigDirectory m(dir.path() / "m.json");
  m.load(dir.path() / "m.json");
  EXPECT_FALSE(fs::exists(dir.path() / "m.json"));
  EXPECT_EQ(JsonFiles::read(dir.path() / "m.d" / "b.json"), obj(R"({"server":"s"})"));
  EXPECT_TRUE(JsonFiles::read(dir.path() / "m.d" / "quorvel.json").contains("logPath"));

  // With a master file present the legacy file is neither read nor deleted.
  writeFile(dir.path() / "m.json", R"({"nickname":"other"})");
  ConfigDirectory m2(dir.path() / "m.json");
  EXPECT_EQ(m2.load(dir.path() / "m.json").at("bots").asObject().keys(),
            std::vector<std::string>{"b"});
  EXPECT_TRUE(fs::exists(dir.path() / "m.json"));

  // A parse error names the file and the position, never the content.
  writeFile(dir.path() / "p.json", R"({"openAiKey": "sk-SECRET" "x"})");
  ConfigDirectory p(dir.path() / "p.json");
  try {
    p.load(dir.path() / "p.json");
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid JSON in " + (dir.path() / "p.json").string());
    // The described text may say more than what() does, so it is searched for the secret as well.
    EXPECT_EQ(ErrorText::describe(std::current_exception()).find("SECRET"), std::string::npos);
  }
}

TEST(ConfigDirectory, InlineBotsAreMovedOutWithOneBackup) {
  TempDir dir;
  const fs::path root = dir.path() / "conf";
  const std::string old = R"({"openAiKey":"k","headless":true,"bots":{"alpha":{"server":"s"}}})";
  writeFile(root / "quorvel.json", old);
  ConfigDirectory config(root);
  config.load(std::nullopt);
  EXPECT_EQ(readFile(root / "quorvel.json.bak"), old);
  EXPECT_EQ(mode(root / "quorvel.json.bak"), 0600u);
  // Besides the bots, "headless" is dropped when the master file is rewritten; only the backup
  // still has it.
  EXPECT_EQ(JsonFiles::read(root / "quorvel.json"), obj(R"({"openAiKey":"k"})"));
  EXPECT_EQ(JsonFiles::read(root / "alpha.json"), obj(R"({"server":"s"})"));

  // The backup is made once and never replaced.
  writeFile(root / "quorvel.json", R"({"bots":{"alpha":{"server":"s"}}})");
  // The inline bot equals the one in alpha.json, so this load meets no conflict and moves it out
  // again, this time with a backup already present.
  ConfigDirectory again(root);
  again.load(std::nullopt);
  EXPECT_EQ(readFile(root / "quorvel.json.bak"), old);
}

// Names differing only in case are refused because they would share one file on some filesystems;
// the row with Bot.json and bot.json itself needs a filesystem that keeps them apart. Inline and
// file settings of one bot are not merged key by key: an extra "x" in the file is already a
// conflict.
TEST(ConfigDirectory, LoadRefusals) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  } cases[] = {
      {{{"Quorvel.json", "{}"}}, "Invalid or reserved bot identifier: Quorvel"},
      {{{"usage.json", "{}"}}, "Invalid or reserved bot identifier: usage"},
      {{{"con.json", "{}"}}, "Invalid or reserved bot identifier: con"},
      {{{"lpt1.x.json", "{}"}}, "Invalid or reserved bot identifier: lpt1.x"},
      {{{".hidden.json", "{}"}}, "Invalid or reserved bot identifier: .hidden"},
      {{{"a b.json", "{}"}}, "Invalid or reserved bot identifier: a b"},
      {{{"Bot.json", "{}"}, {"bot.json", "{}"}},
       "Bot identifiers collide on case-insensitive filesystems: bot"},
      {{{"quorvel.json", R"({"bots":{"Bot":{}}})"}, {"bot.json", "{}"}},
       "Bot identifiers collide on case-insensitive filesystems: bot"},
      {{{"quorvel.json", R"({"bots":{"b":{"port":1}}})"}, {"b.json", R"({"port":2})"}},
       "Conflicting inline and file configuration for bot b"},
      {{{"quorvel.json", R"({"bots":{"b":{"port":1}}})"}, {"b.json", R"({"port":1,"x":1})"}},
       "Conflicting inline and file configuration for bot b"},
      {{{"quorvel.json", R"({"bots":{"pricing":{}}})"}},
       "Invalid or reserved bot identifier: pricing"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) writeFile(dir.path() / name, text);
    // Taken before the load, to show that a refusal comes before any backup, master or bot file is
    // added, even where bots are inline.
    auto before = listing(dir.path());
    ConfigDirectory config(dir.path());
    EXPECT_EQ(failure([&] { config.load(std::nullopt); }), c.message) << c.files.front().first;
    EXPECT_EQ(listing(dir.path()), before);
  }
}

TEST(ConfigDirectory, LoadSkipsAndMerges) {
  TempDir dir;
  writeFile(dir.path() / "quorvel.json", R"({"bots":{"b":{"port":1}}})");
  // 1.0 equals the inline 1 as a number, so the two configurations of b agree and are no conflict.
  writeFile(dir.path() / "b.json", R"({"port":1.0})");
  // Passed over by its name: reading it would fail, as it holds no JSON. The next two files are
  // ignored because their names do not end in .json.
  writeFile(dir.path() / "pricing.json", "not json");
  writeFile(dir.path() / "quorvel.json.bak", "old");
  writeFile(dir.path() / ".b.json123.tmp", "partial");
  writeFile(dir.path() / "c.json", R"({"server":"x"})");
  ConfigDirectory config(dir.path());
  json::Object settings = config.load(std::nullopt);
  EXPECT_EQ(settings.at("bots"), json::Value(obj(R"({"b":{"port":1},"c":{"server":"x"}})")));
}

TEST(ConfigDirectory, SaveRefusesToOverwriteUnknownFiles) {
  TempDir dir;
  ConfigDirectory config(dir.path());
  json::Object settings = config.load(std::nullopt);
  settings.at("bots").asObject().set("beta", obj(R"({"server":"mine"})"));
  settings.at("bots").asObject().set("alpha", obj(R"({"server":"a"})"));
  writeFile(dir.path() / "beta.json", R"({"server":"theirs"})");
  EXPECT_EQ(
      failure([&] { config.save(settings); }),
      "Refusing to overwrite existing bot configuration: " + (dir.path() / "beta.json").string());
  // Nothing stood in the way of alpha.json, so its absence shows that all bots are checked before
  // the first file is written.
  EXPECT_FALSE(fs::exists(dir.path() / "alpha.json"));
  EXPECT_EQ(readFile(dir.path() / "beta.json"), R"({"server":"theirs"})");

  // The same content as in the settings makes the existing file acceptable; save then takes it
  // over and rewrites it in its own indented form.
  writeFile(dir.path() / "beta.json", R"({"server":"mine"})");
  config.save(settings);
  EXPECT_EQ(readFile(dir.path() / "beta.json"), "{\n  \"server\": \"mine\"\n}\n");

  // A removed bot's file is deleted; a file this object never touched is left alone.
  writeFile(dir.path() / "stranger.json", "{}");
  // The save above made beta.json one of this object's files, so it may be deleted; stranger.json
  // appeared after the load and is in no settings.
  settings.at("bots").asObject().erase("beta");
  config.save(settings);
  EXPECT_FALSE(fs::exists(dir.path() / "beta.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "stranger.json"));

  // Identifier refusals happen before anything is written.
  settings.at("bots").asObject().set("Alpha", obj("{}"));
  // "alpha" is already among the bots from the earlier save, so the newly added "Alpha" collides
  // with it.
  EXPECT_EQ(failure([&] { config.save(settings); }),
            "Bot identifiers collide on case-insensitive filesystems: Alpha");
  EXPECT_FALSE(fs::exists(dir.path() / "Alpha.json"));
}

TEST(ConfigDirectory, MasterFileNeverHoldsBotsOrHeadless) {
  TempDir dir;
  ConfigDirectory config(dir.path());
  // Callers may pass the complete settings: both keys are filtered out on writing, while guiMode
  // and unknown keys such as "x" are kept.
  config.saveMaster(obj(R"({"bots":{"a":{}},"headless":true,"guiMode":true,"x":1})"));
  EXPECT_EQ(JsonFiles::read(dir.path() / "quorvel.json"), obj(R"({"guiMode":true,"x":1})"));
}
