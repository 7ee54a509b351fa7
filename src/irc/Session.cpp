/*
 * Follows one connection's state from the server's messages and collects the lines to send and the
 * events to report in a SessionOutput. A connection begins with start, which resets the state and
 * queues the registration; handle then takes the messages in order, numerics by number and the
 * rest by command. Channels are handed out as shared snapshots, so changes to them go through
 * mutableChannel, which copies a channel first when a snapshot of it has been given out. Channel
 * indexes hold only until channels_ loses an entry.
 */
#include "irc/Session.h"

#include <algorithm>

#include "irc/ModeChange.h"
#include "irc/Numerics.h"

namespace quorvel::irc {
namespace {

// After this many replacement nicknames the next refusal is left unanswered.
constexpr int kMaxNickAttempts = 20;
// Length of the placeholder host in relayPrefix while the real one is unknown; a smaller value
// would leave too little room for a long host.
constexpr std::size_t kWorstHost = 63;

// An empty text means that the topic was cleared, so it becomes no topic rather than an empty one.
std::optional<std::string> topicOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Reads the nickname from the member because the parameter has been moved from by then; identity_
// must therefore be declared before nickname_.
Session::Session(Identity identity)
    : identity_(std::move(identity)), nickname_(identity_.nickname) {}

void Session::start(SessionOutput& out) {
  // Drops what an earlier connection left, including joins held for it.
  end();
  support_ = ISupport();
  nickname_ = identity_.nickname;
  nickAttempts_ = 0;
  ownUser_.clear();
  ownHost_.clear();
  userModes_.clear();
  capsOffered_.clear();
  // Must come after end(), which resets the flag.
  capNegotiating_ = true;
  if (identity_.password) out.urgent.push_back("PASS :" + *identity_.password);
  // Sent before NICK and USER, so the server holds the registration open until CAP END; each way
  // out of the negotiation has to send that line or the welcome never comes.
  out.urgent.push_back("CAP LS 302");
  out.urgent.push_back("NICK " + nickname_);
  out.urgent.push_back("USER " + identity_.username + " 0 * :" + identity_.realname);
}

// Forgets what belongs to the connection. The nickname, the server's settings and the user modes
// stay until the next start.
void Session::end() {
  registered_ = false;
  channels_.clear();
  pendingNames_.clear();
  heldJoins_.clear();
  capNegotiating_ = false;
}

// A server refuses JOIN before registration, so early lines wait in heldJoins_ and go out, in
// order, on RPL_WELCOME.
void Session::requestJoin(std::string line, SessionOutput& out) {
  if (registered_) {
    out.lines.push_back(std::move(line));
  } else {
    heldJoins_.push_back(std::move(line));
  }
}

// Marks every channel as shared, so the next change to each one makes a copy.
std::vector<ChannelPtr> Session::channels() const {
  std::vector<ChannelPtr> out;
  for (std::size_t i = 0; i < channels_.size(); ++i) out.push_back(snapshot(static_cast<int>(i)));
  return out;
}

ChannelPtr Session::channel(std::string_view name) const {
  int i = channelIndex(name);
  return i < 0 ? nullptr : snapshot(i);
}

// Compares names under the server's case mapping; -1 when we are not in the channel.
int Session::channelIndex(std::string_view name) const {
  for (std::size_t i = 0; i < channels_.size(); ++i)
    if (support_.equal(channels_[i].channel->name, name)) return static_cast<int>(i);
  return -1;
}

// The mark stays set even if the caller drops the pointer at once; only mutableChannel clears it,
// by making a fresh copy.
ChannelPtr Session::snapshot(int index) const {
  const Slot& slot = channels_[static_cast<std::size_t>(index)];
  slot.shared = true;
  return slot.channel;
}

// Make all changes through the returned reference before taking a snapshot: a later write through
// the old reference would show in the snapshot. After a snapshot, call this again.
Channel& Session::mutableChannel(int index) {
  Slot& slot = channels_[static_cast<std::size_t>(index)];
  // A snapshot handed out must never see its channel change: change a copy instead.
  if (slot.shared) {
    slot.channel = std::make_shared<Channel>(*slot.channel);
    slot.shared = false;
  }
  return *slot.channel;
}

// The prefix others see before our messages, with long guesses for parts not learnt yet so that
// text measured against it still fits. With nickname and username "bob" and nothing known it has 3
// + 1 + 4 + 1 + 63 = 72 bytes.
std::string Session::relayPrefix() const {
  std::string user = ownUser_.empty() ? "~" + identity_.username : ownUser_;
  std::string host = ownHost_.empty() ? std::string(kWorstHost, 'x') : ownHost_;
  return nickname_ + "!" + user + "@" + host;
}

// Builds each try from the configured nickname, so suffixes do not pile up: "bob" leads to "bob_",
// "bob2", "bob3".
void Session::nextNickname(SessionOutput& out, bool erroneous) {
  if (++nickAttempts_ > kMaxNickAttempts) return;  // let the server time the attempt out
  std::string suffix = nickAttempts_ == 1 ? "_" : std::to_string(nickAttempts_);
  std::size_t limit = erroneous ? 9 : static_cast<std::size_t>(std::max(support_.nickLen, 30));
  std::string base = identity_.nickname;
  // Shortens the base rather than the suffix, which is what makes the tries differ. With limit 9,
  // "abcdefghij" and "_" give "abcdefgh_".
  if (base.size() + suffix.size() > limit)
    base.resize(limit > suffix.size() ? limit - suffix.size() : 1);
  nickname_ = base + suffix;
  out.urgent.push_back("NICK " + nickname_);
}

void Session::handle(const Message& m, SessionOutput& out) {
  int number = m.numeric();
  if (number >= 0) {
    handleNumeric(m, number, out);
    // Comes after the state change, so events from handleNumeric precede the plain numeric one and
    // a listener finds the state up to date.
    out.events.push_back(NumericEvent{number, m.params, m});
    return;
  }
  const std::string& cmd = m.command;
  User source = m.source();
  if (cmd == "PING") {
    // Echoes the server's token: PING with "abc" is answered by "PONG :abc".
    out.urgent.push_back(m.params.empty() ? "PONG" : "PONG :" + m.params.front());
  } else if (cmd == "CAP") {
    handleCap(m, out);
  } else if (cmd == "JOIN") {
    handleJoin(m, out);
  } else if (cmd == "PART") {
    int i = channelIndex(m.param(0));
    if (i < 0) return;
    if (isSelf(source.nick)) {
      // Snapshots given out earlier keep the channel alive; only our slot goes, and later indexes
      // shift down by one.
      channels_.erase(channels_.begin() + i);
      return;
    }
    mutableChannel(i).members.remove(source.nick);
  } else if (cmd == "KICK") {
    int i = channelIndex(m.param(0));
    if (i < 0) return;
    const std::string& target = m.param(1);
    // Taken before the removal, so the event's channel still lists the kicked member; the removal
    // below then works on a copy.
    out.events.push_back(ChannelKickEvent{source, snapshot(i), target, m.param(2)});
    if (isSelf(target)) {
      channels_.erase(channels_.begin() + i);
      return;
    }
    mutableChannel(i).members.remove(target);
  } else if (cmd == "QUIT") {
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      // Checking first avoids copying shared channels that the sender is not in.
      if (!channels_[i].channel->member(source.nick)) continue;
      mutableChannel(static_cast<int>(i)).members.remove(source.nick);
    }
  } else if (cmd == "NICK") {
    const std::string& to = m.param(0);
    if (to.empty()) return;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      if (!channels_[i].channel->member(source.nick)) continue;
      // Keeps the member's place in the order and its modes; a stale member already listed under
      // the new nickname is removed by update.
      mutableChannel(static_cast<int>(i)).members.update(source.nick, [&](Member& m) {
        m.nickname = to;
      });
    }
    if (isSelf(source.nick)) nickname_ = to;
  } else if (cmd == "MODE") {
    handleMode(m, out);
  } else if (cmd == "TOPIC") {
    int i = channelIndex(m.param(0));
    if (i < 0) return;
    Channel& c = mutableChannel(i);
    c.topic = topicOf(m.param(1));
    c.topicSetter = source.nick;
    // The final true marks a change made just now; the replies 331 and 332 report with false.
    out.events.push_back(ChannelTopicEvent{snapshot(i), c.topic, c.topicSetter, true});
  } else if (cmd == "INVITE") {
    // Invitations addressed to someone else are ignored.
    if (isSelf(m.param(0)))
      out.events.push_back(ChannelInviteEvent{source, m.param(1), m.param(0)});
  } else if (cmd == "PRIVMSG" || cmd == "NOTICE") {
    handleMessage(m, out);
  } else if (cmd == "CHGHOST") {
    // Keeps relayPrefix in step with the user and host that others now see.
    if (isSelf(source.nick)) {
      ownUser_ = m.param(0);
      ownHost_ = m.param(1);
    }
  }
}

