/*
 * Keeps the server's announced features and answers questions about modes, prefixes and names from
 * them. apply takes one token at a time and overwrites the matching field, so later tokens win and
 * the answers change with them. Mode questions go through rank and classify, name comparisons
 * through fold.
 */
#include "irc/ISupport.h"

#include <charconv>

namespace quorvel::irc {

std::string foldCase(CaseMapping mapping, std::string_view name) {
  std::string out(name);
  // Folds byte by byte, leaving bytes outside ASCII as they are. Under Rfc1459, "Nick[1]" becomes
  // "nick{1}".
  for (char& c : out) c = foldCaseChar(mapping, c);
  return out;
}

void ISupport::apply(std::string_view token) {
  if (token.empty()) return;
  bool negate = token.front() == '-';
  if (negate) token.remove_prefix(1);
  auto eq = token.find('=');
  // Without '=' eq is npos, so substr takes the whole token as the key and the value is empty.
  std::string key(token.substr(0, eq));
  std::string value =
      eq == std::string_view::npos ? std::string() : std::string(token.substr(eq + 1));
  if (negate) {
    tokens.erase(key);
    // A fresh object supplies the defaults, so they are written down only in the class.
    ISupport defaults;
    if (key == "PREFIX")
      prefixes = defaults.prefixes;
    else if (key == "CHANTYPES")
      chanTypes = defaults.chanTypes;
    else if (key == "CASEMAPPING")
      caseMapping = defaults.caseMapping;
    else if (key == "STATUSMSG")
      statusMsg.clear();
    return;
  }
  tokens[key] = value;
  if (key == "PREFIX") {
    // "(qaohv)~&@%+"; an empty value means no status modes at all.
    std::vector<PrefixMode> parsed;
    auto close = value.find(')');
    // For "(ov)@+" close is 3, modes is "ov" and chars is "@+", pairing o with @ and v with +. The
    // order is kept because rank relies on it. Surplus letters or characters are ignored, and a
    // malformed value leaves the present list alone.
    if (!value.empty() && value.front() == '(' && close != std::string::npos) {
      std::string modes = value.substr(1, close - 1);
      std::string chars = value.substr(close + 1);
      for (std::size_t i = 0; i < modes.size() && i < chars.size(); ++i)
        parsed.push_back({modes[i], chars[i]});
      prefixes = parsed;
    } else if (value.empty()) {
      prefixes.clear();
    }
  } else if (key == "CHANMODES") {
    std::string parts[4];
    int n = 0;
    for (char c : value) {
      if (c == ',') {
        // Stopping at the fourth comma keeps n within the array and ignores further groups. Groups
        // not given come out empty and replace the defaults.
        if (++n > 3) break;
      } else {
        parts[n] += c;
      }
    }
    typeA = parts[0];
    typeB = parts[1];
    typeC = parts[2];
    typeD = parts[3];
  } else if (key == "CHANTYPES") {
    chanTypes = value;
  } else if (key == "CASEMAPPING") {
    if (value == "ascii")
      caseMapping = CaseMapping::Ascii;
    else if (value == "strict-rfc1459")
      caseMapping = CaseMapping::StrictRfc1459;
    else
      caseMapping = CaseMapping::Rfc1459;
  } else if (key == "NICKLEN" || key == "MAXNICKLEN" || key == "MODES") {
    int n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Zero, negative or non-numeric values keep the earlier limit. modesPerLine thus stays
    // positive, as a step such as that in ClientCommands::modes requires.
    if (ec == std::errc() && n > 0) {
      if (key == "MODES")
        modesPerLine = n;
      else
        nickLen = n;
    }
  } else if (key == "STATUSMSG") {
    statusMsg = value;
  }
}

ModeType ISupport::classify(char mode) const {
  // Status modes are tested first, so a letter listed in both PREFIX and CHANMODES counts as a
  // status.
  if (rank(mode) >= 0) return ModeType::Prefix;
  if (typeA.find(mode) != std::string::npos) return ModeType::ListA;
  if (typeB.find(mode) != std::string::npos) return ModeType::SettingB;
  if (typeC.find(mode) != std::string::npos) return ModeType::SettingC;
  if (typeD.find(mode) != std::string::npos) return ModeType::FlagD;
  return ModeType::Unknown;
}

bool ISupport::takesParameter(char mode, bool adding) const {
  switch (classify(mode)) {
    case ModeType::Prefix:
    case ModeType::ListA:
    case ModeType::SettingB:
      return true;
    case ModeType::SettingC:
      // Setting a limit needs its value, as in "+l 10", but "-l" stands alone; a wrong answer
      // would shift the parameters of the letters that follow.
      return adding;
    default:
      return false;
  }
}

// With the default prefixes 'o' gives 0 and 'v' gives 1, so the smaller number is the higher rank.
int ISupport::rank(char mode) const {
  for (std::size_t i = 0; i < prefixes.size(); ++i)
    if (prefixes[i].mode == mode) return static_cast<int>(i);
  return -1;
}

char ISupport::modeForPrefix(char prefix) const {
  for (const auto& p : prefixes)
    if (p.prefix == prefix) return p.mode;
  return 0;
}

char ISupport::prefixForMode(char mode) const {
  for (const auto& p : prefixes)
    if (p.mode == mode) return p.prefix;
  return 0;
}

bool ISupport::isChannelName(std::string_view name) const {
  // The test for empty must come first, as front() is undefined on an empty view.
  return !name.empty() && chanTypes.find(name.front()) != std::string::npos;
}

std::string ISupport::fold(std::string_view name) const { return foldCase(caseMapping, name); }

bool ISupport::equal(std::string_view a, std::string_view b) const {
  // Folding never changes the length, so names of different sizes are ruled out before any copy is
  // made.
  return a.size() == b.size() && fold(a) == fold(b);
}

}  // namespace quorvel::irc
