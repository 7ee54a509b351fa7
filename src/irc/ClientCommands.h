#pragma once
// The lines of the client's commands, checked and formatted without any I/O: a malformed
// argument is an InvalidArgument (so nothing is sent), otherwise the lines to queue, each
// within the 512-byte limit. The client reads the session values they need (its relayed
// prefix, the server's MODES count) and passes them in. Stateless; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/ModeChange.h"

namespace quorvel::irc {

class ClientCommands final {
 public:
  /// Refuses a value holding CR, LF or NUL: "<what> must not contain CR, LF or NUL".
  static void requireClean(std::string_view what, std::string_view value);
  /// Refuses an empty value, or one with a space or starting with ':'.
  static void requireWord(std::string_view what, std::string_view value);

  /// PRIVMSG lines of the text, split so that each fits as the server relays it with
  /// `relayPrefix`; none for empty text.
  static std::vector<std::string> privmsg(std::string_view relayPrefix, const std::string& target,
                                          const std::string& text);
  /// NOTICE lines, split like privmsg.
  static std::vector<std::string> notice(std::string_view relayPrefix, const std::string& target,
                                         const std::string& text);
  /// One CTCP request line, its text cut to fit.
  static std::string ctcp(std::string_view relayPrefix, const std::string& target,
                          const std::string& text);
  /// MODE lines of the changes, at most perLine changes each.
  static std::vector<std::string> modes(const std::string& channel,
                                        const std::vector<ModeChange>& changes, int perLine);
  static std::string kick(const std::string& channel, const std::string& nickname,
                          const std::optional<std::string>& reason);
  static std::string topic(const std::string& channel, const std::string& topic);
  static std::string invite(const std::string& nickname, const std::string& channel);
  static std::string join(const std::string& channel);
  /// An empty key is sent as given (" :").
  static std::string join(const std::string& channel, const std::string& key);
  static std::string part(const std::string& channel, const std::string& reason);
  /// The line itself, when it is not empty and holds no CR, LF or NUL.
  static std::string raw(const std::string& line);

  /// The line as it may appear in logs: PASS and OPER arguments blanked.
  static std::string redact(std::string_view line);
};

}  // namespace quorvel::irc
