/*
 * Names for reply codes in the form Message::numeric returns them, so "001" on the wire is 1 here;
 * Session::handleNumeric switches on them.
 */
#pragma once
// The numeric replies the client and the bots act on, by their usual names.

namespace quorvel::irc::numeric {

// Written without the leading zeros of the wire form, since 001 would be an octal literal.
// Constants used as labels of one switch must have distinct values.
inline constexpr int RPL_WELCOME = 1;
inline constexpr int RPL_ISUPPORT = 5;
inline constexpr int RPL_UMODEIS = 221;
inline constexpr int RPL_LIST = 322;
inline constexpr int RPL_LISTEND = 323;
inline constexpr int RPL_CHANNELMODEIS = 324;
inline constexpr int RPL_NOTOPIC = 331;
inline constexpr int RPL_TOPIC = 332;
inline constexpr int RPL_TOPICWHOTIME = 333;
inline constexpr int RPL_NAMREPLY = 353;
inline constexpr int RPL_ENDOFNAMES = 366;
inline constexpr int RPL_YOUREOPER = 381;
inline constexpr int RPL_VISIBLEHOST = 396;
inline constexpr int ERR_INVALIDCAPCMD = 410;
inline constexpr int ERR_UNKNOWNCOMMAND = 421;
inline constexpr int ERR_ERRONEUSNICKNAME = 432;
inline constexpr int ERR_NICKNAMEINUSE = 433;
inline constexpr int ERR_NICKCOLLISION = 436;
inline constexpr int ERR_UNAVAILRESOURCE = 437;
inline constexpr int ERR_CHANOPRIVSNEEDED = 482;

}  // namespace quorvel::irc::numeric