// The first parameter of a numeric is our own nickname, so its content starts at index 1.
void Session::handleNumeric(const Message& m, int number, SessionOutput& out) {
  switch (number) {
    case numeric::RPL_WELCOME:
      registered_ = true;
      capNegotiating_ = false;
      // The server has the last word on our nickname and may have shortened the one we asked for.
      if (!m.param(0).empty()) nickname_ = m.param(0);
      for (auto& line : heldJoins_) out.lines.push_back(std::move(line));
      heldJoins_.clear();
      out.events.push_back(RegisteredEvent{nickname_});
      break;
    case numeric::RPL_ISUPPORT: {
      CaseMapping before = support_.caseMapping;
      // Skips the nickname in front and the human-readable text at the end: of four parameters,
      // those at 1 and 2 are applied.
      for (std::size_t i = 1; i + 1 < m.params.size(); ++i) support_.apply(m.params[i]);
      // Member lists are indexed by folded nickname, so a new mapping means rebuilding them;
      // without a change no channel is copied.
      if (support_.caseMapping != before)
        for (std::size_t i = 0; i < channels_.size(); ++i)
          mutableChannel(static_cast<int>(i)).members.setCaseMapping(support_.caseMapping);
      break;
    }
    case numeric::RPL_UMODEIS:
      // The reply holds the full set, so it replaces what was known; "+iwi" gives "iw".
      userModes_.clear();
      for (const auto& change : ModeChange::parseUser(m.param(1)))
        if (change.adding && userModes_.find(change.mode) == std::string::npos)
          userModes_ += change.mode;
      break;
    case numeric::RPL_CHANNELMODEIS: {  // me #chan +modes params...
      int i = channelIndex(m.param(1));
      if (i < 0) break;
      // The min keeps the start within the vector when the reply has fewer than three parameters.
      std::vector<std::string> params(m.params.begin() + std::min<std::size_t>(3, m.params.size()),
                                      m.params.end());
      Channel& c = mutableChannel(i);
      c.modes.clear();
      c.modesKnown = true;
      for (const auto& change : ModeChange::parseChannel(support_, m.param(2), params)) {
        ModeType type = support_.classify(change.mode);
        // Prefix modes belong to members and list modes are not kept, so neither enters the
        // channel's modes.
        if (!change.adding || type == ModeType::Prefix || type == ModeType::ListA) continue;
        // Keeps one entry per letter, with the last one winning.
        std::erase_if(c.modes, [&](const ChannelMode& x) { return x.mode == change.mode; });
        c.modes.push_back({change.mode, change.parameter.value_or("")});
      }
      break;
    }
    case numeric::RPL_NOTOPIC:
    case numeric::RPL_TOPIC: {
      int i = channelIndex(m.param(1));
      if (i < 0) break;
      Channel& c = mutableChannel(i);
      c.topic = number == numeric::RPL_NOTOPIC ? std::nullopt : topicOf(m.param(2));
      // Carries the setter known so far; RPL_TOPICWHOTIME updates it afterwards without another
      // topic event.
      out.events.push_back(ChannelTopicEvent{snapshot(i), c.topic, c.topicSetter, false});
      break;
    }
    case numeric::RPL_TOPICWHOTIME: {
      int i = channelIndex(m.param(1));
      // Takes a bare nickname as well as the full "nick!user@host" form.
      if (i >= 0) mutableChannel(i).topicSetter = User::fromPrefix(m.param(2)).nick;
      break;
    }
    case numeric::RPL_NAMREPLY: {  // me = #chan :entries
      const std::string& name = m.param(2);
      if (channelIndex(name) < 0) break;
      // Entries gather here over several replies under the folded channel name, while the current
      // member list stays in use until RPL_ENDOFNAMES.
      auto& pending = pendingNames_[support_.fold(name)];
      std::string_view entries =
          m.params.size() >= 4 ? std::string_view(m.params[3]) : std::string_view();
      while (!entries.empty()) {
        auto space = entries.find(' ');
        std::string_view entry = entries.substr(0, space);
        entries = space == std::string_view::npos ? std::string_view() : entries.substr(space + 1);
        // Double or trailing spaces give empty entries.
        if (entry.empty()) continue;
        Member member = parseNamesEntry(entry);
        if (!member.nickname.empty()) pending.push_back(std::move(member));
      }
      break;
    }
    case numeric::RPL_ENDOFNAMES: {
      int i = channelIndex(m.param(1));
      // Extracted before the index is checked, so names gathered for a channel we have since left
      // are dropped too.
      auto pending = pendingNames_.extract(support_.fold(m.param(1)));
      if (i < 0) break;
      Channel& c = mutableChannel(i);
      // Without any gathered names the current members stay as they are.
      if (!pending.empty()) {
        for (auto& member : pending.mapped()) {
          // A plain names entry has no user or host, so those already learnt are carried over;
          // this must happen before assign replaces the list that known points into.
          if (const Member* known = c.member(member.nickname)) {
            if (member.user.empty()) member.user = known->user;
            if (member.host.empty()) member.host = known->host;
          }
        }
        c.members.assign(std::move(pending.mapped()));
      }
      c.complete = true;
      out.events.push_back(ChannelNamesUpdatedEvent{snapshot(i)});
      break;
    }
    case numeric::RPL_VISIBLEHOST:
      if (!m.param(1).empty()) ownHost_ = m.param(1);
      break;
    case numeric::ERR_ERRONEUSNICKNAME:
    case numeric::ERR_NICKNAMEINUSE:
    case numeric::ERR_NICKCOLLISION:
    case numeric::ERR_UNAVAILRESOURCE:
      // Once registered, a refused nickname change leaves the old one valid, so nothing needs to
      // be tried.
      if (!registered_) nextNickname(out, number == numeric::ERR_ERRONEUSNICKNAME);
      break;
    case numeric::ERR_INVALIDCAPCMD:
      // The server rejected a CAP command, so the negotiation is closed to let the registration go
      // on.
      if (capNegotiating_) {
        capNegotiating_ = false;
        out.urgent.push_back("CAP END");
      }
      break;
    default:
      break;
  }
}

