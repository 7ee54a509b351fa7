#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "AppFixture.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "tui/MainWindow.h"
#include "util/Errors.h"
#include "web/APIWebServer.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

json::Object obj(const char* text) { return json::Parser::parseObject(text); }

// Makes a new shared object on each call, so comparing pointers later tells whether a bot kept the
// very object it was given. The default is disabled, which keeps the bots of these tests
// disconnected.
std::shared_ptr<json::SharedObject> botSettings(const char* text = R"({"enabled":false})") {
  return std::make_shared<json::SharedObject>(obj(text));
}

// Records every event with the listener's name; waits for a number of events.
class Recorder : public QuorvelListener {
 public:
  // Recorders may share one log, mutex and condition variable; the order of the lines then shows
  // the order of delivery across listeners.
  Recorder(std::string name, std::vector<std::string>& log, std::mutex& m,
           std::condition_variable& cv)
      : name_(std::move(name)), log_(log), m_(m), cv_(cv) {}
  void onBotAdded(Quorvel& bot) override { note("added " + bot.id()); }
  void onBotRemoved(Quorvel& bot) override { note("removed " + bot.id()); }
  void onBotStats(Quorvel& bot) override { note("stats " + bot.id()); }
  void onPreambleChange(Quorvel& bot) override { note("preamble " + bot.id()); }
  // Makes note() throw, but only after it has recorded the event, so the failing call itself still
  // appears in the log.
  bool fail = false;

 private:
  void note(const std::string& what) {
    {
      // The lock ends with this block, so a woken waiter can take it at once and the exception
      // below is thrown without it.
      std::lock_guard lock(m_);
      log_.push_back(name_ + ": " + what);
    }
    cv_.notify_all();
    if (fail) throw std::runtime_error("listener failed");
  }
  std::string name_;
  std::vector<std::string>& log_;
  std::mutex& m_;
  std::condition_variable& cv_;
};

struct Events {
  std::vector<std::string> log;
  std::mutex m;
  std::condition_variable cv;
  // Returns a copy taken under the lock, as the notifier may still be appending. After five
  // seconds it returns whatever is there, so a missing event fails the caller's comparison instead
  // of hanging the test. The copy can hold more than n lines.
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return log.size() >= n; });
    return log;
  }
};

// Whether every notification queued so far has been delivered: the notifier delivers in
// order, so a marker queued now reaches the last listener only after them.
bool delivered(QuorvelMain& app, const QuorvelListener& last) {
  // Shared with the queued callback, because that may still run after this function has given up
  // waiting. A promise on the stack would be gone by then.
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  app.notifyListeners([reached, &last](QuorvelListener& listener) {
    // Compares addresses only, so the promise is set for one listener; a second set_value would
    // throw. The listener passed as last must be registered, or the wait runs into its limit and
    // the result is false.
    if (&listener == &last) reached->set_value();
  });
  return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Binding to port 0 lets the system choose an unused port. The acceptor closes on return, so the
// number is free at that moment but not reserved for the caller.
int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
  return a.local_endpoint().port();
}

bool canConnect(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  // The overload with an error code reports a refused connection as a value instead of throwing.
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// Makes every write of the master file fail: a folder stands where the file would go.
void blockMasterFile(const fs::path& root) {
  // The file must go first, because a folder cannot be created over it. The inner folder "x" keeps
  // the blocking folder non-empty, so a final rename cannot replace it either.
  fs::remove(root / "quorvel.json");
  fs::create_directories(root / "quorvel.json" / "x");
}

}  // namespace

