#include <gtest/gtest.h>

#include "util/Text.h"

using quorvel::Text;

TEST(Text, CharacterClasses) {
  for (char32_t c : {U'\0', U'\x1f', U'\x7f', U'\x9f'}) EXPECT_TRUE(Text::isControl(c)) << int(c);
  for (char32_t c : {U' ', U'a', U'\xa0', U'\x20ac'}) EXPECT_FALSE(Text::isControl(c)) << int(c);
  for (char32_t c : {U' ', U'\t', U'\r', U'\x1c', U'\x1f', U'\x2003', U'\x2028', U'\x3000'})
    EXPECT_TRUE(Text::isWhitespace(c)) << int(c);
  for (char32_t c : {U'\xa0', U'\x2007', U'\x202f', U'x', U'\0', U'\x85'})
    EXPECT_FALSE(Text::isWhitespace(c)) << int(c);
}

TEST(Text, TrimRemovesEverythingUpToSpace) {
  EXPECT_EQ(Text::trim("\x01 \t abc d\n\x1f "), "abc d");
  EXPECT_EQ(Text::trim("   "), "");
  EXPECT_EQ(Text::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // U+00A0 stays
}

TEST(Text, Utf16LengthsAndPrefixes) {
  std::string face = "\xF0\x9F\x98\x80";  // one supplementary character: two UTF-16 units
  EXPECT_EQ(Text::utf16Length("ab" + face), 4u);
  EXPECT_EQ(Text::utf16Prefix("ab" + face, 3), "ab");
  EXPECT_EQ(Text::utf16Prefix("ab" + face, 4), "ab" + face);
  EXPECT_EQ(Text::utf16Length("\xC3\xA9"), 1u);
}

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(Text::isValidUtf8("h\xC3\xA9llo"));
  EXPECT_FALSE(Text::isValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(Text::isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(Text::isValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_EQ(Text::sanitizeUtf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");
}

TEST(Text, UnicodeLowerCase) {
  EXPECT_EQ(Text::toLower("QUICK \xC3\x89T\xC3\x89"), "quick \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Text::asciiLower("AbC\xC3\x89"), "abc\xC3\x89");
}
