/*
 * Pins down how command words become options. Table rows are parsed and rendered by summary into
 * one string, so each row checks the options that are set and those that must be absent. Refused
 * words, the help text and a failing output stream are checked separately.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/CommandLine.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {

// The parsed options in one line, for table comparisons.
std::string summary(const std::vector<std::string>& words) {
  // The order is fixed here and does not follow the words. An empty value still prints "config= ",
  // which tells it from an option not given.
  CommandLine cl = CommandLine::parse(words);
  std::string out;
  if (cl.help) out += "help ";
  if (cl.config) out += "config=" + *cl.config + " ";
  if (cl.gui) out += "gui ";
  if (cl.headless) out += "headless ";
  if (cl.logOutput) out += "log=" + *cl.logOutput + " ";
  return out;
}

}  // namespace

// In the row with "--", the "-x" after it is skipped like any plain word, although it is an error
// when given alone.
TEST(CommandLine, ValuesAbbreviationsAndIgnoredWords) {
  struct Case {
    std::vector<std::string> words;
    const char* parsed;
  } cases[] = {
      {{"-fDIR", "--log-output=L"}, "config=DIR log=L "},
      {{"--conf", "DIR", "--head"}, "config=DIR headless "},
      // A value that reads like the prefix of a long option is still a value.
      {{"-f", "conf", "-l", "log"}, "config=conf log=log "},
      {{"--config", "help", "-l", "g"}, "config=help log=g "},
      {{"-f", ""}, "config= "},
      {{"word", "-h", "other", "--", "-x"}, "headless "},
      {{"-hg"}, "gui headless "},
      // Giving an option twice is no error; a value option keeps its first value.
      {{"-h", "--headless", "-f", "a", "--config=b"}, "config=a headless "},
      {{"-?", "-h"}, "help headless "},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.words), c.parsed) << c.words.size();
}

// "--h" fails because it fits both --help and --headless; "-l" fails because "-h" is an option and
// not its value.
TEST(CommandLine, ParseErrors) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-x"}, {"-f"}, {"--h"}, {"--bogus"}, {"-l", "-h"}}) {
    EXPECT_ANY_THROW(CommandLine::parse(words)) << words.front();
  }
}

TEST(CommandLine, HelpText) {
  std::ostringstream out;
  CommandLine::printHelp(out);
  const std::string text = out.str();
  for (const char* part :
       {"quorvel", "Quorvel: An IRC Bot for chatGPT", "-? [ --help ]", "Shows help",
        "-f [ --config ]", "Specify a config directory (or legacy .json file)", "-g [ --gui ]",
        "Turn on GUI mode", "-h [ --headless ]", "Turn on Headless mode", "-l [ --log-output ]",
        "Specify log output path"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_LT(text.find("--help"), text.find("--config"));
  EXPECT_LT(text.find("--config"), text.find("--gui"));
  EXPECT_LT(text.find("--gui"), text.find("--headless"));
  EXPECT_LT(text.find("--headless"), text.find("--log-output"));
}

TEST(CommandLine, HelpOnAFailingStreamIsAnError) {
  // A stream without a buffer starts in the bad state, so everything written to it fails.
  std::ostream broken(nullptr);
  EXPECT_THROW(CommandLine::printHelp(broken), IoError);
}
