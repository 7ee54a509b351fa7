/*
 * Hands an address to the desktop's URL opener and waits for that process to finish. open builds
 * the word list with command, always for Linux, and run spawns it, collects its status and turns a
 * start error, a wait error or a nonzero exit into an IoError.
 */
#include "app/BrowserLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/Errors.h"

extern char** environ;

namespace quorvel {

std::vector<std::string> BrowserLauncher::command(std::string_view osName, std::string_view uri) {
  if (osName.starts_with("Windows"))
    return {"rundll32", "url.dll,FileProtocolHandler", std::string(uri)};
  if (osName.starts_with("Mac")) return {"open", std::string(uri)};
  return {"xdg-open", std::string(uri)};
}

void BrowserLauncher::open(std::string_view uri) { run(command("Linux", uri)); }

void BrowserLauncher::run(const std::vector<std::string>& words) {
  if (words.empty()) throw IoError("No browser launcher command");
  std::vector<char*> argv;
  // The pointers borrow from words, so words must stay unchanged until the spawn returns.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  // The child gets /dev/null for all three standard streams, so it cannot take keys from a
  // terminal interface or print over it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw IoError("Cannot run program \"" + words[0] + "\": " + std::strerror(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw IoError(std::string("Browser launch wait failed: ") + std::strerror(errno));
  }
  // A child killed by signal 9 counts as 128 + 9 = 137, as in shells.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) throw IoError("Browser launcher exited with status " + std::to_string(code));
}

}  // namespace quorvel
