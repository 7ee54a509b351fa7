/*
 * Checks how a chat line is judged: whether it is a question, whether it asks the room at large,
 * whether it names the bot, and what decision follows. The text checks are tables of inputs and
 * expected results. Decisions go through one helper with a fixed clock and nickname, so rows
 * differ only in body, member count, previous message, cooldown, reply target and sender.
 */
#include <gtest/gtest.h>

#include "bot/AnsweringRules.h"
#include "core/ChatMessage.h"
#include "json/Parser.h"

using namespace quorvel;

// A text counts by its first word or by a question mark that ends a word. A blank, quote or
// bracket may follow the mark, so "really? yes" and "(really?)" count, while "a?b" and "really?!"
// do not. "anyone" passes as a whole word, "anyones" does not.
TEST(AnsweringRulesTest, Questions) {
  struct Case {
    const char* text;
    bool question;
  };
  for (const Case& c : std::vector<Case>{
           {"what time is it", true}, {"  WHO knows", true},  {"is it?", true},
           {"really?", true},         {"really? yes", true},  {"(really?)", true},
           {"say \"why?\"", true},    {"it's [sure?]", true}, {"'why?'", true},
           {"really?!", false},       {"a?b", false},         {"whole thing", false},
           {"isn't it", false},       {"island", false},      {"anyone", true},
           {"anyones", false},        {"do_it", false},       {"", false},
           {"hello there", false},    {"!what", false},       {"really?   ", true},
           {"why\tnot", true},
       })
    EXPECT_EQ(AnsweringRules::isQuestion(c.text), c.question) << "[" << c.text << "]";
}

// The word for a person must open the text or follow certain openings such as "does" or "is
// there"; "should anyone" fails. Extra blanks may stand before that word but not inside it: "there
// someone" passes, "does  any  one" does not.
TEST(AnsweringRulesTest, OpenQuestions) {
  struct Case {
    const char* text;
    bool open;
  };
  for (const Case& c : std::vector<Case>{
           {"anyone around?", true},
           {"Anybody here", true},
           {"any one", true},
           {"some body help", true},
           {"someone?", true},
           {"does anyone know", true},
           {"Is there anybody out there", true},
           {"there  someone", true},
           {"can   somebody help", true},
           {"do there anyone", true},
           {"has anyone", true},
           {"anyones", false},
           {"does  any  one", false},
           {"who is anyone", false},
           {"doesanyone", false},
           {"isthere anyone", false},
           {"  anyone", true},
           {"any_one", false},
           {"should anyone", false},
           {"", false},
       })
    EXPECT_EQ(AnsweringRules::isOpenQuestion(c.text), c.open) << c.text;
}

// Word borders and letter case must hold beyond ASCII: "ékestrel" is no mention, "ΣΟΦΙΑ" matches
// "σοφια". The name is plain text, not a pattern, so "a.b+c?" does not match "axb+c". An empty
// name matches nothing.
TEST(AnsweringRulesTest, MentionsAreWholeWordsCaseInsensitive) {
  struct Case {
    const char* text;
    const char* name;
    bool mention;
  };
  for (const Case& c : std::vector<Case>{
           {"Kestrel: hi", "kestrel", true},
           {"hi kestrel", "kestrel", true},
           {"kestrels are birds", "kestrel", false},
           {"ask kestrel_bot", "kestrel", false},
           {"ask kestrel2", "kestrel", false},
           {"(KESTREL)", "kestrel", true},
           {"ékestrel", "kestrel", false},
           {"kestrelé", "kestrel", false},
           {"ÉMILE, hi", "émile", true},
           {"a.b+c? there", "a.b+c?", true},
           {"axb+c there", "a.b+c?", false},
           {"hi", "", false},
           {"", "kestrel", false},
           {"kestrel", "kestrel", true},
           {"ΣΟΦΙΑ!", "σοφια", true},
           {"kes trel", "kestrel", false},
           {"\xE2\x84\xAA"
            "estrel: hi",
            "kestrel", true},  // KELVIN SIGN folds to k
           {"hi KESTREL\xC3\xA9", "kestrel", false},
           {"a_kestrel kestrel_", "kestrel", false},
           {"KeStReL, x kestrel", "KESTREL", true},
       })
    EXPECT_EQ(AnsweringRules::mentionsName(c.text, c.name), c.mention) << c.text << " / " << c.name;
}

TEST(AnsweringRulesTest, AliasesCountAsMentions) {
  // Entries are trimmed, so "  kes " matches "kes", and the number 5 matches as text. The null and
  // the empty entry must not match everything.
  json::Value aliases = json::Parser::parse(R"([null, 5, "  kes ", ""])");
  EXPECT_TRUE(AnsweringRules::bodyMentionsBot("ok kes, go", "kestrel", &aliases));
  EXPECT_TRUE(AnsweringRules::bodyMentionsBot("room 5", "kestrel", &aliases));
  EXPECT_FALSE(AnsweringRules::bodyMentionsBot("kesy", "kestrel", &aliases));
  json::Value notArray("kes");
  EXPECT_FALSE(AnsweringRules::bodyMentionsBot("kes", "kestrel", &notArray));
  EXPECT_FALSE(AnsweringRules::bodyMentionsBot("kes", "kestrel", nullptr));
}

