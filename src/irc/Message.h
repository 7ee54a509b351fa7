#pragma once
// One IRC protocol line as a value: message tags, prefix, command and parameters, with
// parsing and serialising that round-trip. Plain value; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::irc {

/// The sender named by a message prefix ("nick!user@host"; a server name has no "!").
struct User {
  std::string nick;
  std::string user;
  std::string host;
  static User fromPrefix(std::string_view prefix);
  bool operator==(const User&) const = default;
};

class Message final {
 public:
  /// What a message is, decided once from its command and text.
  enum class Kind { Numeric, Privmsg, Notice, Ctcp, CtcpReply, Action, Other };

  std::vector<std::pair<std::string, std::string>> tags;  // in line order, values unescaped
  std::string prefix;                                     // without the leading ':'
  std::string command;                                    // upper-cased
  std::vector<std::string> params;

  Message() = default;
  Message(std::string command, std::vector<std::string> params);

  /// Parses one line without its line ending; empty or command-less lines give nothing.
  static std::optional<Message> parse(std::string_view line);
  /// The line without its line ending; the last parameter is written as trailing when needed.
  std::string toString() const;

  Kind kind() const;
  /// The three-digit numeric, or -1 for a named command.
  int numeric() const;
  /// The parameter at index, or the empty text.
  const std::string& param(std::size_t index) const;
  User source() const { return User::fromPrefix(prefix); }

  /// For CTCP messages: the CTCP command ("ACTION", "VERSION"...) and its argument.
  std::string ctcpCommand() const;
  std::string ctcpArgument() const;

  bool operator==(const Message&) const = default;
};

}  // namespace quorvel::irc