void Session::handleCap(const Message& m, SessionOutput& out) {
  // CAP <nick> <subcommand> [*] :<capabilities>
  const std::string& sub = m.param(1);
  if (sub == "LS") {
    // A "*" before the list says that more LS lines follow; the list is judged only after the last
    // one.
    bool more = m.params.size() >= 4 && m.params[2] == "*";
    // The space keeps the last name of one line from running into the first of the next. At least
    // two parameters exist here, since sub is the second, so back() is valid.
    capsOffered_ += ' ' + m.params.back();
    if (more || !capNegotiating_) return;
    bool multiPrefix = false;
    std::string_view caps(capsOffered_);
    while (!caps.empty()) {
      auto space = caps.find(' ');
      std::string_view cap = caps.substr(0, space);
      caps = space == std::string_view::npos ? std::string_view() : caps.substr(space + 1);
      // Cuts off a value, so "name=value" is compared as "name".
      if (cap.substr(0, cap.find('=')) == "multi-prefix") multiPrefix = true;
    }
    if (multiPrefix) {
      // The negotiation stays open; CAP END follows on the ACK or NAK.
      out.urgent.push_back("CAP REQ :multi-prefix");
    } else {
      capNegotiating_ = false;
      out.urgent.push_back("CAP END");
    }
  } else if (sub == "ACK" || sub == "NAK") {
    // Either answer ends the negotiation, as the client works with or without the capability.
    if (capNegotiating_) {
      capNegotiating_ = false;
      out.urgent.push_back("CAP END");
    }
  }
}

