#pragma once
// The command line: the five options, unique-prefix abbreviations of the long forms, values
// joined or following, other words ignored; and the help text. Stateless; main thread.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {

class CommandLine {
 public:
  bool help = false;
  std::optional<std::string> config;
  bool gui = false;
  bool headless = false;
  std::optional<std::string> logOutput;

  /// Parses the words after the program name. Throws the parser's error (naming the
  /// option) for an unknown or ambiguous option or a missing value.
  static CommandLine parse(const std::vector<std::string>& words);
  /// Usage line, header, one row per option and an empty footer. Throws IoError when
  /// the stream fails.
  static void printHelp(std::ostream& out);
};

}  // namespace quorvel