TEST(QuorvelMain, LaunchRegistersSavesAndNotifiesInOrder) {
  AppFixture f;
  Events events;
  auto first = std::make_shared<Recorder>("first", events.log, events.m, events.cv);
  auto second = std::make_shared<Recorder>("second", events.log, events.m, events.cv);
  f.app->addQuorvelListener(first);
  f.app->addQuorvelListener(second);
  f.app->addQuorvelListener(first);  // kept once
  first->fail = false;

  auto bot = f.app->launchBot("alpha", botSettings());
  EXPECT_EQ(events.waitFor(2),
            (std::vector<std::string>{"first: added alpha", "second: added alpha"}));
  EXPECT_EQ(f.app->getBotbyIdentifier("alpha"), bot);
  // Look-up is exact in case, although launching a second bot that differs only in case is refused
  // (see RegistryRefusals).
  EXPECT_EQ(f.app->getBotbyIdentifier("Alpha"), nullptr);
  EXPECT_EQ(f.app->getBots().size(), 1u);
  EXPECT_EQ(f.app->botListLabels(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(f.app->getMainListIndex(*bot), 0);
  EXPECT_EQ(JsonFiles::read(f.root() / "alpha.json").getBool("enabled", true), false);
  // Pointer equality: the master settings and the bot share one object, so a change made through
  // either is seen by both.
  EXPECT_EQ(f.settings->bot("alpha"), bot->settings());
  EXPECT_EQ(MainWindow::lineText(*bot), "alpha           [DISCONNECTED 0/0/0]");

  // A failing listener stops the rest of that notification only.
  first->fail = true;
  f.app->removeBot(bot);
  // The first listener throws after recording the removal, so the second one never hears of it and
  // this stays the last line.
  EXPECT_EQ(events.waitFor(3).back(), "first: removed alpha");
  // That something did not happen cannot be waited for. The marker passes through the same queue,
  // so once it has arrived a late removal line would already be in the log.
  ASSERT_TRUE(delivered(*f.app, *second));
  // Two additions and one removal. A listener registered twice would have pushed the count above
  // 3.
  EXPECT_EQ(events.waitFor(3).size(), 3u);
  EXPECT_FALSE(bot->keepRunning());
  EXPECT_FALSE(fs::exists(f.root() / "alpha.json"));
  EXPECT_EQ(f.app->getBotbyIdentifier("alpha"), nullptr);
  EXPECT_TRUE(f.app->botListLabels().empty());
  // -1 stands for a bot that is not in the list.
  EXPECT_EQ(f.app->getMainListIndex(*bot), -1);

  // Removing it again only stops it.
  f.app->removeBot(bot);
  ASSERT_TRUE(delivered(*f.app, *second));
  EXPECT_EQ(events.waitFor(3).size(), 3u);
}

TEST(QuorvelMain, ARemovalWhoseSaveFailsStillUnlistsTheBot) {
  Events events;  // outlives the application's notifications
  AppFixture f;
  auto recorder = std::make_shared<Recorder>("web", events.log, events.m, events.cv);
  f.app->addQuorvelListener(recorder);
  auto bot = f.app->launchBot("alpha", botSettings());
  ASSERT_EQ(events.waitFor(1), std::vector<std::string>{"web: added alpha"});
  blockMasterFile(f.root());

  EXPECT_EQ(failure([&] { f.app->removeBot(bot); }), "Unable to save bot configuration");
  EXPECT_EQ(events.waitFor(2).back(), "web: removed alpha");
  EXPECT_FALSE(bot->keepRunning());
  EXPECT_EQ(f.app->getBotbyIdentifier("alpha"), nullptr);
  EXPECT_FALSE(f.settings->hasBot("alpha"));
  EXPECT_TRUE(f.app->botListLabels().empty());
  // The identifier is free again.
  fs::remove_all(f.root() / "quorvel.json");
  EXPECT_NE(f.app->launchBot("alpha", botSettings()), bot);
  EXPECT_EQ(events.waitFor(3).back(), "web: added alpha");
}

TEST(QuorvelMain, RegistryRefusals) {
  AppFixture f;
  f.app->launchBot("alpha", botSettings());
  // Together with the file below this gives three ways for a name to be taken: alpha is running,
  // Gamma is only configured, and beta exists only as a file on disk.
  f.settings->putBot("Gamma", botSettings());  // configured but not running
  fs::create_directories(f.root());
  std::ofstream(f.root() / "beta.json") << "{}";
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { f.app->launchBot("alpha", botSettings()); }, "Bot already exists: alpha"},
      {[&] { f.app->launchBot("Alpha", botSettings()); }, "Bot identifier collides with alpha"},
      {[&] { f.app->launchBot("gamma", botSettings()); }, "Bot identifier collides with Gamma"},
      {[&] { f.app->launchBot("a b", botSettings()); }, "Invalid or reserved bot identifier: a b"},
      {[&] { f.app->launchBot("usage", botSettings()); },
       "Invalid or reserved bot identifier: usage"},
      {[&] { f.app->importBot("ALPHA", obj(R"({"server":"s"})")); }, "Bot already exists: ALPHA"},
      {[&] { f.app->importBot("alpha", obj(R"({"server":"s"})")); }, "Bot already exists: alpha"},
      {[&] { f.app->importBot("beta", obj(R"({"server":"s"})")); },
       "Bot configuration file already exists: beta"},
      {[&] { f.app->importBot("delta", obj(R"({"openAiKey":"k"})")); },
       "Import a single bot configuration, not master settings (openAiKey)."},
      {[&] { f.app->importBot("delta", obj("{}")); }, "The bot configuration is empty."},
  };
  // The same clash reads differently by entry point: launching "Alpha" beside alpha reports a
  // collision, while importing "ALPHA" reports that the bot already exists.
  for (const auto& c : cases) EXPECT_EQ(failure(c.call), c.message);
  // Only the first alpha is left: no refused call registered a bot, nor did the refused imports of
  // delta leave a file.
  EXPECT_EQ(f.app->getBots().size(), 1u);
  EXPECT_FALSE(fs::exists(f.root() / "delta.json"));
}

