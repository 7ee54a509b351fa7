#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "model/UsageTracker.h"
#include "tui/BotWindow.h"
#include "util/Errors.h"
#include "util/Text.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

json::Object obj(const char* text) { return json::Parser::parseObject(text); }

// Its fields have no lock and are read straight after the call that should change them, so it
// suits only a host that has delivered the event by then.
class Recorder : public QuorvelListener {
 public:
  void onBotStats(Quorvel&) override { ++stats; }
  // Reads the preamble back from the bot, which shows that the new value is already in place when
  // listeners are told.
  void onPreambleChange(Quorvel& bot) override { preambles.push_back(bot.facade().getPreamble()); }
  int stats = 0;
  std::vector<std::string> preambles;
};

struct BotFixture {
  explicit BotFixture(const char* settings = R"({"enabled":false})")
      : host(dir.path() / "logs"),
        live(std::make_shared<json::SharedObject>(obj(settings))),
        bot(std::make_shared<Quorvel>("alpha", live, host)) {
    // Added once the bot is complete, so the recorder counts only what happens after construction.
    host.listeners.add(recorder);
  }
  ~BotFixture() { releaseBot(bot); }
  fs::path botFolder() const { return dir.path() / "logs" / "alpha"; }

  // Built in this order and destroyed in reverse: the bot goes before the host it refers to, and
  // the folder goes last.
  TempDir dir;
  FakeBotHost host;
  std::shared_ptr<json::SharedObject> live;
  std::shared_ptr<Quorvel> bot;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

TEST(Quorvel, NewBotState) {
  BotFixture f(R"({"enabled":false,"channels":5})");
  EXPECT_EQ(f.bot->nickname(), "alpha");
  EXPECT_EQ(f.bot->views().getStatusLine(), "DISCONNECTED 0/0/0");
  EXPECT_EQ(f.live->get("channels"), json::Value(5));  // existing values stay
  // The settings passed in have no "ignore", so the new bot added the list itself. The unusable
  // value of "channels" was left alone: only missing entries are filled in.
  EXPECT_TRUE(f.live->snapshot().at("ignore").isArray());
  EXPECT_TRUE(fs::is_directory(f.botFolder() / "notes"));
  BotWindow window(f.bot->id());
  // Before the first start the window says LAUNCHING although the status text already says
  // DISCONNECTED; the two are derived differently.
  window.refresh(f.bot->views().summary());
  EXPECT_EQ(window.stateLabel(), (BotWindow::Label{" LAUNCHING ", BotWindow::Colour::BrightRed,
                                                   BotWindow::Colour::Black}));
  EXPECT_EQ(window.borderTitle(), "alpha");
  EXPECT_EQ(BotWindow::focusedButton(), "Channels");
  EXPECT_EQ(f.bot->statusText(), "DISCONNECTED");
}

TEST(Quorvel, StatusObject) {
  BotFixture f(
      R"({"enabled":false,"gptEnabled":"FALSE","model":"gpt-4o","nickname":"Nick","server":"irc.x"})");
  // The text "FALSE" counts as false. With GPT off the model is shown as "API Only", and the
  // configured name returns once the switch is on.
  json::Object status = f.bot->views().toJSONObject();
  EXPECT_EQ(status, obj(R"({"id":"alpha","nickname":"Nick","status":"DISCONNECTED","enabled":false,
                            "gptEnabled":false,"model":"API Only","ircServer":"irc.x","messagesHandled":0,
                            "messagesSeen":0,"errorCount":0,"channels":[]})"));
  f.live->set("gptEnabled", true);
  // A null server removes the key from the status object instead of showing an empty value.
  f.live->set("server", nullptr);
  status = f.bot->views().toJSONObject();
  EXPECT_EQ(status.at("model").asString(), "gpt-4o");
  EXPECT_EQ(status.at("gptEnabled"), json::Value(true));
  EXPECT_FALSE(status.contains("ircServer"));
  // A missing "gptEnabled" means on.
  f.live->erase("gptEnabled");
  EXPECT_EQ(f.bot->views().toJSONObject().at("gptEnabled"), json::Value(true));
}

TEST(Quorvel, UsageInTheStatusObjectAndTheWindow) {
  BotFixture f(R"({"nickname":"Nick"})");
  UsageTracker usage(f.dir.path() / "config", f.dir.path() / "logs");
  // The host keeps a bare pointer to this local tracker. The tracker is declared after the fixture
  // and so is destroyed before it.
  f.host.usage = &usage;
  // There is no server in these settings and so no "ircServer" key; "usage" stands just before
  // "channels".
  EXPECT_EQ(f.bot->views().toJSONObject().keys(),
            (std::vector<std::string>{"id", "nickname", "status", "enabled", "gptEnabled", "model",
                                      "messagesHandled", "messagesSeen", "errorCount", "usage",
                                      "channels"}));
  EXPECT_EQ(f.bot->views().toJSONObject().at("usage"), json::Value(usage.forBot("alpha")));
  f.bot->start();
  BotWindow window(f.bot->id());
  window.refresh(f.bot->views().summary());
  EXPECT_EQ(window.info().usage, "AI Tokens: 0 | Est. USD: $0 | Unpriced: 0 | Untracked: 0");
  // Stops and detaches the bot while the tracker is still alive; the fixture's own release comes
  // after the tracker is gone.
  f.bot->shutdown();
  f.bot->detach();
}

TEST(Quorvel, StartWithoutServerOpensTheEditor) {
  BotFixture f(R"({})");
  f.bot->start();
  // Without a server there is nothing to connect to: the bot asks for the editor once, creates no
  // client and stays Disconnected, not in Error.
  EXPECT_EQ(f.host.editorOpened.load(), 1);
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(f.bot->client(), nullptr);
  // A refresh of the status window fills the information labels.
  BotWindow window(f.bot->id());
  window.refresh(f.bot->views().summary());
  EXPECT_FALSE(window.info().time.empty());
  BotWindow::Info info = window.info();
  EXPECT_EQ(info.channels, "Joined Channels: 0");
  EXPECT_EQ(info.messages, "Messages Handled: 0 / 0");
  EXPECT_EQ(info.errors, "Errors: 0");
}

TEST(Quorvel, ConnectFailureIsLoggedAndCounted) {
  // Neither value is usable: the host name contains a space and the port is far above 65535. The
  // failure therefore arises within start itself, and the checks below need no waiting.
  BotFixture f(R"({"server":"bad host","port":99999999999})");
  f.bot->start();
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Error);
  EXPECT_GE(f.recorder->stats, 1);
  std::string log = slurp(f.botFolder() / "exceptions.log");
  EXPECT_NE(log.find("] Connect Failure - "), std::string::npos) << log;
}

