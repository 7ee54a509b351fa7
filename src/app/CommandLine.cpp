#include "app/CommandLine.h"

#include <boost/program_options.hpp>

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
  auto parsed =
      po::command_line_parser(words)
          .options(desc)
          .style(po::command_line_style::default_style | po::command_line_style::allow_guessing)
          .extra_style_parser([](std::vector<std::string>& args) {
            std::vector<po::option> out;
            // A word that is not an option is dropped here, before the
            // option parser sees it.
            if (!args.empty() && (args.front().empty() || args.front()[0] != '-')) {
              po::option ignored;
              ignored.unregistered = true;
              ignored.original_tokens.push_back(args.front());
              args.erase(args.begin());
              out.push_back(std::move(ignored));
            }
            return out;
          })
          .run();
  po::variables_map vm;
  po::store(parsed, vm);
  po::notify(vm);

  CommandLine cl;
  cl.help = vm.count("help") > 0;
  if (vm.count("config")) cl.config = vm["config"].as<std::string>();
  cl.gui = vm.count("gui") > 0;
  cl.headless = vm.count("headless") > 0;
  if (vm.count("log-output")) cl.logOutput = vm["log-output"].as<std::string>();
  return cl;
}

void CommandLine::printHelp(std::ostream& out) {
  out << "usage: quorvel [-?] [-f <arg>] [-g] [-h] [-l <arg>]\n"
      << "Quorvel: An IRC Bot for chatGPT\n"
      << options() << "\n";
  out.flush();
}

}  // namespace quorvel