TEST(QuorvelMain, ImportedBotIsDisabledAndConfiguredBotLaunchesWithoutSaving) {
  AppFixture f;
  auto bot = f.app->importBot("delta", obj(R"({"server":"s","port":" 6697 "})"));
  // The import turns the text " 6697 " into the number 6697 and adds "enabled": false, so that an
  // imported bot does not connect by itself.
  EXPECT_EQ(JsonFiles::read(f.root() / "delta.json"),
            obj(R"({"server":"s","port":6697,"enabled":false})"));
  EXPECT_FALSE(bot->facade().isEnabled());

  // A configured bot that is not running is launched on the given object without a save.
  auto stored = botSettings(R"({"enabled":false,"server":"x"})");
  // putBot only configures the bot; passing the same object to launchBot is what makes this a
  // launch of an existing configuration.
  f.settings->putBot("eps", stored);
  // From here on any save fails, so the launch of eps can succeed only if it does not try to save.
  blockMasterFile(f.root());
  auto eps = f.app->launchBot("eps", stored);
  EXPECT_EQ(eps->settings(), stored);
  EXPECT_FALSE(fs::exists(f.root() / "eps.json"));

  // A launch whose save fails leaves "bots" as it was.
  EXPECT_EQ(failure([&] { f.app->launchBot("zeta", botSettings()); }),
            "Unable to save bot configuration");
  // The new entry has to be taken out again after the failed save, or a later save would write a
  // bot that was never launched.
  EXPECT_FALSE(f.settings->hasBot("zeta"));
  EXPECT_EQ(f.app->getBotbyIdentifier("zeta"), nullptr);
}

TEST(QuorvelMain, OpenAiKeyUpdate) {
  AppFixture f;
  // The longest accepted key: 16384 characters pass, and the case with one more is refused.
  std::string longKey(16384, 'k');
  struct Case {
    std::optional<std::string> key;
    const char* result;
  } cases[] = {
      {std::nullopt, "Enter a non-empty OpenAI key without line breaks."},
      {"   ", "Enter a non-empty OpenAI key without line breaks."},
      {"sk\n", "Enter a non-empty OpenAI key without line breaks."},
      {"s\rk", "Enter a non-empty OpenAI key without line breaks."},
      {longKey + "k", "Enter a non-empty OpenAI key without line breaks."},
      {longKey, "<ok>"},
      {"  sk-1  ", "<ok>"},
  };
  // The cases run in order on one application, so the last accepted key is the one found below.
  // "sk\n" is refused although trimming would have removed the break: line breaks are looked for
  // in the text as given.
  for (const auto& c : cases) EXPECT_EQ(failure([&] { f.app->updateOpenAiKey(c.key); }), c.result);
  // Outer blanks are trimmed before storing: "  sk-1  " becomes "sk-1".
  EXPECT_EQ(f.settings->getText("openAiKey"), "sk-1");
  EXPECT_EQ(JsonFiles::read(f.root() / "quorvel.json").getText("openAiKey"), "sk-1");
  // "headless" belongs to one run, as a command-line choice, and must not end up in the stored
  // settings.
  EXPECT_FALSE(JsonFiles::read(f.root() / "quorvel.json").contains("headless"));
}