// Our own JOIN creates the channel; another user's JOIN only adds a member to a channel we are in.
// The event comes last, so its snapshot includes the joiner.
void Session::handleJoin(const Message& m, SessionOutput& out) {
  User source = m.source();
  const std::string& name = m.param(0);
  if (name.empty()) return;
  int i = channelIndex(name);
  if (isSelf(source.nick)) {
    // Our JOIN shows the user and host as relayed to others, which replace the guesses in
    // relayPrefix.
    if (!source.user.empty()) ownUser_ = source.user;
    if (!source.host.empty()) ownHost_ = source.host;
    if (i < 0) {
      auto c = std::make_shared<Channel>();
      c->name = name;
      // The list must use the server's mapping from the start, or lookups would disagree with
      // channelIndex.
      c->members = MemberList(support_.caseMapping);
      c->members.add(Member{source.nick, source.user, source.host, {}});
      channels_.push_back(Slot{std::move(c)});
      i = static_cast<int>(channels_.size()) - 1;
      // Asks for the channel's modes; the RPL_CHANNELMODEIS answer fills them in.
      out.lines.push_back("MODE " + name);
    }
  } else {
    if (i < 0) return;
    if (!channels_[static_cast<std::size_t>(i)].channel->member(source.nick))
      mutableChannel(i).members.add(Member{source.nick, source.user, source.host, {}});
  }
  out.events.push_back(ChannelJoinEvent{source, snapshot(i)});
}

