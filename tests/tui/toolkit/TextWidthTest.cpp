/*
 * Checks how text is measured, cut, padded and wrapped in screen columns, and how a canvas puts it
 * into a cell buffer. The first cases call TextWidth on plain strings; the canvas cases draw into
 * a small buffer and read the cells back singly or through rowText. A wide character fills two
 * cells, the left one with width 2 and the right one with width 0, so clipping, overwriting and
 * reading must treat them as a pair.
 */
#include <gtest/gtest.h>

#include "tui/toolkit/Canvas.h"
#include "tui/toolkit/CellBuffer.h"
#include "tui/toolkit/TextWidth.h"

using namespace quorvel::tui;

TEST(TextWidthTest, ColumnsOfText) {
  struct Case {
    const char* text;
    int columns;
  };
  // Only the ESC itself is replaced; the rest of its sequence counts as plain text, so a, the
  // replacement, [, 3, 1, m and b make 7.
  for (const Case& c : std::vector<Case>{
           {"", 0},
           {"abc", 3},
           {"日本", 4},             // East Asian Wide
           {"ＡＢ", 4},             // Fullwidth
           {"ｱｲ", 2},               // Halfwidth katakana
           {"é", 1},                // precomposed
           {"e\u0301", 1},          // decomposed: normalised to one character
           {"a\tb", 3},             // a tab shows as one blank
           {"a\x1b[31mb", 7},       // ESC becomes one replacement character
           {"zero\u200bwidth", 9},  // format characters are dropped
           {"\xff", 1},             // ill-formed UTF-8 shows as U+FFFD
       })
    EXPECT_EQ(TextWidth::columns(c.text), c.columns) << "[" << c.text << "]";
}

TEST(TextWidthTest, FitNeverSplitsAWideCharacter) {
  struct Case {
    const char* text;
    int columns;
    const char* fitted;
  };
  for (const Case& c : std::vector<Case>{
           {"hello", 3, "hel"},
           {"hello", 0, ""},
           {"hello", -2, ""},
           {"日本語", 3, "日 "},
           {"日本語", 4, "日本"},
           {"a日", 2, "a "},
           {"abc", 5, "abc"},
       })
    EXPECT_EQ(TextWidth::fit(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
  // pad also cuts: 日本語 needs 6 columns, so in 5 it keeps 日本 and one blank.
  EXPECT_EQ(TextWidth::pad("ab", 4), "ab  ");
  EXPECT_EQ(TextWidth::pad("日本語", 5), "日本 ");
}

TEST(TextWidthTest, WrapBreaksAtBlanksAndLineFeeds) {
  // The first line takes 15 of 16 columns; "Enter a file name" would need 17, so name moves down.
  // The blank at a break is dropped.
  EXPECT_EQ(TextWidth::wrap("Unable to save: Enter a file name", 16),
            (std::vector<std::string>{"Unable to save:", "Enter a file", "name"}));
  EXPECT_EQ(TextWidth::wrap("one\n\ntwo", 10), (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(TextWidth::wrap("abcdefgh", 3), (std::vector<std::string>{"abc", "def", "gh"}));
  // A word that ends exactly at the limit stays on its line.
  EXPECT_EQ(TextWidth::wrap("Blank values inherit the master configuration.", 24),
            (std::vector<std::string>{"Blank values inherit the", "master configuration."}));
}

namespace {

// Skips cells of width 0, so a wide character appears once, and writes non-ASCII characters as
// decimal code points: U+FFFD reads <65533>.
std::string rowText(const CellBuffer& b, int y) {
  std::u32string out;
  for (int x = 0; x < b.size().columns; ++x) {
    if (b.at(x, y).width != 0) out += b.at(x, y).character;
  }
  std::string s;
  for (char32_t c : out) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      s += "<" + std::to_string(static_cast<unsigned>(c)) + ">";
    }
  }
  return s;
}

}  // namespace

TEST(CanvasTest, WideCharacterAtTheLastColumnBecomesABlank) {
  CellBuffer buffer({6, 1});
  Canvas canvas(buffer, Rect(0, 0, 6, 1));
  // The result is the full width of the text, 5 + 2, although only 6 columns exist.
  EXPECT_EQ(canvas.write(0, 0, "abcde日", {}), 7);
  EXPECT_EQ(buffer.at(5, 0).character, U' ');
  EXPECT_EQ(buffer.at(5, 0).width, 1);

  // The same inside a clipped sub-canvas: the wide character never spills over its edge.
  CellBuffer wide({6, 1});
  Canvas part = Canvas(wide, Rect(0, 0, 6, 1)).sub(Rect(0, 0, 3, 1));
  part.write(0, 0, "a日本", {});
  EXPECT_EQ(wide.at(1, 0).character, U'日');
  EXPECT_EQ(wide.at(1, 0).width, 2);
  EXPECT_EQ(wide.at(2, 0).width, 0);
  EXPECT_EQ(wide.at(3, 0).character, U' ');
}

TEST(CanvasTest, ControlCharactersNeverReachTheScreen) {
  CellBuffer buffer({20, 1});
  Canvas canvas(buffer, Rect(0, 0, 20, 1));
  // The literal is split after \x9b because the hex escape would otherwise take the c as another
  // digit.
  canvas.write(0, 0,
               "a\x1b[2Jb\x07\x9b"
               "c\r\n",
               {});
  for (int x = 0; x < 20; ++x) {
    char32_t c = buffer.at(x, 0).character;
    EXPECT_FALSE(c < 0x20 || (c >= 0x7f && c < 0xa0)) << "control character at " << x;
  }
  EXPECT_EQ(rowText(buffer, 0), "a<65533>[2Jb<65533><65533>c<65533><65533>         ");
  canvas.put(0, 0, U'\x1b', {});
  EXPECT_EQ(buffer.at(0, 0).character, TextWidth::replacement);
}

TEST(CanvasTest, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  CellBuffer buffer({6, 1});
  Canvas canvas(buffer, Rect(0, 0, 6, 1));
  canvas.write(0, 0, "日本語", {});
  canvas.put(1, 0, U'x', {});  // right half of 日
  canvas.put(2, 0, U'y', {});  // left half of 本
  EXPECT_EQ(rowText(buffer, 0), " xy <35486>");
  // The orphaned right half of 本 must go from width 0 to 1, or rowText would skip it.
  EXPECT_EQ(buffer.at(3, 0).width, 1);
}

TEST(CanvasTest, DrawingOutsideTheAreaIsCut) {
  CellBuffer buffer({4, 2});
  Canvas canvas = Canvas(buffer, Rect(0, 0, 4, 2)).sub(Rect(1, 0, 2, 1));
  canvas.write(-1, 0, "abcd", {});
  canvas.write(0, 5, "zz", {});
  // The area is columns 1 and 2 of row 0; the fill overlaps it on all sides and must be cut to
  // those two cells.
  canvas.fill(Rect(-3, -3, 10, 10), {}, U'.');
  EXPECT_EQ(rowText(buffer, 0), " .. ");
  EXPECT_EQ(rowText(buffer, 1), "    ");
}