TEST(QuorvelMain, ApiSettingsUpdate) {
  AppFixture f;
  struct Case {
    bool enabled;
    std::int64_t port;
    std::optional<std::string> password;
    // The second case has two faults, port 65536 and a line break in the password, and expects the
    // port message: the port is checked first.
    const char* result;
  } refusals[] = {
      {false, 0, std::nullopt, "API port must be between 1 and 65535."},
      {false, 65536, "x\n", "API port must be between 1 and 65535."},
      {false, 8080, "a\rb", "API password cannot contain line breaks."},
      {true, 8080, std::nullopt, "Set an API password before enabling the web interface."},
      {true, 8080, "", "Set an API password before enabling the web interface."},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(failure([&] { f.app->updateApiSettings(c.enabled, c.port, c.password); }), c.result);
  // A refused update must not have stored even its valid parts, such as port 8080.
  EXPECT_FALSE(JsonFiles::read(f.root() / "quorvel.json").contains("apiPort"));

  f.app->updateApiSettings(false, 65535, std::nullopt);
  // With no password given and none stored, an empty text is stored. That is allowed here only
  // because the interface is off.
  EXPECT_EQ(f.settings->get("apiPassword"), json::Value(""));
  // A server object exists and carries the new port even while it is switched off; 65535 is the
  // highest port accepted.
  EXPECT_EQ(f.app->webServer()->port(), 65535);

  const int port = freePort();
  // Kept for comparison: the update puts a new server in place rather than changing the one handed
  // out earlier.
  auto before = f.app->webServer();
  f.app->updateApiSettings(true, port, "  ");  // blanks are a password
  EXPECT_NE(f.app->webServer(), before);
  EXPECT_TRUE(f.app->isApiServerRunning());
  EXPECT_TRUE(f.app->isWebInterfaceButtonShown());
  EXPECT_TRUE(canConnect(port));
  EXPECT_EQ(JsonFiles::read(f.root() / "quorvel.json"),
            json::Object({{"apiServer", true}, {"apiPort", port}, {"apiPassword", "  "}}));
  EXPECT_EQ(f.app->webInterfaceUri(), "http://127.0.0.1:" + std::to_string(port) + "/");

  // An empty password keeps the stored one; disabling closes the port.
  f.app->updateApiSettings(false, port, "");
  // The two blanks set above are still the password, neither trimmed nor replaced by the empty
  // text.
  EXPECT_EQ(f.settings->getText("apiPassword"), "  ");
  EXPECT_FALSE(f.app->isApiServerRunning());
  EXPECT_FALSE(f.app->isWebInterfaceButtonShown());
  EXPECT_FALSE(canConnect(port));

  // A port another process holds: saved, stopped, reported; a retry after it is freed starts.
  {
    boost::asio::io_context io;
    // The constructor binds and listens at once, and the port stays taken until the end of this
    // block.
    boost::asio::ip::tcp::acceptor holder(
        io, {boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port)});
    EXPECT_EQ(failure([&] { f.app->updateApiSettings(true, port, "pw"); }),
              "Settings saved, but the API server could not listen on port " +
                  std::to_string(port) + ".");
    // The failure comes after the save, so the settings already hold the new values while no
    // server runs.
    EXPECT_TRUE(f.settings->getBool("apiServer", false));
    EXPECT_EQ(f.settings->getText("apiPassword"), "pw");
    EXPECT_FALSE(f.app->isApiServerRunning());
    EXPECT_FALSE(f.app->isWebInterfaceButtonShown());
  }
  // No password is passed, so the "pw" saved by the failed attempt is used, which shows that it
  // was really stored.
  f.app->updateApiSettings(true, port, std::nullopt);
  EXPECT_TRUE(f.app->isApiServerRunning());
}

