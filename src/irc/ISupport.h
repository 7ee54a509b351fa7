#pragma once
// What the server announced about itself in its ISUPPORT (005) replies: status prefixes,
// channel mode types, channel types, case mapping and limits, with the usual defaults
// until the server says otherwise. Plain value; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::irc {

enum class CaseMapping { Ascii, Rfc1459, StrictRfc1459 };

/// A channel status mode and its nick prefix, such as 'o' and '@'.
struct PrefixMode {
  char mode;
  char prefix;
  bool operator==(const PrefixMode&) const = default;
};

/// How a channel mode letter uses parameters.
enum class ModeType {
  Prefix,    // member status (PREFIX): always a nickname
  ListA,     // type A list modes such as bans: a parameter both ways
  SettingB,  // type B: a parameter both ways
  SettingC,  // type C: a parameter when set only
  FlagD,     // type D: never a parameter
  Unknown
};

class ISupport final {
 public:
  std::vector<PrefixMode> prefixes{{'o', '@'}, {'v', '+'}};  // highest rank first
  std::string typeA = "beI";
  std::string typeB = "k";
  std::string typeC = "l";
  std::string typeD = "imnpst";
  std::string chanTypes = "#&";
  CaseMapping caseMapping = CaseMapping::Rfc1459;
  int nickLen = 9;
  int modesPerLine = 3;
  std::string statusMsg;
  std::map<std::string, std::string> tokens;  // every token as announced

  /// Applies one parameter of a 005 reply ("PREFIX=(ov)@+", "-EXCEPTS"...).
  void apply(std::string_view token);

  ModeType classify(char mode) const;
  /// Whether the channel mode takes a parameter in that direction; unknown letters do not.
  bool takesParameter(char mode, bool adding) const;
  /// Position in the PREFIX list (0 = highest), or -1 for a letter that is no status.
  int rank(char mode) const;
  /// The status mode of a nick prefix character, or 0.
  char modeForPrefix(char prefix) const;
  char prefixForMode(char mode) const;

  bool isChannelName(std::string_view name) const;
  /// The name folded by the server's case mapping, for comparing names the IRC way.
  std::string fold(std::string_view name) const;
  bool equal(std::string_view a, std::string_view b) const;
};

/// Case folding by a mapping, usable without a full ISupport.
std::string foldCase(CaseMapping mapping, std::string_view name);
/// One character folded by a mapping.
inline char foldCaseChar(CaseMapping mapping, char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (mapping == CaseMapping::Ascii) return c;
  if (c == '[') return '{';
  if (c == ']') return '}';
  if (c == '\\') return '|';
  if (c == '~' && mapping == CaseMapping::Rfc1459) return '^';
  return c;
}

}  // namespace quorvel::irc
