#include "app/CommandLine.h"

#include <boost/program_options.hpp>

#include "util/Errors.h"

namespace quorvel {
namespace po = boost::program_options;
namespace {

po::options_description options() {
  po::options_description desc;
  desc.add_options()("help,?", "Shows help")("config,f",
                                             po::value<std::string>()->value_name("<arg>"),
                                             "Specify a config directory (or legacy .json file)")(
      "gui,g", "Turn on GUI mode")("headless,h", "Turn on Headless mode")(
      "log-output,l", po::value<std::string>()->value_name("<arg>"), "Specify log output path");
  return desc;
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& words) {
  po::options_description desc = options();
  // Words that are not options come out as nameless positional entries and are skipped
  // below. The occurrences are read directly rather than stored, so an option given twice
  // is no error: a flag stays set and a value option keeps its first value.
  auto parsed =
      po::command_line_parser(words)
          .options(desc)
          .style(po::command_line_style::default_style | po::command_line_style::allow_guessing)
          .run();

  CommandLine cl;
  for (const auto& option : parsed.options) {
    const std::string& key = option.string_key;
    if (key == "help")
      cl.help = true;
    else if (key == "gui")
      cl.gui = true;
    else if (key == "headless")
      cl.headless = true;
    else if (key == "config" && !cl.config && !option.value.empty())
      cl.config = option.value.front();
    else if (key == "log-output" && !cl.logOutput && !option.value.empty())
      cl.logOutput = option.value.front();
  }
  return cl;
}

void CommandLine::printHelp(std::ostream& out) {
  out << "usage: quorvel [-?] [-f <arg>] [-g] [-h] [-l <arg>]\n"
      << "Quorvel: An IRC Bot for chatGPT\n"
      << options() << "\n";
  out.flush();
  if (!out) throw IoError("Unable to print the help");
}

}  // namespace quorvel
