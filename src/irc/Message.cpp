/*
 * Turns one protocol line into a Message and back, and answers questions about the parts. Parsing
 * eats the line from the left, word by word: tags, prefix, command, then parameters, each copied
 * out of the caller's text. The kind and the CTCP parts are worked out anew at each call from the
 * command and the second parameter. Comparing command names relies on upper case, which parse and
 * the two-argument constructor see to.
 */
#include "irc/Message.h"

#include <algorithm>
#include <cctype>

namespace quorvel::irc {
namespace {

// Steps over each backslash and translates the character after it, so "a\:b" becomes "a;b". An
// unknown escape yields the character itself, which also turns a doubled backslash into one.
std::string unescapeTagValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) break;  // a lone trailing backslash is dropped
    switch (v[i]) {
      case ':':
        out += ';';
        break;
      case 's':
        out += ' ';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        out += v[i];
        break;
    }
  }
  return out;
}

std::string escapeTagValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case ';':
        out += "\\:";
        break;
      case ' ':
        out += "\\s";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Cuts the first word off rest and skips the whole run of spaces after it, so rest ends up empty
// or at the start of the next word. The result points into the caller's text.
std::string_view nextWord(std::string_view& rest) {
  auto end = rest.find(' ');
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return word;
}

// The minimum of two bytes rules out a lone \x01; ctcpBody must only be called once this test has
// passed, as it removes the first byte unchecked.
bool isCtcpText(const std::string& text) { return text.size() >= 2 && text.front() == '\x01'; }

std::string_view ctcpBody(const std::string& text) {
  std::string_view body(text);
  body.remove_prefix(1);
  // The closing \x01 is optional, so a message cut short on its way still gives its body.
  if (!body.empty() && body.back() == '\x01') body.remove_suffix(1);
  return body;
}

}  // namespace

User User::fromPrefix(std::string_view prefix) {
  User u;
  auto bang = prefix.find('!');
  // In "nick!user@host" bang is 4 and at is 9, so the user is the 9 - 4 - 1 = 4 characters from 5.
  // With neither sign the whole text, such as a server name, becomes nick.
  auto at = prefix.find('@', bang == std::string_view::npos ? 0 : bang);
  u.nick = std::string(prefix.substr(0, std::min(bang, at)));
  if (bang != std::string_view::npos)
    u.user =
        std::string(prefix.substr(bang + 1, at == std::string_view::npos ? at : at - bang - 1));
  if (at != std::string_view::npos) u.host = std::string(prefix.substr(at + 1));
  return u;
}

Message::Message(std::string cmd, std::vector<std::string> ps)
    : command(std::move(cmd)), params(std::move(ps)) {
  for (auto& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::optional<Message> Message::parse(std::string_view line) {
  Message m;
  std::string_view rest = line;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '@') {
    std::string_view tagText = nextWord(rest).substr(1);
    while (!tagText.empty()) {
      auto semi = tagText.find(';');
      std::string_view tag = tagText.substr(0, semi);
      tagText = semi == std::string_view::npos ? std::string_view() : tagText.substr(semi + 1);
      if (tag.empty()) continue;
      auto eq = tag.find('=');
      if (eq == 0) continue;  // a tag without a name carries nothing
      // "name" and "name=" both give an empty value, and toString writes both as "name".
      m.tags.emplace_back(
          std::string(tag.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : unescapeTagValue(tag.substr(eq + 1)));
    }
  }
  if (!rest.empty() && rest.front() == ':') m.prefix = std::string(nextWord(rest).substr(1));
  std::string_view command = nextWord(rest);
  // A command never starts like tags or a prefix; such a line cannot be written back.
  if (command.empty() || command.front() == '@' || command.front() == ':') return std::nullopt;
  m.command.reserve(command.size());
  for (char c : command)
    m.command += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only a ':' at the start of a word opens the trailing parameter, which keeps its spaces and may
  // be empty; "a:b" stays an ordinary word.
  while (!rest.empty()) {
    if (rest.front() == ':') {
      m.params.emplace_back(rest.substr(1));
      break;
    }
    m.params.emplace_back(nextWord(rest));
  }
  return m;
}

std::string Message::toString() const {
  std::string out;
  if (!tags.empty()) {
    out += '@';
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i) out += ';';
      out += tags[i].first;
      if (!tags[i].second.empty()) out += '=' + escapeTagValue(tags[i].second);
    }
    out += ' ';
  }
  if (!prefix.empty()) out += ':' + prefix + ' ';
  out += command;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& p = params[i];
    bool last = i + 1 == params.size();
    out += ' ';
    // Only the last parameter can be marked as trailing, so earlier ones must be non-empty, free
    // of spaces and not start with ':' to be read back alike.
    if (last && (p.empty() || p.front() == ':' || p.find(' ') != std::string::npos)) out += ':';
    out += p;
  }
  return out;
}

int Message::numeric() const {
  // Exactly three digits count: "001" gives 1, while "1" and "12a" give -1.
  if (command.size() != 3) return -1;
  int n = 0;
  for (char c : command) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

Message::Kind Message::kind() const {
  if (numeric() >= 0) return Kind::Numeric;
  bool privmsg = command == "PRIVMSG";
  if (!privmsg && command != "NOTICE") return Kind::Other;
  // The same \x01 text is a request in a PRIVMSG and a reply in a NOTICE, even when its command is
  // ACTION.
  if (params.size() >= 2 && isCtcpText(params[1])) {
    if (!privmsg) return Kind::CtcpReply;
    return ctcpCommand() == "ACTION" ? Kind::Action : Kind::Ctcp;
  }
  return privmsg ? Kind::Privmsg : Kind::Notice;
}

const std::string& Message::param(std::size_t index) const {
  // Static, so that the reference returned for a missing index outlives the call.
  static const std::string empty;
  return index < params.size() ? params[index] : empty;
}

std::string Message::ctcpCommand() const {
  if (params.size() < 2 || !isCtcpText(params[1])) return {};
  std::string_view body = ctcpBody(params[1]);
  std::string cmd(body.substr(0, body.find(' ')));
  for (auto& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return cmd;
}

std::string Message::ctcpArgument() const {
  if (params.size() < 2 || !isCtcpText(params[1])) return {};
  std::string_view body = ctcpBody(params[1]);
  // Only the first space separates, so "PING 1 2" has the argument "1 2".
  auto space = body.find(' ');
  return space == std::string_view::npos ? std::string() : std::string(body.substr(space + 1));
}

}  // namespace quorvel::irc