void Session::handleMode(const Message& m, SessionOutput& /*out*/) {
  const std::string& target = m.param(0);
  if (isSelf(target)) {
    for (const auto& change : ModeChange::parseUser(m.param(1))) {
      auto at = userModes_.find(change.mode);
      // Letters are kept once each, so a repeated "+i" adds nothing and "-i" needs to erase one
      // only.
      if (change.adding && at == std::string::npos) userModes_ += change.mode;
      if (!change.adding && at != std::string::npos) userModes_.erase(at, 1);
    }
    return;
  }
  int i = channelIndex(target);
  if (i < 0) return;
  std::vector<std::string> params(m.params.begin() + std::min<std::size_t>(2, m.params.size()),
                                  m.params.end());
  Channel& c = mutableChannel(i);
  for (const auto& change : ModeChange::parseChannel(support_, m.param(1), params)) {
    switch (support_.classify(change.mode)) {
      case ModeType::Prefix:
        // An unknown nickname changes nothing, as update finds no member.
        if (change.parameter)
          c.members.update(*change.parameter, [&](Member& member) {
            setMemberMode(member, change.mode, change.adding);
          });
        break;
      case ModeType::ListA:
        break;
      default:
        // Erasing first serves both signs: "-l" just removes, while "+l 20" after "+l 10" leaves a
        // single entry with "20".
        std::erase_if(c.modes, [&](const ChannelMode& x) { return x.mode == change.mode; });
        if (change.adding) c.modes.push_back({change.mode, change.parameter.value_or("")});
        break;
    }
  }
}

// Removes the mode before adding it, so a repeated grant makes no duplicate, then restores the
// order by rank that Member requires.
void Session::setMemberMode(Member& member, char mode, bool adding) const {
  std::erase_if(member.modes, [mode](const PrefixMode& x) { return x.mode == mode; });
  if (adding) {
    member.modes.push_back({mode, support_.prefixForMode(mode)});
    sortModes(member);
  }
}

// A lower rank number sorts first, which puts the highest mode in front.
void Session::sortModes(Member& member) const {
  std::stable_sort(member.modes.begin(), member.modes.end(),
                   [this](const PrefixMode& a, const PrefixMode& b) {
                     return support_.rank(a.mode) < support_.rank(b.mode);
                   });
}

// Takes leading prefix characters until the first that is none. With "@" for o and "+" for v,
// "@+bob!u@h" gives modes o and v, nickname "bob", user "u" and host "h".
Member Session::parseNamesEntry(std::string_view entry) const {
  Member member;
  while (!entry.empty()) {
    char mode = support_.modeForPrefix(entry.front());
    if (!mode) break;
    if (!member.hasMode(mode)) member.modes.push_back({mode, entry.front()});
    entry.remove_prefix(1);
  }
  sortModes(member);
  User user = User::fromPrefix(entry);  // userhost-in-names form, when sent
  member.nickname = user.nick;
  member.user = user.user;
  member.host = user.host;
  return member;
}

// Turns a target such as "@#chan" into "#chan" when "@" is a status character. The channel test
// comes first, because a character such as "+" may be both a status and a channel prefix.
std::string Session::stripStatusPrefix(std::string_view target) const {
  while (!target.empty() && !support_.isChannelName(target) &&
         support_.statusMsg.find(target.front()) != std::string::npos)
    target.remove_prefix(1);
  return std::string(target);
}

void Session::handleMessage(const Message& m, SessionOutput& out) {
  User source = m.source();
  std::string target = stripStatusPrefix(m.param(0));
  Message::Kind kind = m.kind();
  bool toChannel = support_.isChannelName(target);
  // Written with this-> because the new local variable already hides the method of the same name.
  ChannelPtr channel = toChannel ? this->channel(target) : nullptr;
  if (kind == Message::Kind::Ctcp || kind == Message::Kind::Action ||
      kind == Message::Kind::CtcpReply) {
    // Reported for any target; the channel is null for a private message or a channel we are not
    // in.
    out.events.push_back(CtcpEvent{source, target, m.ctcpCommand(), m.ctcpArgument(),
                                   kind == Message::Kind::CtcpReply, channel});
    return;
  }
  // Plain notices make no event here; CTCP replies have been dealt with above.
  if (kind != Message::Kind::Privmsg) return;
  if (toChannel) {
    // A message to a channel we are not in is dropped, as there is no snapshot to report.
    if (channel) out.events.push_back(ChannelMessageEvent{source, channel, m.param(1), m});
  } else if (isSelf(target)) {
    out.events.push_back(PrivateMessageEvent{source, m.param(1), m});
  }
}

}  // namespace quorvel::irc