namespace {

// Runs the rules for one line sent to a bot named kestrel; a null last means that no message came
// before it.
AnsweringRules::Decision decide(const char* body, std::int64_t members,
                                const ChatMessage* last = nullptr, bool coolingDown = false,
                                std::optional<std::string> lastTarget = std::nullopt,
                                const char* sender = "ann") {
  AnsweringRules::Input in;
  in.sender = sender;
  in.body = body;
  in.time = 1'000'000;
  in.nickname = "kestrel";
  in.members = members;
  in.last = last;
  in.lastReplyTarget = std::move(lastTarget);
  in.coolingDown = coolingDown;
  return AnsweringRules::decide(in);
}

}  // namespace

// The tags explain each result. A cooldown turns "why?" after the bot's line from a reply into
// "U=4 U? RE CD" without one, as that reply is not direct. RE needs the sender to be the last
// reply's target, in any letter case, or to be named in the bot's line: ann at its end counts, bo
// in its middle does not.
TEST(AnsweringRulesTest, DecisionsAndTheirTags) {
  // Times are in milliseconds: this message lies exactly on the default window of 120 seconds, and
  // tooOld is one millisecond past it.
  ChatMessage botAsked("kestrel", "#c", "how are you, ann?", 1'000'000 - 120'000);
  ChatMessage botSaid("kestrel", "#c", "noted, bo and ann", 1'000'000 - 1000);
  ChatMessage tooOld("kestrel", "#c", "how are you?", 1'000'000 - 120'001);
  ChatMessage someoneElse("bob", "#c", "how are you?", 1'000'000 - 10);
  // The bot's own line is recognised by exact nickname, unlike a mention, where letter case is
  // ignored.
  ChatMessage caseDiffers("Kestrel", "#c", "how are you?", 1'000'000 - 10);

  struct Case {
    AnsweringRules::Decision got;
    std::string tags;
    bool reply, direct, open;
  };
  for (const Case& c : std::vector<Case>{
           {decide("hello", 3), "U=3", false, false, false},
           {decide("hi", 2), "U=2 U2", true, true, false},
           {decide("kestrel: hi", 4), "U=4 @B", true, true, false},
           {decide("kestrels", 4), "U=4", false, false, false},
           // At exactly the window length the bot's question still counts.
           {decide("fine", 4, &botAsked), "U=4 B? RE", true, true, false},
           {decide("fine?", 4, &tooOld), "U=4", false, false, false},
           {decide("fine?", 4, &someoneElse), "U=4", false, false, false},
           {decide("fine?", 4, &caseDiffers), "U=4", false, false, false},
           {decide("why?", 4, &botSaid), "U=4 U? RE", true, false, false},
           {decide("why?", 4, &botSaid, true), "U=4 U? RE CD", false, false, false},
           {decide("anyone here?", 4, &botSaid, true, std::nullopt, "zed"), "U=4 U? CD OQ", false,
            false, true},
           {decide("anyone here?", 4), "U=4 OQ", false, false, true},
           {decide("ok", 4, &botSaid, false, std::nullopt, "bo"), "U=4", false, false, false},
           {decide("ok", 4, &botSaid, false, "BO", "bo"), "U=4 RE", true, false, false},
           {decide("kestrel anyone?", 2, &botAsked), "U=2 U2 B? U? RE @B", true, true, false},
       }) {
    EXPECT_EQ(c.got.tags, c.tags);
    EXPECT_EQ(c.got.reply, c.reply) << c.tags;
    EXPECT_EQ(c.got.direct, c.direct) << c.tags;
    EXPECT_EQ(c.got.openQuestion, c.open) << c.tags;
  }

  AnsweringRules::Input off;
  off.body = "anyone?";
  off.openQuestionSeconds = 0;
  EXPECT_FALSE(AnsweringRules::decide(off).openQuestion);
  // Huge stored windows do not overflow into a negative window.
  AnsweringRules::Input huge;
  // The real age is close to 2^64 ms, more than an int64 holds, and the window overflows too when
  // turned into milliseconds. The question must still give B?; RE is absent because "how?" names
  // nobody and no reply target is set.
  ChatMessage ancient("kestrel", "#c", "how?", INT64_MIN + 5);
  huge.sender = "ann";
  huge.body = "ok";
  huge.nickname = "kestrel";
  huge.time = INT64_MAX - 5;
  huge.last = &ancient;
  huge.followUpSeconds = INT64_MAX;
  EXPECT_EQ(AnsweringRules::decide(huge).tags, "U=0 B?");
}
