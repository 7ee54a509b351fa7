/*
 * Builds one MODE line from the model's arguments, sends it and records it. setModes first checks
 * the shape of the mode text, then for user modes finds the nickname among the current channel's
 * members, and then walks the letters against the mode types the server supports, adding a
 * parameter for each letter that takes one. Two lines grow side by side, one to send and one to
 * log. Refusals of the arguments are thrown before the send, so a bad request leaves no partial
 * change.
 */
#include "model/ModeTools.h"

#include "irc/IrcClient.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

constexpr std::size_t kMaxLineBytes = 510;  // 512 less CR LF

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ModeTools::isModeString(std::string_view modes) noexcept {
  if (modes.empty()) return false;
  std::size_t i = 0;
  while (i < modes.size()) {
    if (modes[i] != '+' && modes[i] != '-') return false;
    // The increment steps over the sign, so reaching start again means a sign without letters:
    // "+m-" is refused at its last character.
    std::size_t start = ++i;
    while (i < modes.size() && isAsciiLetter(modes[i])) ++i;
    if (i == start) return false;
  }
  return true;
}

std::string ModeTools::modeArgument(const json::Value* value, std::string_view key) {
  auto refuse = [&] {
    return InvalidArgument("'" + std::string(key) + "' must be a single nonempty IRC argument");
  };
  if (!value || !value->isString()) throw refuse();
  const std::string& text = value->asString();
  // A leading colon would make the server read the rest of the line as one trailing parameter.
  if (text.empty() || text.front() == ':') throw refuse();
  for (char32_t c : Text::decode(text))
    if (Text::isControl(c) || Text::isWhitespace(c)) throw refuse();
  return text;
}

std::string ModeTools::setModes(const json::Object& args, bool userModes) const {
  auto channel = context_.currentChannel();
  const std::string& channelName = channel->name;
  std::string modes = modeArgument(args.find("modes"), "modes");
  if (!isModeString(modes))
    throw InvalidArgument("'modes' must contain signed mode letters, such as '+m-i'");

  std::string member;
  const json::Array* parameters = nullptr;
  static const json::Array none;
  if (userModes) {
    std::string nickname = modeArgument(args.find("nickname"), "nickname");
    if (ToolContext::isChannelName(nickname) || nickname.find(',') != std::string::npos)
      throw InvalidArgument("invalid nickname");
    for (const auto& m : channel->members) {
      if (ToolContext::equalsIgnoreCase(m.nickname, nickname)) {
        // Keeps the channel's own spelling of the nickname; member staying empty means nobody
        // matched.
        member = m.nickname;
        break;
      }
    }
    if (member.empty()) throw InvalidArgument("user is not in the current channel");
    // One minus sign anywhere is enough, so "+v-o" is refused for these users as well.
    if (modes.find('-') != std::string::npos &&
        (ToolContext::equalsIgnoreCase(member, context_.host().nickname()) ||
         context_.isBotOp(member)))
      throw InvalidArgument("cannot remove modes from the bot or a protected bot operator");
    parameters = &none;
  } else {
    const json::Value* given = args.find("parameters");
    if (given && !given->isArray()) throw InvalidArgument("'parameters' must be an array");
    parameters = given ? &given->asArray() : &none;
  }

  irc::ISupport support = context_.client()->serverSupport();
  std::string line = "MODE " + channelName + " " + modes;
  std::string logLine = line;
  bool adding = true;
  std::size_t next = 0;
  bool tooLong = line.size() > kMaxLineBytes;
  for (char c : modes) {
    if (c == '+' || c == '-') {
      adding = c == '+';
      continue;
    }
    irc::ModeType type = support.classify(c);
    if (type == irc::ModeType::Unknown)
      throw InvalidArgument(std::string("unsupported channel mode '") + c + "'");
    bool privilege = type == irc::ModeType::Prefix;
    if (privilege && !userModes) throw InvalidArgument("use set_user_mode for user privileges");
    if (!privilege && userModes) throw InvalidArgument("use set_channel_mode for channel settings");
    // The sign matters here: on common servers a user limit takes a value with "+l" but none with
    // "-l".
    if (!support.takesParameter(c, adding)) continue;
    std::string value;
    if (userModes) {
      // The nickname is repeated for each letter: "+ov" for Ann ends in "+ov Ann Ann".
      value = member;
    } else {
      if (next == parameters->size())
        throw InvalidArgument(std::string("missing parameter for mode '") + c + "'");
      value = modeArgument(&(*parameters)[next], "parameter");
      ++next;
    }
    // Past the limit the request fails anyway; only the checks above still matter.
    if (!tooLong) {
      line += " " + value;
      // Only the log line hides a channel key; the length limit is measured on the real line.
      logLine += c == 'k' ? " [redacted]" : " " + value;
      tooLong = line.size() > kMaxLineBytes;
    }
  }
  // Leftover values mean the letters and parameters do not pair up, as with "+k" and two
  // parameters.
  if (!userModes && next != parameters->size()) throw InvalidArgument("too many mode parameters");
  if (tooLong) throw InvalidArgument("MODE request exceeds the IRC line length limit");

  context_.requireLogTarget(channelName);
  context_.client()->sendRawLine(line);
  context_.record(channelName, "(" + logLine + ")", "/" + logLine);
  std::string result = "mode change requested for " + channelName;
  if (userModes) result += " user " + member;
  return result + "; IRC server acceptance is not confirmed";
}

}  // namespace quorvel
