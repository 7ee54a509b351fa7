// The IRC client's command lines, checked and formatted without a connection.

#include <gtest/gtest.h>

#include <functional>

#include "irc/ClientCommands.h"
#include "util/Errors.h"

namespace quorvel::irc {
namespace {

using Lines = std::vector<std::string>;
// At 28 characters, this sender takes 32 bytes of each relayed line together with the leading
// colon, the space after it and CR LF, which leaves 480 of the 512 bytes for the command itself.
constexpr const char* kPrefix = "kestrel!~kestrel@irc.example";

// One row of a table run by check(). An empty error means the call must return exactly `lines`;
// otherwise it must throw, and `lines` is left empty and not looked at.
struct Case {
  const char* what;
  // Deferred, so that a throwing command throws inside check()'s try block and not while the table
  // is being built.
  std::function<Lines()> make;
  Lines lines;        // expected when error is empty
  std::string error;  // the InvalidArgument message expected, if any
};

// Runs the rows in order. A mismatch is a non-fatal failure, so the later rows still run; an
// exception of another type than InvalidArgument leaves the loop and fails the whole test.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's name to any failure below, since all rows share the same assertion lines.
    SCOPED_TRACE(c.what);
    if (c.error.empty()) {
      EXPECT_EQ(c.make(), c.lines);
      continue;
    }
    try {
      c.make();
      // Reached only if the call returned normally, which a row with an expected error must not
      // do.
      ADD_FAILURE() << "no InvalidArgument";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Wraps a command that yields a single string, so that it fits the Lines result of Case::make.
Lines one(std::string line) { return Lines{std::move(line)}; }

TEST(ClientCommandsTest, MessagesNoticesAndCtcp) {
  check({
      {"privmsg",
       [] { return ClientCommands::privmsg(kPrefix, "#c", "hello there"); },
       {"PRIVMSG #c :hello there"},
       ""},
      {"empty text sends nothing",
       [] { return ClientCommands::privmsg(kPrefix, "#c", ""); },
       {},
       ""},
      {"notice",
       [] { return ClientCommands::notice(kPrefix, "ann", "psst"); },
       {"NOTICE ann :psst"},
       ""},
      {"missing target",
       [] { return ClientCommands::privmsg(kPrefix, "", "x"); },
       {},
       "target is missing"},
      {"target with a space",
       [] { return ClientCommands::notice(kPrefix, "a b", "x"); },
       {},
       "target must not contain a space"},
      {"line break in the text",
       [] { return ClientCommands::privmsg(kPrefix, "#c", "a\r\nQUIT"); },
       {},
       "message text must not contain CR, LF or NUL"},
      {"NUL in a notice",
       [] { return ClientCommands::notice(kPrefix, "#c", std::string("a\0b", 3)); },
       {},
       "notice text must not contain CR, LF or NUL"},
      {"ctcp",
       [] { return one(ClientCommands::ctcp(kPrefix, "#c", "ACTION waves")); },
       {"PRIVMSG #c :\x01"
        "ACTION waves\x01"},
       ""},
      {"ctcp with \\x01",
       [] {
         // The literal is split because a hex escape takes every hex digit after it: "\x01B" in
         // one piece would be the single character 0x1B.
         return one(ClientCommands::ctcp(kPrefix, "#c",
                                         "A\x01"
                                         "B"));
       },
       {},
       "CTCP text must not contain \\x01"},
      {"ctcp target with a space",
       [] { return one(ClientCommands::ctcp(kPrefix, "a b", "VERSION")); },
       {},
       "CTCP target must not contain a space"},
  });
}

// Messages are split over several lines without loss, while CTCP, kick and topic stay one line and
// lose the end of their text.
TEST(ClientCommandsTest, LongTextIsSplitAndCutToFitAsRelayed) {
  const std::string prefix = kPrefix;
  const std::string text(1200, 'x');
  Lines lines = ClientCommands::privmsg(prefix, "#c", text);
  // "PRIVMSG #c :" takes 12 of the 480 bytes, leaving at most 468 for text. Two lines would carry
  // only 936 of the 1200 characters, so three are needed.
  ASSERT_EQ(lines.size(), 3u);
  std::string joined;
  for (const auto& line : lines) {
    // As the server relays it: ":prefix " + line + CR LF.
    EXPECT_LE(1 + prefix.size() + 1 + line.size() + 2, 512u) << line;
    joined += line.substr(std::string("PRIVMSG #c :").size());
  }
  // Equal only if the split neither drops, repeats nor reorders a character.
  EXPECT_EQ(joined, text);

  std::string ctcp = ClientCommands::ctcp(prefix, "#c", "ACTION " + text);
  EXPECT_LE(1 + prefix.size() + 1 + ctcp.size() + 2, 512u);
  // The cut must fall in the text and spare the closing \x01, which ends the CTCP message.
  EXPECT_EQ(ctcp.back(), '\x01');
  // 510 is 512 less CR LF; kick and topic take no prefix, so none is reserved. "KICK #c troll :"
  // uses 15 bytes, so 495 of the 600 reason characters remain.
  EXPECT_EQ(ClientCommands::kick("#c", "troll", std::string(600, 'r')).size(), 510u);
  EXPECT_EQ(ClientCommands::topic("#c", std::string(600, 't')).size(), 510u);
}

// The order of changes is kept and a sign is written only where it differs from the one before:
// +o, +v, -k become "+ov-k", with the parameters following in the same order. The limit counts
// changes without a parameter too, so +m as the fourth goes to a second line.
TEST(ClientCommandsTest, ModesAreGroupedPerLineWithTheirParameters) {
  const std::vector<ModeChange> changes = {
      {true, 'o', "ann"}, {true, 'v', "bob"}, {false, 'k', "key"}, {true, 'm', std::nullopt}};
  check({
      {"three per line",
       [&] { return ClientCommands::modes("#c", changes, 3); },
       {"MODE #c +ov-k ann bob key", "MODE #c +m"},
       ""},
      {"one per line",
       [&] {
         return ClientCommands::modes("#c", {changes[2], changes[3]}, 1);
       },
       {"MODE #c -k key", "MODE #c +m"},
       ""},
      {"no changes", [] { return ClientCommands::modes("#c", {}, 3); }, {}, ""},
      {"not a letter",
       [] {
         return ClientCommands::modes("#c", {{true, '1', std::nullopt}}, 3);
       },
       {},
       "mode must be a letter"},
      {"parameter with a space",
       [] {
         // A space would turn one parameter into two and shift those of the modes after it.
         return ClientCommands::modes("#c", {{true, 'k', "a b"}}, 3);
       },
       {},
       "mode parameter must be a single word"},
      {"parameter starting with a colon",
       [] {
         // A leading colon marks the last parameter of an IRC line, which may then hold spaces, so
         // it can't begin a mode parameter.
         return ClientCommands::modes("#c", {{true, 'k', ":x"}}, 3);
       },
       {},
       "mode parameter must be a single word"},
      {"channel with a comma",
       [] { return ClientCommands::modes("#a,#b", {}, 3); },
       {},
       "channel name must not contain a space or comma"},
  });
}

// Empty text is treated differently per command: an empty kick reason is dropped, while an empty
// topic or join key is still sent as a bare ":", since for a topic that is the request to clear
// it. Line breaks are refused because each would start another command, as "LIST\nQUIT" shows.
TEST(ClientCommandsTest, ChannelCommands) {
  check({
      {"kick with a reason",
       [] { return one(ClientCommands::kick("#c", "troll", "spam")); },
       {"KICK #c troll :spam"},
       ""},
      {"kick without a reason",
       [] { return one(ClientCommands::kick("#c", "troll", std::nullopt)); },
       {"KICK #c troll"},
       ""},
      {"kick with an empty reason",
       [] { return one(ClientCommands::kick("#c", "troll", "")); },
       {"KICK #c troll"},
       ""},
      {"kick reason with a line break",
       [] { return one(ClientCommands::kick("#c", "troll", "a\nb")); },
       {},
       "kick reason must not contain CR, LF or NUL"},
      {"kick of no one",
       [] { return one(ClientCommands::kick("#c", "", std::nullopt)); },
       {},
       "nickname is missing"},
      {"topic",
       [] { return one(ClientCommands::topic("#c", "news: none")); },
       {"TOPIC #c :news: none"},
       ""},
      {"empty topic clears it",
       [] { return one(ClientCommands::topic("#c", "")); },
       {"TOPIC #c :"},
       ""},
      {"invite", [] { return one(ClientCommands::invite("ann", "#c")); }, {"INVITE ann #c"}, ""},
      {"invite of two words",
       [] { return one(ClientCommands::invite("ann bob", "#c")); },
       {},
       "nickname must be a single word"},
      {"join", [] { return one(ClientCommands::join("#c")); }, {"JOIN #c"}, ""},
      {"join with a key",
       [] { return one(ClientCommands::join("#c", "sesame")); },
       {"JOIN #c sesame"},
       ""},
      {"join with an empty key",
       [] { return one(ClientCommands::join("#c", "")); },
       {"JOIN #c :"},
       ""},
      {"join of no channel",
       [] { return one(ClientCommands::join("")); },
       {},
       "channel name is missing"},
      {"key with a comma",
       [] { return one(ClientCommands::join("#c", "a,b")); },
       {},
       "channel key must not contain a space or comma"},
      {"part", [] { return one(ClientCommands::part("#c", "Leaving")); }, {"PART #c :Leaving"}, ""},
      {"part reason with CR",
       [] { return one(ClientCommands::part("#c", "a\rb")); },
       {},
       "part reason must not contain CR, LF or NUL"},
      {"raw line", [] { return one(ClientCommands::raw("LIST")); }, {"LIST"}, ""},
      {"empty raw line", [] { return one(ClientCommands::raw("")); }, {}, "line is missing"},
      {"raw line with LF",
       [] { return one(ClientCommands::raw("LIST\nQUIT")); },
       {},
       "line must not contain CR, LF or NUL"},
  });
}

}  // namespace
}  // namespace quorvel::irc
