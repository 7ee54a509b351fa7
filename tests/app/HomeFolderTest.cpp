#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "app/HomeFolder.h"

using namespace quorvel;
namespace fs = std::filesystem;

// HOME counts when it is an absolute path; unset, empty or relative, the password database's
// entry of this account does.
TEST(HomeFolder, HomeWhenAbsoluteElseThePasswordDatabase) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const fs::path database = account->pw_dir;
  struct Case {
    const char* home;
    fs::path expected;
  } cases[] = {
      {"/tmp/elsewhere", "/tmp/elsewhere"},
      {"/", "/"},
      {"/tmp/with space/", "/tmp/with space/"},
      {nullptr, database},
      {"", database},
      {"relative/home", database},
      {"~", database},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HomeFolder::choose(c.home), c.expected) << (c.home ? c.home : "(unset)");
}
