#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <utility>

#include "util/Threads.h"

using namespace quorvel;

// Linux keeps 15 bytes of a thread name. A name that fits stays whole; a longer one is cut at
// most there, and never inside a UTF-8 character.
TEST(Threads, NamesAreCutOnlyWhenTooLongAndOnlyBetweenCharacters) {
  const std::string e = "\u00e9";          // 2 bytes
  const std::string euro = "\u20ac";       // 3 bytes
  const std::string smile = "\U0001F600";  // 4 bytes
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"", ""},
      {"bot-" + e, "bot-" + e},
      {"Quorvel Reply", "Quorvel Reply"},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"abcdefghijklmnop", "abcdefghijklmno"},
      {"abcdefghijklm" + e, "abcdefghijklm" + e},            // 15 bytes: fits
      {"abcdefghijklmn" + e, "abcdefghijklmn"},              // the cut would split it
      {"abcdefghijklm" + euro, "abcdefghijklm"},             // cut after its first byte
      {"abcdefghijkl" + euro + "x", "abcdefghijkl" + euro},  // the cut falls between
      {"abcdefghijkl" + smile, "abcdefghijkl"},
      {"abcdefghijk" + smile + "y", "abcdefghijk" + smile},
      {e + e + e + e + e + e + e + e, e + e + e + e + e + e + e},
  };
  for (const auto& c : cases) EXPECT_EQ(Threads::threadName(c.name), c.expected) << c.name;
}

TEST(Threads, AStartedThreadCarriesItsName) {
  const std::pair<std::string, std::string> cases[] = {
      {"bot-\u00fc", "bot-\u00fc"}, {"Quorvel Reply k\u00fc", "Quorvel Reply k"}};
  for (const auto& [name, expected] : cases) {
    char seen[16] = {};
    Threads::start(name, [&seen] {
      ::pthread_getname_np(::pthread_self(), seen, sizeof seen);
    }).join();
    EXPECT_EQ(std::string(seen), expected) << name;
  }
}
