#include "app/ProcessEntry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConfigDirectory.h"
#include "app/HomeFolder.h"
#include "app/QuorvelMain.h"
#include "core/MasterSettings.h"
#include "model/ChatGPT.h"
#include "tui/TerminalShell.h"
#include "tui/toolkit/StandardError.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

void printFailure(const std::exception_ptr& failure) {
  std::cerr << ErrorText::describe(failure) << std::flush;
}

// SIGTERM, SIGINT and SIGHUP end the process through the same shutdown as F12: the handler
// only writes the signal into a pipe, and the main thread reads it and shuts down.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(stopPipe[1], &byte, 1);
  errno = saved;
}

// Before any thread starts and before the terminal is taken over (ncurses then leaves these
// signals to us).
void installStopSignals() {
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return;
  ::fcntl(stopPipe[1], F_SETFL, ::fcntl(stopPipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// ThreadSanitizer delivers a signal only when the thread runs, so under it the wait wakes now
// and then; otherwise an idle process does not wake for it at all.
#if defined(__SANITIZE_THREAD__)
constexpr int kStopPollMillis = 200;
#else
constexpr int kStopPollMillis = -1;
#endif

// Blocks the calling thread until a stop signal has arrived.
void waitForStopSignal() {
  for (;;) {
    if (stopPipe[0] < 0) {
      ::pause();  // no pipe: the signals keep their default effect
      continue;
    }
    pollfd wait{stopPipe[0], POLLIN, 0};
    if (::poll(&wait, 1, kStopPollMillis) <= 0) continue;
    unsigned char byte = 0;
    if (::read(stopPipe[0], &byte, 1) == 1) return;
  }
}

// A log file that fails, or works again, says so on standard error. While the terminal
// interface is drawn nothing may reach the terminal: the notice then also goes to the
// process exception log, where the operator can read it at once, and reaches standard error
// once the terminal is restored (the exception log may be the file that fails).
void routeLogNotices() {
  ProcessLog::setNotices([](std::string_view line) {
    if (tui::StandardError::interfaceDrawn())
      ProcessLog::append("exceptions.log", line.substr(0, line.find_last_not_of('\n') + 1));
    tui::StandardError::writeAfterRestore(line);
  });
}

}  // namespace

int ProcessEntry::main(int argc, char** argv) {
  static std::unique_ptr<QuorvelMain> app;  // lives until the process ends
  installStopSignals();
  routeLogNotices();
  fs::path home = HomeFolder::find();
  try {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = CommandLine::parse(words);
    if (cl.help) {
      try {
        CommandLine::printHelp(std::cout);
      } catch (...) {
        printFailure(std::current_exception());
      }
      exitProcess(0);
    }

    const fs::path legacy = home / ".quorvel.json";
    const fs::path directory = cl.config ? fs::path(*cl.config) : home / ".quorvel";
    auto config = std::make_shared<ConfigDirectory>(directory);
    std::optional<fs::path> loadFrom;
    if (!cl.config)
      loadFrom = legacy;
    else if (Text::endsWith(*cl.config, ".json"))
      loadFrom = fs::path(*cl.config);
    auto settings = std::make_shared<MasterSettings>(config->load(loadFrom));
    if (cl.logOutput) settings->set("logPath", *cl.logOutput);
    if (cl.gui) settings->set("guiMode", true);
    if (cl.headless) settings->set("headless", true);

    auto model = std::make_shared<ChatGPT>(*settings);
    QuorvelMain::Setup setup;
    setup.settings = settings;
    setup.config = config;
    setup.model = model;
    setup.exit = [](int status) { exitProcess(status); };
    app = std::make_unique<QuorvelMain>(std::move(setup));
    app->start();
  } catch (...) {
    // Threads may already run: end the process here rather than through static destructors.
    if (app) app->terminal().restore();
    printFailure(std::current_exception());
    exitProcess(1);
  }
  // The main thread waits for a stop signal; F12 and the other exit paths end the process
  // from their own threads.
  waitForStopSignal();
  app->shutdown();
  for (;;) ::pause();
}

void ProcessEntry::exitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quorvel
