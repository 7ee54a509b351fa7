/*
 * Builds the text of outgoing IRC commands. Each builder first passes its arguments through the
 * require helpers, which throw before any line is returned, and then joins them in protocol order.
 * Message text that is too long is split over several lines by splitLines, whereas CTCP text, kick
 * lines and topics are cut to a single line. The lines are returned without CR LF. redact works
 * the other way round, taking a finished line apart to hide its arguments.
 */
#include "irc/ClientCommands.h"

#include <cctype>

#include "irc/MessageSplitter.h"
#include "util/Errors.h"

namespace quorvel::irc {

namespace {

bool hasBreakOrNul(std::string_view s) {
  // The explicit length 3 is needed because the set contains NUL; built from the bare literal, the
  // view would end before it and only CR and LF would be found.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void requireTarget(std::string_view what, std::string_view value) {
  if (value.empty()) throw InvalidArgument(std::string(what) + " is missing");
  ClientCommands::requireClean(what, value);
  if (value.find(' ') != std::string_view::npos)
    throw InvalidArgument(std::string(what) + " must not contain a space");
}

// IRC separates channels and keys in a list with commas, so "#a,#b" would name two channels where
// the caller meant one. Only the key of a join may be empty.
void requireChannelWord(std::string_view what, std::string_view value, bool allowEmpty) {
  if (value.empty() && !allowEmpty) throw InvalidArgument(std::string(what) + " is missing");
  ClientCommands::requireClean(what, value);
  if (value.find_first_of(" ,") != std::string_view::npos)
    throw InvalidArgument(std::string(what) + " must not contain a space or comma");
}

std::vector<std::string> splitLines(std::string_view prefix, const char* command,
                                    const std::string& target, const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // The budget counts the prefix, command and target, because the server repeats them all when it
  // relays the line to others.
  std::size_t budget = MessageSplitter::budget(prefix, command, target);
  for (auto& piece : MessageSplitter::split(text, budget)) {
    // An empty piece would give a line with nothing after the colon, so it is left out; the result
    // can therefore have fewer lines than there were pieces.
    if (piece.empty()) continue;
    lines.push_back(std::string(command) + " " + target + " :" + piece);
  }
  return lines;
}

}  // namespace

void ClientCommands::requireClean(std::string_view what, std::string_view value) {
  // CR or LF would end the line early, and the server would read the rest as a separate command.
  if (hasBreakOrNul(value))
    throw InvalidArgument(std::string(what) + " must not contain CR, LF or NUL");
}

void ClientCommands::requireWord(std::string_view what, std::string_view value) {
  if (value.empty()) throw InvalidArgument(std::string(what) + " is missing");
  requireClean(what, value);
  // A leading ':' marks the last parameter in IRC syntax, so the server would take it and
  // everything after it as one value. front() needs the check for empty above.
  if (value.find(' ') != std::string_view::npos || value.front() == ':')
    throw InvalidArgument(std::string(what) + " must be a single word");
}

std::vector<std::string> ClientCommands::privmsg(std::string_view relayPrefix,
                                                 const std::string& target,
                                                 const std::string& text) {
  requireTarget("target", target);
  requireClean("message text", text);
  return splitLines(relayPrefix, "PRIVMSG", target, text);
}

std::vector<std::string> ClientCommands::notice(std::string_view relayPrefix,
                                                const std::string& target,
                                                const std::string& text) {
  requireTarget("target", target);
  requireClean("notice text", text);
  return splitLines(relayPrefix, "NOTICE", target, text);
}

std::string ClientCommands::ctcp(std::string_view relayPrefix, const std::string& target,
                                 const std::string& text) {
  requireTarget("CTCP target", target);
  requireClean("CTCP text", text);
  // \x01 marks both ends of a CTCP request, so one inside the text would end it early.
  if (text.find('\x01') != std::string::npos)
    throw InvalidArgument("CTCP text must not contain \\x01");
  std::size_t budget = MessageSplitter::budget(relayPrefix, "PRIVMSG", target);
  // Two bytes are kept for the \x01 marks. The test stops the unsigned subtraction from wrapping:
  // a budget of 1 gives 0, not a huge length. Text beyond the cut is not sent.
  std::string body(MessageSplitter::cut(text, budget > 2 ? budget - 2 : 0));
  return "PRIVMSG " + target + " :\x01" + body + "\x01";
}

std::vector<std::string> ClientCommands::modes(const std::string& channel,
                                               const std::vector<ModeChange>& changes,
                                               int perLine) {
  requireChannelWord("channel name", channel, false);
  std::vector<std::string> lines;
  // perLine is the step of this loop and must be at least 1. Four changes at 3 per line start
  // lines at 0 and 3, giving one line of three and one of a single change.
  for (std::size_t i = 0; i < changes.size(); i += static_cast<std::size_t>(perLine)) {
    std::string modes, params;
    char sign = 0;
    for (std::size_t j = i; j < changes.size() && j < i + static_cast<std::size_t>(perLine); ++j) {
      const ModeChange& change = changes[j];
      if (!std::isalpha(static_cast<unsigned char>(change.mode)))
        throw InvalidArgument("mode must be a letter");
      char s = change.adding ? '+' : '-';
      // A sign is written only when the direction changes, and sign is reset for each line so that
      // every line opens with its own. Adding o for ann and v for bob, then removing b for x,
      // gives "+ov-b ann bob x".
      if (s != sign) modes += (sign = s);
      modes += change.mode;
      if (change.parameter) {
        requireWord("mode parameter", *change.parameter);
        // Parameters follow in the order of their letters, which is how the server pairs them up.
        params += " " + *change.parameter;
      }
    }
    lines.push_back("MODE " + channel + " " + modes + params);
  }
  return lines;
}

std::string ClientCommands::kick(const std::string& channel, const std::string& nickname,
                                 const std::optional<std::string>& reason) {
  requireChannelWord("channel name", channel, false);
  requireWord("nickname", nickname);
  std::string line = "KICK " + channel + " " + nickname;
  if (reason && !reason->empty()) {
    requireClean("kick reason", *reason);
    line += " :" + *reason;
  }
  // Two bytes are left for the CR LF. The reason stands last, so it is the first part to be
  // shortened.
  return std::string(MessageSplitter::cut(line, MessageSplitter::kMaxLine - 2));
}

// An empty topic still yields "TOPIC #chan :", which asks the server to clear the topic; without
// the colon the command would only query it.
std::string ClientCommands::topic(const std::string& channel, const std::string& topic) {
  requireChannelWord("channel name", channel, false);
  requireClean("topic", topic);
  return std::string(
      MessageSplitter::cut("TOPIC " + channel + " :" + topic, MessageSplitter::kMaxLine - 2));
}

std::string ClientCommands::invite(const std::string& nickname, const std::string& channel) {
  requireWord("nickname", nickname);
  requireChannelWord("channel name", channel, false);
  return "INVITE " + nickname + " " + channel;
}

std::string ClientCommands::join(const std::string& channel) {
  requireChannelWord("channel name", channel, false);
  return "JOIN " + channel;
}

std::string ClientCommands::join(const std::string& channel, const std::string& key) {
  requireChannelWord("channel name", channel, false);
  requireChannelWord("channel key", key, true);
  // The colon makes an empty key a real parameter: "JOIN #a :" carries one, while "JOIN #a " would
  // carry none.
  return "JOIN " + channel + (key.empty() ? " :" : " " + key);
}

std::string ClientCommands::part(const std::string& channel, const std::string& reason) {
  requireChannelWord("channel name", channel, false);
  requireClean("part reason", reason);
  return "PART " + channel + " :" + reason;
}

std::string ClientCommands::raw(const std::string& line) {
  if (line.empty()) throw InvalidArgument("line is missing");
  requireClean("line", line);
  return line;
}

std::string ClientCommands::redact(std::string_view line) {
  std::string_view rest = line;
  std::size_t start = 0;
  // Tags ('@') and source (':') may precede the command, in that order. start moves past each one
  // present: in ":me PASS x" it goes from 0 to 4. A line that ends before a command is returned
  // unchanged.
  for (char lead : {'@', ':'}) {
    if (rest.size() > start && rest[start] == lead) {
      auto space = rest.find(' ', start);
      if (space == std::string_view::npos) return std::string(line);
      start = rest.find_first_not_of(' ', space);
      if (start == std::string_view::npos) return std::string(line);
    }
  }
  auto end = rest.find(' ', start);
  std::string command(
      rest.substr(start, end == std::string_view::npos ? rest.size() - start : end - start));
  // IRC commands ignore case, so "oper" must be recognised too. The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  for (auto& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (command != "PASS" && command != "OPER") return std::string(line);
  // Whatever came before the command is kept, so ":me pass x" becomes ":me PASS ***".
  return std::string(rest.substr(0, start)) + command + " ***";
}

// ---------------------------------------------------------------------------------------

}  // namespace quorvel::irc