TEST(Quorvel, UsageLine) {
  // The cost is printed as a plain decimal with its digits kept, so the final zero of 0.00018510
  // survives.
  EXPECT_EQ(BotWindow::usageLine(obj(R"({"tokensSpent":1234,"costEstimate":0.00018510,
                                         "unpricedTokensSpent":0,"untrackedRequests":0})")),
            "AI Tokens: 1234 | Est. USD: $0.00018510 | Unpriced: 0 | Untracked: 0");
  // An exponent is written out: 1.5E-7 becomes 0.00000015. A tracking error adds a fixed warning,
  // and its own text "x" is not shown.
  EXPECT_EQ(
      BotWindow::usageLine(obj(R"({"tokensSpent":0,"costEstimate":1.5E-7,"unpricedTokensSpent":2,
                                         "untrackedRequests":3,"trackingError":"x"})")),
      "AI Tokens: 0 | Est. USD: $0.00000015 | Unpriced: 2 | Untracked: 3 | USAGE SAVE ERROR");
}

TEST(Quorvel, ChannelSettings) {
  BotFixture f;
  f.bot->facade().addChannelToSettings("#a");
  // An empty name is ignored without an error, so only the first call has saved.
  f.bot->facade().addChannelToSettings("");
  EXPECT_EQ(f.host.saves.load(), 1);
  f.bot->facade().addKeyChannelToSettings("#b", "kb");
  // Without a key this call neither adds an entry nor saves: the count rises from 1 to 2 for "#b"
  // alone.
  f.bot->facade().addKeyChannelToSettings("#c", std::nullopt);
  EXPECT_EQ(f.host.saves.load(), 2);
  EXPECT_EQ(f.live->get("channels"),
            json::Value(obj(R"({"#a":{"join":true},"#b":{"join":true,"key":"kb"}})")));

  // "#a" has no key and disappears, "#b" keeps its key with join false, and the unknown "#zz"
  // changes nothing. None of the three saves, so the count stays at 2 and saving is left to the
  // caller.
  f.bot->facade().removeChannelFromSettings("#a");
  f.bot->facade().removeChannelFromSettings("#b");
  f.bot->facade().removeChannelFromSettings("#zz");
  EXPECT_EQ(f.host.saves.load(), 2);
  EXPECT_EQ(f.live->get("channels"), json::Value(obj(R"({"#b":{"join":false,"key":"kb"}})")));
  f.bot->facade().addChannelToSettings("#b");  // an existing entry stays as it is
  EXPECT_EQ(f.live->get("channels"), json::Value(obj(R"({"#b":{"join":false,"key":"kb"}})")));
  // Adding with a key does replace an existing entry: join is true again and the new key is
  // stored, unlike the plain add just above.
  f.bot->facade().addKeyChannelToSettings("#b", "kb2");
  EXPECT_EQ(f.live->get("channels"), json::Value(obj(R"({"#b":{"join":true,"key":"kb2"}})")));

  const char* channelMessage = "Enter a channel name such as #lobby.";
  // A comma or space would split the JOIN line into several channels or parameters, and "0" would
  // leave all channels. Each name is refused before it reaches the settings.
  for (const char* bad : {"0", "#a,#b", "lobby", "#", "#a b", "#a:b"})
    EXPECT_EQ(failure([&] { f.bot->facade().addChannelToSettings(bad); }), channelMessage) << bad;
  EXPECT_NE(failure([&] { f.bot->facade().addKeyChannelToSettings("#k", "a b"); }), "<ok>");
  EXPECT_NE(failure([&] { f.bot->facade().addKeyChannelToSettings("#k", "a,b"); }), "<ok>");
  EXPECT_NE(failure([&] { f.bot->joinChannel("#a"); }), "<ok>");  // no client yet
  // The name is checked before the connection: with no client either, the complaint is still about
  // the name.
  EXPECT_EQ(failure([&] { f.bot->joinChannel("0"); }), channelMessage);
  EXPECT_FALSE(f.live->snapshot().at("channels").asObject().contains("#k"));

  // With a list where an object belongs, both calls throw instead of replacing what the user
  // wrote.
  f.live->set("channels", json::Array());
  EXPECT_THROW(f.bot->facade().addChannelToSettings("#x"), JsonError);
  EXPECT_THROW(f.bot->facade().removeChannelFromSettings("#x"), JsonError);
}

TEST(Quorvel, SettersSaveAndNotifyAsTheyShould) {
  BotFixture f;
  // An empty model is ignored: nothing is saved and no listener hears of it.
  f.bot->facade().setModel("");
  EXPECT_EQ(f.host.saves.load(), 0);
  EXPECT_EQ(f.recorder->stats, 0);
  // The spaces are kept as given; the setter does not trim.
  f.bot->facade().setModel(" gpt-4o ");
  EXPECT_EQ(f.bot->facade().getModel(), " gpt-4o ");
  EXPECT_EQ(f.host.saves.load(), 1);
  EXPECT_EQ(f.recorder->stats, 1);

  // Both calls reach the listeners but neither saves, so the count stays at 1. Passing nothing
  // removes the setting and is announced as an empty preamble.
  f.bot->facade().setPreamble("Be kind.");
  f.bot->facade().setPreamble(std::nullopt);
  EXPECT_EQ(f.recorder->preambles, (std::vector<std::string>{"Be kind.", ""}));
  EXPECT_FALSE(f.live->get("systemPreamble"));
  EXPECT_EQ(f.host.saves.load(), 1);

  // The ftp entry is dropped, while the http one is kept and given an empty "params".
  f.bot->facade().setToolUrls(
      json::Parser::parse(R"([{"purpose":"W","url":"ftp://x"},{"purpose":"V","url":"http://v"}])"));
  EXPECT_EQ(f.live->get("toolUrls"),
            json::Parser::parse(R"([{"purpose":"V","url":"http://v","params":{}}])"));
  EXPECT_EQ(f.host.saves.load(), 2);
  // Written past the setter to test the getter on its own: it trims " P ", turns "post" into
  // "POST" and supplies the missing "params".
  f.live->set("toolUrls",
              json::Parser::parse(R"([{"purpose":" P ","url":"https://p","method":"post"}])"));
  EXPECT_EQ(
      json::Value(f.bot->facade().getToolUrls()),
      json::Parser::parse(R"([{"purpose":"P","url":"https://p","method":"POST","params":{}}])"));

  f.bot->facade().setEnabled(false);
  EXPECT_EQ(f.host.saves.load(), 3);
  EXPECT_EQ(f.live->get("enabled"), json::Value(false));
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Disconnected);
  EXPECT_EQ(f.bot->getAvailableModels(), json::Array());
}

TEST(Quorvel, EditorUpdate) {
  BotFixture f(R"({"enabled":false,"server":"s","port":6667})");
  json::Object update = obj(R"({"model":"m","preamble":"P","acceptInvites":true,"greet":false,
      "privateMessages":true,"gptTools":[],"ignore":["bob","bob"],"aliases":[],"botOps":[],
      "port":70000,"reconnect":true})");
  // One bad value refuses the whole update: the port stays 6667 and the new preamble is neither
  // applied nor announced.
  EXPECT_EQ(failure([&] { f.bot->facade().updateEditorOptions(update); }),
            "port must be between 1 and 65535.");
  EXPECT_EQ(f.live->getInt("port", 0), 6667);
  EXPECT_TRUE(f.recorder->preambles.empty());

  update.set("port", 6697);
  update.set("realName", "");
  // The same update with a valid port goes through. The repeated "bob" is stored once, the empty
  // real name is stored as no entry, and "reconnect" is an instruction for this call that never
  // becomes a setting.
  f.bot->facade().updateEditorOptions(update);
  EXPECT_EQ(f.live->getInt("port", 0), 6697);
  EXPECT_EQ(f.bot->facade().getPreamble(), "P");
  EXPECT_EQ(f.live->get("ignore"), json::Parser::parse(R"(["bob"])"));
  EXPECT_FALSE(f.live->get("realName"));
  EXPECT_FALSE(f.live->get("reconnect"));
  EXPECT_EQ(f.recorder->preambles, std::vector<std::string>{"P"});
  EXPECT_EQ(f.bot->client(), nullptr);  // disabled: reconnect does nothing

  // A failed save changes nothing at all.
  f.host.onSave = [] { throw IoError("Unable to save bot configuration"); };
  update.set("port", 7000);
  EXPECT_EQ(failure([&] { f.bot->facade().updateEditorOptions(update); }),
            "Unable to save bot configuration");
  EXPECT_EQ(f.live->getInt("port", 0), 6697);
}

TEST(Quorvel, ChannelViewErrors) {
  BotFixture f;
  // A malformed name is reported as such even though the bot is not connected either; only a
  // well-formed one gets as far as the connection check.
  EXPECT_EQ(failure([&] { f.bot->views().getChannelView("lobby"); }),
            "Enter a channel name such as #lobby.");
  EXPECT_EQ(failure([&] { f.bot->views().getChannelView(""); }),
            "Enter a channel name such as #lobby.");
  EXPECT_EQ(failure([&] { f.bot->views().getChannelView("#lobby"); }), "The bot is not connected.");
  EXPECT_THROW(f.bot->botIsOp("#lobby"), IllegalState);
  EXPECT_THROW(f.bot->giveOp("#lobby", "bob"), IllegalState);
  // Unlike the two calls above, this one answers false without a connection instead of throwing.
  EXPECT_FALSE(f.bot->connection().isIrcOperator());
}

TEST(Quorvel, LogFiles) {
  BotFixture f;
  f.bot->logAppend("#chan.log", "hello");
  // The first path would leave the bot's folder. The second stays inside it but would write among
  // the notes, and is refused as well.
  f.bot->logAppend("x/../../outside.log", "no");
  f.bot->logAppend("notes/token.y", "no");
  f.bot->log("Connect Failure - ", std::make_exception_ptr(IoError("refused")));
  f.bot->log(std::make_exception_ptr(IoError("plain")));
  EXPECT_NE(slurp(f.botFolder() / "#chan.log").find("] hello\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.dir.path() / "logs" / "outside.log"));
  EXPECT_FALSE(fs::exists(f.botFolder() / "notes" / "token.y"));
  std::string log = slurp(f.botFolder() / "exceptions.log");
  // The first line joins the given prefix and the message; the second repeats the message after
  // the type name, which is written as IOException for an IoError.
  EXPECT_NE(log.find("] Connect Failure - refused\nIOException: refused\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] plain\nIOException: plain\n"), std::string::npos) << log;
}

TEST(Quorvel, ConversationLogNames) {
  struct Case {
    const char* target;
    const char* file;  // nullptr: refused
  } cases[] = {
      {"#chan", "#chan.log"},  {"bob", "bob.log"},
      {"#a/b", "#a/b.log"},    {"#x/../notes/token.y", nullptr},
      {"#x/./y", nullptr},     {"..", nullptr},
      {".", nullptr},          {"notes/x", nullptr},
      {"NOTES/x", nullptr},    {"notes", nullptr},
      {"exceptions", nullptr}, {"Tools", nullptr},
      {"", nullptr},           {"#exceptions", "#exceptions.log"},
  };
  // A usable target gets ".log" appended. Reserved names are matched without regard to case, so
  // "NOTES/x" and "Tools" are refused, while "#exceptions" passes because the "#" makes it a
  // different file. Segments of "." or ".." are refused wherever they stand.
  for (const auto& c : cases) {
    auto file = BotFiles::conversationLogFile(c.target);
    EXPECT_EQ(file.has_value(), c.file != nullptr) << c.target;
    if (file && c.file) {
      EXPECT_EQ(*file, c.file);
    }
  }
  BotFixture f;
  f.bot->appendConversationLog("#x/../notes/token.y", "secret");
  // Accepted, this name would put chat text into the bot's own exceptions.log.
  f.bot->appendConversationLog("exceptions", "fake");
  f.bot->appendConversationLog("#ok", "fine");
  EXPECT_FALSE(fs::exists(f.botFolder() / "notes" / "token.y.log"));
  EXPECT_TRUE(fs::is_empty(f.botFolder() / "notes"));
  EXPECT_EQ(slurp(f.botFolder() / "exceptions.log").find("fake"), std::string::npos);
  // A refusal does not throw; it leaves a line naming the target in the exceptions log.
  EXPECT_NE(slurp(f.botFolder() / "exceptions.log")
                .find("Refused conversation log name: #x/../notes/token.y"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(f.botFolder() / "#ok.log"));
}

TEST(Quorvel, NoteNames) {
  BotFixture f;
  std::string n128(128, 'n'), n129(129, 'n');
  auto refused = [](const std::string& shown) {
    return "'" + shown + "' is not a valid note name";
  };
  struct Case {
    std::string name;
    std::string result;  // "<ok>" or the whole message
  } cases[] = {
      {"  spaced  ", "<ok>"},
      {n128, "<ok>"},
      {n129, refused(n129)},
      {"a.b", "<ok>"},
      {"\xc3\xa9t\xc3\xa9 note", "<ok>"},
      {"\xd0\xb7\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb0 a b", "<ok>"},
      {"nbsp\xc2\xa0"
       "after",
       "<ok>"},  // U+00A0, the first character past the C1 controls
      {".", refused(".")},
      {"..", refused("..")},
      {"a/b", refused("a/b")},
      {"a\\b", refused("a\\b")},
      {"   ", refused("")},
      // Control characters, quoted so that the refusal itself breaks no log line.
      {"evil\nINJECTED (DASHBOARD DELETE NOTE) x",
       refused("evil\\u000AINJECTED (DASHBOARD DELETE NOTE) x")},
      {"a\rb", refused("a\\u000Db")},
      {"tab\there", refused("tab\\u0009here")},
      {std::string("ab\0c", 4), refused("ab\\u0000c")},  // the file system would stop at "ab"
      {"unit\x1fsep", refused("unit\\u001Fsep")},
      {"red\x1b[31m", refused("red\\u001B[31m")},
      {"del\x7f", refused("del\\u007F")},
      {"next\xc2\x85line", refused("next\\u0085line")},
      {"\xc3\xa9\xc2\x9f\xc3\xa9", refused("\xc3\xa9\\u009F\xc3\xa9")},
      // Trimmed away at either end as before: what is left is a fine name.
      {"\tplan\n", "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure([&] { f.bot->notes().save(c.name, "text"); }), c.result);
    if (c.result != "<ok>") {
      EXPECT_EQ(failure([&] { f.bot->notes().read(c.name); }), c.result);
      EXPECT_EQ(failure([&] { f.bot->notes().remove(c.name); }), c.result);
    }
  }
  EXPECT_EQ(f.bot->notes().read("spaced"), "text");
  EXPECT_EQ(f.bot->notes().read("plan"), "text");
  for (const auto& entry : fs::directory_iterator(f.botFolder() / "notes")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(Text::containsControl(name)) << name;
    EXPECT_NE(name, "ab");
  }
  // 80 characters of three bytes each: a valid name that the file system can hold.
  std::string euros;
  for (int i = 0; i < 80; ++i) euros += "\xe2\x82\xac";
  f.bot->notes().save(euros, "wide");
  EXPECT_EQ(f.bot->notes().read(euros), "wide");
  EXPECT_EQ(failure([&] { f.bot->notes().read(" .. "); }), "'..' is not a valid note name");
}

TEST(Quorvel, NoteOperations) {
  BotFixture f;
  std::string limit(65536, 'x');
  f.bot->notes().save("big", limit);
  EXPECT_EQ(f.bot->notes().read("big"), limit);
  EXPECT_EQ(failure([&] { f.bot->notes().save("a/b", limit + "x"); }),
            "notes are limited to 65536 bytes");
  EXPECT_EQ(failure([&] { f.bot->notes().read("missing"); }), "note 'missing' does not exist");
  f.bot->notes().save("missing", "now");
  f.bot->notes().save("missing", "replaced");
  EXPECT_EQ(f.bot->notes().read("missing"), "replaced");
  f.bot->notes().remove("missing");
  EXPECT_EQ(failure([&] { f.bot->notes().remove("missing"); }), "note 'missing' does not exist");

  fs::create_directories(f.botFolder() / "notes" / "folder");
  EXPECT_EQ(failure([&] { f.bot->notes().save("folder", "x"); }), "note 'folder' does not exist");
  std::ofstream(f.dir.path() / "outside.txt") << "outside";
  fs::create_symlink(f.dir.path() / "outside.txt", f.botFolder() / "notes" / "link");
  EXPECT_EQ(failure([&] { f.bot->notes().read("link"); }), "'link' is not a valid note name");
  EXPECT_EQ(failure([&] { f.bot->notes().save("link", "x"); }), "'link' is not a valid note name");
  EXPECT_EQ(failure([&] { f.bot->notes().remove("link"); }), "'link' is not a valid note name");
  std::ofstream(f.botFolder() / "notes" / "\xff") << "\xff"
                                                     "ad";
  EXPECT_EQ(f.bot->notes().read("\xff"),
            "\xef\xbf\xbd"
            "ad");

  fs::remove(f.botFolder() / "notes" / "big");
  fs::remove(f.botFolder() / "notes" / "\xff");
  f.bot->notes().save("b", "bb");
  f.bot->notes().save("A", "a");
  f.bot->notes().save("c", "");
  // A save cut short by a crash left its temporary file: it is no note and goes at the listing.
  const fs::path leftOver = f.botFolder() / "notes" / ".b12345678901234567890.tmp";
  std::ofstream(leftOver) << "half a note";
  json::Array notes = f.bot->notes().list();
  std::vector<std::string> names;
  for (const auto& n : notes) names.push_back(n.asObject().at("name").asString());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_FALSE(fs::exists(leftOver));
  EXPECT_EQ(notes[1].asObject().keys(), (std::vector<std::string>{"size", "name", "modified"}));
  EXPECT_EQ(notes[1].asObject().getInt("size", -1), 2);
  EXPECT_GT(notes[1].asObject().getInt("modified", 0), 1600000000000);
}

TEST(Quorvel, NoteListShowsOnlyTheFolderOwnFiles) {
  BotFixture f;
  const fs::path notes = f.botFolder() / "notes";
  f.bot->notes().save("real", "abc");
  const auto stamp =
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1700000000123));
  fs::last_write_time(notes / "real", std::chrono::file_clock::from_sys(stamp));
  std::ofstream(f.dir.path() / "outside.txt") << std::string(670, 'x');
  fs::create_symlink(f.dir.path() / "outside.txt", notes / "outside");
  fs::create_symlink(notes / "real", notes / "alias");
  fs::create_symlink("real", notes / "relative");
  fs::create_symlink(f.dir.path() / "gone", notes / "dangling");
  fs::create_directory(notes / "folder");

  // Links are not followed: the file outside shows neither its size nor its time, and the
  // note a link points to is listed once, under its own name.
  const json::Array list = f.bot->notes().list();
  EXPECT_EQ(json::Value(list).dump(), R"([{"size":3,"name":"real","modified":1700000000123}])");
  EXPECT_TRUE(fs::is_symlink(notes / "outside"));
  EXPECT_TRUE(fs::is_symlink(notes / "alias"));
}

TEST(Quorvel, EngineFailuresAreCountedUnlessAdvisory) {
  BotFixture f;
  // A warning is written to the log but neither counted nor announced. The IoError below goes
  // through the same call and does all three.
  f.bot->connection().accept(
      std::make_exception_ptr(irc::IrcWarning("connection is not encrypted")));
  EXPECT_EQ(f.bot->errorCount(), 0u);
  EXPECT_EQ(f.recorder->stats, 0);
  f.bot->connection().accept(std::make_exception_ptr(IoError("broken")));
  EXPECT_EQ(f.bot->errorCount(), 1u);
  EXPECT_EQ(f.recorder->stats, 1);
  std::string log = slurp(f.botFolder() / "exceptions.log");
  EXPECT_NE(log.find("] connection is not encrypted\n"), std::string::npos);
  EXPECT_NE(log.find("] broken\n"), std::string::npos);
}

TEST(Quorvel, EditorUpdateReconnectsOrSwitchesOff) {
  BotFixture f(R"({"server":"127.0.0.1","port":1})");
  f.bot->start();
  auto first = f.bot->client();
  ASSERT_NE(first, nullptr);
  json::Object update = obj(R"({"model":"m","preamble":"","acceptInvites":false,"greet":false,
      "privateMessages":false,"gptTools":[],"ignore":[],"aliases":[],"botOps":[]})");
  f.bot->facade().updateEditorOptions(update);
  // The same client object means that the running connection was left alone while the settings
  // changed.
  EXPECT_EQ(f.bot->client(), first);  // no reconnect asked for
  update.set("reconnect", true);
  f.bot->facade().updateEditorOptions(update);
  auto second = f.bot->client();
  EXPECT_NE(second, first);
  // Switching it off disconnects and does not reconnect, even when asked to.
  update.set("enabled", false);
  int saves = f.host.saves.load();
  f.bot->facade().updateEditorOptions(update);
  EXPECT_EQ(f.bot->client(), second);
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Disconnected);
  EXPECT_FALSE(f.bot->facade().isEnabled());
  // Switching off and storing the other options are saved together, once for the whole update.
  EXPECT_EQ(f.host.saves.load(), saves + 1);
}

TEST(Quorvel, LateConnectionEventsNeverUndoASwitchOff) {
  BotFixture f(R"({"server":"127.0.0.1","port":1})");
  f.bot->start();
  f.bot->facade().setEnabled(false);
  // Events the stopped client had already queued arrive afterwards.
  f.bot->onConnectionEnded(irc::ConnectionEndedEvent{"refused", true});
  f.bot->onConnectionFailed(irc::ConnectionFailedEvent{"refused", nullptr, true});
  f.bot->onConnected(irc::ConnectedEvent{});
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Disconnected);
  // Switching it on again listens to the connection once more.
  f.bot->facade().setEnabled(true);
  // The same failure event that was ignored above now counts, so it was the switch that silenced
  // it and not its content.
  f.bot->onConnectionFailed(irc::ConnectionFailedEvent{"refused", nullptr, true});
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Error);
}

namespace {

/// Hears only the kinds it is given.
class Picky final : public QuorvelListener {
 public:
  explicit Picky(std::vector<Kind> kinds) : kinds_(std::move(kinds)) {}
  bool wants(const Quorvel&, Kind kind) const override {
    return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
  }

 private:
  std::vector<Kind> kinds_;
};

}  // namespace

TEST(Quorvel, NotificationsNobodyWantsAreNeverHandedOver) {
  using Kind = QuorvelListener::Kind;
  TempDir dir;
  // Built without BotFixture, whose Recorder leaves `wants` at its default of accepting
  // everything; the check for no listener at all could not be made with it.
  FakeBotHost host(dir.path() / "logs");
  auto bot = std::make_shared<Quorvel>(
      "alpha", std::make_shared<json::SharedObject>(obj(R"({"enabled":false})")), host);
  auto fireAll = [&] {
    bot->fireStats();
    bot->fireChannelMessage(ChannelMessageEvent{"ann", "#room", "hello"});
    bot->firePrivateMessage(PrivateMessageEvent{"ann", "hi"});
  };
  fireAll();
  EXPECT_EQ(host.notified.load(), 0) << "no listener at all";

  auto picky = std::make_shared<Picky>(std::vector<Kind>{Kind::PrivateMessage});
  host.listeners.add(picky);
  fireAll();
  // Three events were fired and one was handed over; the stats and the channel message were
  // dropped before reaching the host.
  EXPECT_EQ(host.notified.load(), 1) << "only the private message is wanted";

  host.listeners.add(std::make_shared<Picky>(std::vector<Kind>{Kind::BotStats}));
  fireAll();
  // The counter runs on: 1 from the round before, then the private message and the stats make 3.
  // The channel message still has no taker.
  EXPECT_EQ(host.notified.load(), 3) << "the stats too";
  releaseBot(bot);
}

namespace {

/// Waits (at most 5 s) in its wants() or in its notification of one kind for a lock that
/// another thread may hold, as a window or web session may; notes the notifications it got.
class LockingListener final : public QuorvelListener {
 public:
  LockingListener(std::mutex& lock, Kind kind, bool inWants)
      : lock_(lock), kind_(kind), inWants_(inWants) {}
  bool wants(const Quorvel&, Kind kind) const override {
    if (kind == kind_ && inWants_) take();
    return kind == Kind::BotStats || kind == Kind::SettingsNeeded;
  }
  void onBotStats(Quorvel&) override {
    if (kind_ == Kind::BotStats && !inWants_) take();
    note("stats");
  }
  void onSettingsNeeded(Quorvel&) override {
    if (kind_ == Kind::SettingsNeeded && !inWants_) take();
    note("settings needed");
  }
  std::vector<std::string> got() {
    std::lock_guard lock(gotMutex_);
    return got_;
  }
  mutable std::atomic<bool> entered{false}, timedOut{false};

 private:
  void note(const char* what) {
    std::lock_guard lock(gotMutex_);
    got_.push_back(what);
  }
  // Polls: ThreadSanitizer does not follow a timed lock.
  void take() const {
    entered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!lock_.try_lock()) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock_.unlock();
  }
  std::mutex& lock_;
  const Kind kind_;
  const bool inWants_;
  std::mutex gotMutex_;
  std::vector<std::string> got_;
};

}  // namespace

TEST(Quorvel, AConnectNotifiesWithNoLockHeldThatAShutdownWaitsFor) {
  using Kind = QuorvelListener::Kind;
  const struct {
    const char* name;
    const char* settings;
    Kind kind;
    bool inWants;
  } cases[] = {
      // The recording probe of the host wants every settings request, so its listeners'
      // wants() is not asked: the notification itself waits.
      {"settings needed, in the notification", R"({"port":1})", Kind::SettingsNeeded, false},
      {"connect failure, in wants()", R"({"server":"bad host","port":99999999999})", Kind::BotStats,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotFixture f(c.settings);
    std::mutex windowLock;
    auto listener = std::make_shared<LockingListener>(windowLock, c.kind, c.inWants);
    f.host.listeners.remove(f.recorder);  // it wants everything: the set would ask no further
    f.host.listeners.add(listener);
    std::unique_lock held(windowLock);
    std::thread connecting([&] { f.bot->connect(); });
    EXPECT_TRUE(eventually([&] { return listener->entered.load(); }));
    // The shutdown is asked for by a thread that holds the lock the notification waits for.
    f.bot->shutdown();
    held.unlock();
    connecting.join();
    EXPECT_FALSE(listener->timedOut) << "the connect notified under its lifecycle lock";
  }
}

TEST(Quorvel, NotificationsOfConnectsArriveInTheOrderOfTheConnects) {
  BotFixture f(R"({"port":1})");
  std::mutex windowLock;
  auto listener =
      std::make_shared<LockingListener>(windowLock, QuorvelListener::Kind::SettingsNeeded, false);
  f.host.listeners.remove(f.recorder);
  f.host.listeners.add(listener);
  std::unique_lock held(windowLock);
  // The first connect finds no server; its request for the settings is held up on its way.
  std::thread first([&] { f.bot->connect(); });
  EXPECT_TRUE(eventually([&] { return listener->entered.load(); }));
  // The second one, given an unusable server meanwhile, fails and reports it after that.
  f.live->set("server", "bad host");
  f.live->set("port", 99999999999LL);
  f.bot->connect();
  EXPECT_EQ(f.bot->status(), Quorvel::Status::Error);
  held.unlock();
  first.join();
  EXPECT_EQ(listener->got(), (std::vector<std::string>{"settings needed", "stats"}));
  EXPECT_FALSE(listener->timedOut);
}