TEST(QuorvelMain, ApiUrlsUpdate) {
  AppFixture f(obj(R"({"modelsApiUrl":"http://old"})"));
  struct Case {
    const char* urls;
    const char* result;
  } cases[] = {
      {R"({"modelsApiUrl":5})", "modelsApiUrl must be text."},
      {R"({"modelsApiUrl":null})", "modelsApiUrl must be text."},
      {R"({"modelsApiUrl":"http://new","responsesApiUrl":"ftp://x"})",
       "responsesApiUrl must be an HTTP or HTTPS URL."},
      {R"({"completionsApiUrl":"http://a b"})", "Invalid URL for completionsApiUrl."},
  };
  // The third case pairs a valid modelsApiUrl with a bad responsesApiUrl. The old value must
  // survive it, so the whole set has to be checked before anything is applied.
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { f.app->updateApiUrls(obj(c.urls)); }), c.result);
  EXPECT_EQ(f.settings->getText("modelsApiUrl"), "http://old");

  // A key that is not one of the URL settings is passed over without an error and leaves the
  // stored URLs alone.
  f.app->updateApiUrls(obj(R"({"other":1})"));
  EXPECT_EQ(JsonFiles::read(f.root() / "quorvel.json").getText("modelsApiUrl"), "http://old");
  f.app->updateApiUrls(obj(R"({"modelsApiUrl":"   ","responsesApiUrl":" https://r/v1 "})"));
  EXPECT_FALSE(f.settings->has("modelsApiUrl"));
  EXPECT_EQ(f.settings->getText("responsesApiUrl"), "https://r/v1");
  EXPECT_EQ(JsonFiles::read(f.root() / "quorvel.json"),
            obj(R"({"responsesApiUrl":"https://r/v1"})"));
}

TEST(QuorvelMain, FailedSavesLeaveTheLiveSettingsUnchanged) {
  AppFixture f(obj(R"({"openAiKey":"old","apiPort":7000,"modelsApiUrl":"http://m"})"));
  // The bot must be launched before the master file is blocked, since its own launch saves.
  auto bot = f.app->launchBot("alpha", botSettings(R"({"enabled":false,"port":6667})"));
  blockMasterFile(f.root());
  EXPECT_NE(failure([&] { f.app->updateOpenAiKey("new"); }), "<ok>");
  EXPECT_NE(failure([&] { f.app->updateApiSettings(false, 7001, "pw"); }), "<ok>");
  EXPECT_NE(failure([&] { f.app->updateApiUrls(obj(R"({"modelsApiUrl":""})")); }), "<ok>");
  // One changed and one removed option, so that undoing has both kinds of change to deal with.
  // Blocking the master file is enough to make a bot's update fail too.
  EXPECT_NE(failure([&] { f.app->updateBotOptions(*bot, obj(R"({"port":6697,"server":null})")); }),
            "<ok>");
  // From here each live value is the one from before its failed update: a save that fails must not
  // leave memory ahead of the disk.
  EXPECT_EQ(f.settings->getText("openAiKey"), "old");
  EXPECT_EQ(f.settings->getInt("apiPort", 0), 7000);
  EXPECT_FALSE(f.settings->has("apiPassword"));
  EXPECT_EQ(f.settings->getText("modelsApiUrl"), "http://m");
  EXPECT_EQ(bot->settings()->getInt("port", 0), 6667);

  // persistSettings logs the failure and reports it with its own message.
  EXPECT_EQ(failure([&] { f.app->saveSettings(); }), "Unable to save bot configuration");
  EXPECT_TRUE(fs::exists(f.app->logsFolder() / "exceptions.log"));
}

TEST(QuorvelMain, BotOptionsAndSaveSettings) {
  AppFixture f;
  auto bot =
      f.app->launchBot("alpha", botSettings(R"({"enabled":false,"server":"s","port":6667})"));
  // A null removes the option and any other value replaces it; the result is saved by the same
  // call.
  f.app->updateBotOptions(*bot, obj(R"({"port":6697,"server":null})"));
  EXPECT_EQ(bot->settings()->getInt("port", 0), 6697);
  EXPECT_FALSE(bot->settings()->get("server"));
  EXPECT_EQ(JsonFiles::read(f.root() / "alpha.json").getInt("port", 0), 6697);
  EXPECT_FALSE(JsonFiles::read(f.root() / "alpha.json").contains("server"));

  // Changing the shared object directly writes nothing by itself; the change reaches the disk with
  // saveSettings below.
  bot->settings()->set("model", "gpt-4o");
  f.app->saveSettings();
  EXPECT_EQ(JsonFiles::read(f.root() / "alpha.json").getText("model"), "gpt-4o");
}

TEST(QuorvelMain, OnlyARegisteredBotWritesItsOptions) {
  // An editor or settings save that comes after the removal brings nothing back.
  AppFixture f;
  auto removed = f.app->launchBot("alpha", botSettings(R"({"enabled":false,"port":6667})"));
  f.app->removeBot(removed);
  EXPECT_EQ(failure([&] { f.app->updateBotOptions(*removed, obj(R"({"port":6697})")); }),
            "Bot not found: alpha");
  EXPECT_FALSE(fs::exists(f.root() / "alpha.json"));
  EXPECT_FALSE(f.settings->hasBot("alpha"));
  // The refusal comes before the options are touched, so even the removed bot's own object keeps
  // port 6667.
  EXPECT_EQ(removed->settings()->getInt("port", 0), 6667);

  // Nor does it write over a newer bot of its identifier.
  auto newer = f.app->launchBot("alpha", botSettings(R"({"enabled":false,"port":7000})"));
  EXPECT_EQ(failure([&] { f.app->updateBotOptions(*removed, obj(R"({"port":6697})")); }),
            "Bot not found: alpha");
  EXPECT_EQ(JsonFiles::read(f.root() / "alpha.json").getInt("port", 0), 7000);
  // The registry now holds the newer bot's object. The check must therefore go by the bot itself,
  // since both bots answer to "alpha".
  EXPECT_EQ(f.settings->bot("alpha"), newer->settings());
  // The same change passes for the registered bot, so it was the removed bot and not the option
  // that was refused.
  f.app->updateBotOptions(*newer, obj(R"({"port":6697})"));
  EXPECT_EQ(JsonFiles::read(f.root() / "alpha.json").getInt("port", 0), 6697);
}

TEST(QuorvelMain, StartLaunchesConfiguredBotsAndEndsWithoutKey) {
  TempDir unused;
  AppFixture f;
  f.settings->putBot("ok", botSettings());
  f.settings->putBot("bad", std::make_shared<json::SharedObject>(obj(R"({"enabled":false})")));
  // A blank is not allowed in an identifier, so this entry cannot be launched; the other two must
  // start all the same.
  f.settings->putBot("x y", botSettings());
  f.app->start();
  EXPECT_EQ(f.exitStatus.load(), 0);  // no "openAiKey" and no terminal
  EXPECT_NE(f.app->getBotbyIdentifier("ok"), nullptr);
  EXPECT_NE(f.app->getBotbyIdentifier("bad"), nullptr);
  EXPECT_EQ(f.app->getBotbyIdentifier("x y"), nullptr);
  EXPECT_TRUE(fs::exists(f.app->logsFolder() / "exceptions.log"));
  f.app->start();  // a second start does nothing
}

TEST(QuorvelMain, StoredApiPortOutsideTheRangeNeverListens) {
  const int port = freePort();
  // Adding 2^32 gives a number whose low 32 bits are the free port: 4294967296 + 8080 = 4294975376
  // would become 8080 again if it were cut to 32 bits before the range check. With 0 the system
  // would choose a port itself.
  for (const std::string& stored : {std::to_string(4294967296LL + port), std::string("0")}) {
    AppFixture f(json::Parser::parseObject(R"({"apiServer":true,"apiPassword":"pw","apiPort":)" +
                                           stored + "}"));
    EXPECT_FALSE(f.app->isApiServerRunning()) << stored;
    EXPECT_FALSE(canConnect(port)) << stored;
  }
}

TEST(QuorvelMain, BotListLookUpsRunBesideLaunchesAndRemovals) {
  AppFixture f;
  auto first = f.app->launchBot("first", botSettings());
  // Atomic because the main thread writes it while the reader polls it.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // The index must stay 0 whatever is added or removed behind it. "b0" sorts before "first",
      // so this also relies on the list keeping launch order.
      EXPECT_EQ(f.app->getMainListIndex(*first), 0);
      f.app->botListLabels();
    }
  });
  for (int i = 0; i < 10; ++i)
    f.app->removeBot(f.app->launchBot("b" + std::to_string(i), botSettings()));
  // Must be set before the join, or the reader would never leave its loop.
  done = true;
  reader.join();
  EXPECT_EQ(f.app->botListLabels(), std::vector<std::string>{"first"});
}

TEST(QuorvelMain, WithoutWebSessionsNoBotEventIsWanted) {
  using Kind = QuorvelListener::Kind;
  AppFixture f;
  auto bot = f.app->launchBot("alpha", botSettings());
  // With nobody listening for them, these events need not be prepared at all.
  for (Kind kind : {Kind::BotStats, Kind::ChannelMessage, Kind::PrivateMessage,
                    Kind::PreambleChange, Kind::SettingsNeeded})
    EXPECT_FALSE(f.app->listenersWant(*bot, kind)) << static_cast<int>(kind);
}

namespace {

/// What tells whether a file was written again: its inode (a write replaces it) and mtime.
struct FileMark {
  // Two values, because a replacement within the clock's resolution could leave the time equal,
  // and a freed inode number can be used again.
  ino_t inode = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark mark(const fs::path& file) {
  struct stat st {};
  // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value. For a
  // missing file the test fails and the mark is all zeros.
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return {st.st_ino,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

/// One run of the application on the folder: loads it, starts the bots, lets `during` change
/// them, and shuts down (saving the settings).
void runOnce(const fs::path& root, const std::function<void(QuorvelMain&)>& during = {}) {
  auto config = std::make_shared<ConfigDirectory>(root);
  json::Object loaded = config->load(std::nullopt);
  // Set after loading, so it acts on this run without being part of what the folder's files said.
  loaded.set("headless", true);
  auto settings = std::make_shared<MasterSettings>(std::move(loaded));
  auto model = std::make_shared<ChatGPT>(*settings);
  // -1 means that no exit status was reported. It is declared before the application, whose
  // callback refers to it, and so outlives it.
  std::atomic<int> status{-1};
  QuorvelMain::Setup setup{
      settings, config, model, false, [&](int s) { status = s; }, {}, irc::test::fastTuning()};
  QuorvelMain app(std::move(setup));
  app.start();
  // An empty std::function throws when called, and the default argument is an empty one.
  if (during) during(app);
  app.shutdown();
  // These folders hold a key, so start() does not end the run for lack of one and the status is
  // read after the shutdown.
  EXPECT_EQ(status.load(), 0);
}

}  // namespace

TEST(QuorvelMain, ShutdownWritesOnlyTheSettingsFilesThatChanged) {
  TempDir dir;
  const fs::path root = dir.path() / "conf";
  fs::create_directories(root);
  writeFile(root / "quorvel.json", R"({"openAiKey": "sk-test", "apiServer": false})");
  writeFile(root / "alpha.json", R"({"enabled": false, "nickname": "alpha"})");
  writeFile(root / "beta.json", R"({"enabled": false, "nickname": "beta"})");
  runOnce(root);  // the first run writes the files in the program's own form
  const fs::path files[] = {root / "quorvel.json", root / "alpha.json", root / "beta.json"};
  std::vector<FileMark> before;
  // Taken only after the first run, because that one may rewrite the hand-written files in another
  // layout.
  for (const auto& file : files) before.push_back(mark(file));
  const std::string betaText = slurp(root / "beta.json");

  runOnce(root);  // nothing changed: nothing is written
  for (std::size_t i = 0; i < std::size(files); ++i)
    EXPECT_EQ(mark(files[i]), before[i]) << files[i];
  EXPECT_EQ(slurp(root / "beta.json"), betaText);

  runOnce(root, [](QuorvelMain& app) {
    app.getBotbyIdentifier("beta")->settings()->set("model", "gpt-4o");
  });
  // The two files beside the changed one must keep both inode and time: saving goes file by file
  // and skips equal content.
  EXPECT_EQ(mark(files[0]), before[0]);
  EXPECT_EQ(mark(files[1]), before[1]);
  EXPECT_NE(mark(files[2]), before[2]) << "the changed bot's file is written";
  EXPECT_EQ(JsonFiles::read(root / "beta.json").getText("model"), "gpt-4o");
}
