/*
 * Checks which words open a URL on each operating system, and that running them turns a nonzero
 * exit status or a missing program into an IoError.
 */
#include <gtest/gtest.h>

#include "app/BrowserLauncher.h"
#include "util/Errors.h"

using namespace quorvel;

TEST(BrowserLauncher, CommandWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(BrowserLauncher::command("Linux", "http://x/"), (V{"xdg-open", "http://x/"}));
  EXPECT_EQ(BrowserLauncher::command("Windows 11", "http://x/"),
            (V{"rundll32", "url.dll,FileProtocolHandler", "http://x/"}));
  EXPECT_EQ(BrowserLauncher::command("Mac OS X", "http://x/"), (V{"open", "http://x/"}));
}

TEST(BrowserLauncher, ExitStatusAndMissingProgram) {
  try {
    BrowserLauncher::run({"sh", "-c", "exit 3"});
    // Reached only if run returns normally, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Browser launcher exited with status 3");
  }
  EXPECT_NO_THROW(BrowserLauncher::run({"true"}));
  EXPECT_THROW(BrowserLauncher::run({"/nonexistent/opener", "x"}), IoError);
}
