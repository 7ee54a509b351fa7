/*
 * Pins down the character and byte rules of Text with small tables of literal inputs and expected
 * results. Most text beyond ASCII is written as UTF-8 byte escapes, so the bytes under test are
 * exact. Classification works on code points or single chars, while the string functions take
 * whole UTF-8 texts.
 */
#include <gtest/gtest.h>

#include "util/Text.h"

using quorvel::Text;

TEST(Text, CharacterClasses) {
  for (char32_t c : {U'\0', U'\x1f', U'\x7f', U'\x9f'}) EXPECT_TRUE(Text::isControl(c)) << int(c);
  for (char32_t c : {U' ', U'a', U'\xa0', U'\x20ac'}) EXPECT_FALSE(Text::isControl(c)) << int(c);
  for (char32_t c : {U' ', U'\t', U'\r', U'\x1c', U'\x1f', U'\x2003', U'\x2028', U'\x3000'})
    EXPECT_TRUE(Text::isWhitespace(c)) << int(c);
  // The no-break spaces U+00A0, U+2007 and U+202F do not count, and neither does U+0085, although
  // it is a control character.
  for (char32_t c : {U'\xa0', U'\x2007', U'\x202f', U'x', U'\0', U'\x85'})
    EXPECT_FALSE(Text::isWhitespace(c)) << int(c);
  for (char c : {' ', '\t', '\n', '\x0B', '\f', '\r'}) EXPECT_TRUE(Text::isAsciiSpace(c)) << int(c);
  // Narrower than isWhitespace, which accepts U+001C.
  for (char c : {'\x1c', '\0', 'a', '\xA0'}) EXPECT_FALSE(Text::isAsciiSpace(c)) << int(c);
}

TEST(Text, BlankMeansOnlyWhiteSpace) {
  for (const char* text : {"", " ", "\t\r\n", "\xE3\x80\x80 \xE2\x80\xA8"})
    EXPECT_TRUE(Text::isBlank(text)) << text;
  // U+0001 makes a text non-blank, although trim would remove it.
  for (const char* text : {"x", " \xC2\xA0 ", "\x01", "  .  "})
    EXPECT_FALSE(Text::isBlank(text)) << text;
}

TEST(Text, ReplaceAllInOnePass) {
  EXPECT_EQ(Text::replaceAll("aXbXc", "X", "--"), "a--b--c");
  EXPECT_EQ(Text::replaceAll("aa", "a", "aa"), "aaaa");  // what is inserted is not searched again
  EXPECT_EQ(Text::replaceAll("abc", "z", "y"), "abc");
  EXPECT_EQ(Text::replaceAll("", "a", "b"), "");
}

TEST(Text, TrimRemovesEverythingUpToSpace) {
  EXPECT_EQ(Text::trim("\x01 \t abc d\n\x1f "), "abc d");
  EXPECT_EQ(Text::trim("   "), "");
  EXPECT_EQ(Text::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // U+00A0 stays
}

TEST(Text, Utf16LengthsAndPrefixes) {
  std::string face = "\xF0\x9F\x98\x80";  // one supplementary character: two UTF-16 units
  EXPECT_EQ(Text::utf16Length("ab" + face), 4u);
  // Three units would end inside the surrogate pair, so the whole character is left out and the
  // prefix has only two.
  EXPECT_EQ(Text::utf16Prefix("ab" + face, 3), "ab");
  EXPECT_EQ(Text::utf16Prefix("ab" + face, 4), "ab" + face);
  EXPECT_EQ(Text::utf16Length("\xC3\xA9"), 1u);
}

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(Text::isValidUtf8("h\xC3\xA9llo"));
  EXPECT_FALSE(Text::isValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(Text::isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(Text::isValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  // E2 82 begins a three-byte character that z cuts short. Both bytes become a single U+FFFD, and
  // z is kept.
  EXPECT_EQ(Text::sanitizeUtf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");
}

TEST(Text, LowerCaseOfAsciiAndOtherNicknames) {
  // ASCII text takes a shorter way than the rest; both give the Unicode lower case.
  const struct {
    // Some entries are split into adjacent literals because a hex escape takes in all hex digits
    // that follow: \x9F directly before E would be read as \x9FE.
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Kestrel", "kestrel"},
      {"#Lobby[]\\^{}|_-`09", "#lobby[]\\^{}|_-`09"},
      {"ALL@CAPS.Example:1", "all@caps.example:1"},
      {"tab\tand\x01"
       "control\x7F",
       "tab\tand\x01"
       "control\x7f"},
      {"\xC3\x89LODIE", "\xC3\xA9lodie"},  // É
      {"Stra\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                                     // ß stays
      {"\xCE\xA3\xCE\xA9\xCE\xA3", "\xCF\x83\xCF\x89\xCF\x82"},  // ΣΩΣ: final sigma last
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ: i and a combining dot
      {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
      {"MIXED\xE2\x84\xAA", "mixed\x6B"},                        // Kelvin sign to k
      {"\xF0\x9F\x98\x80Smile", "\xF0\x9F\x98\x80smile"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::toLower(c.in), c.out) << c.in;
  // The explicit length keeps the NUL and the B; a plain literal would end after A.
  EXPECT_EQ(Text::toLower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
}

TEST(Text, UnicodeLowerCase) {
  EXPECT_EQ(Text::toLower("QUICK \xC3\x89T\xC3\x89"), "quick \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Text::asciiLower("AbC\xC3\x89"), "abc\xC3\x89");
}
