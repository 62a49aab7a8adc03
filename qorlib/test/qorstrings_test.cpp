/*
 * Checks string helpers by comparing their results with literal expectations, and line breaking
 * also by a property that must hold for random texts. Splitting and joining share one table, so
 * each row is tested in both directions. The random test rebuilds the source from the broken text
 * instead of predicting where the breaks fall.
 */
#include <gtest/gtest.h>

#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"

using namespace Qorstrings;
using Strings = std::vector<std::string>;

TEST(Strings, ExplodeKeepsEmptyPiecesAndImplodeInvertsIt) {
  const struct {
    std::string text;
    Strings pieces;
  } cases[] = {
      {"a,b,,c", {"a", "b", "", "c"}},
      {",a,", {"", "a", ""}},
      {"", {""}},
      {",", {"", ""}},
      {"abc", {"abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explode(c.text, ','), c.pieces) << c.text;
    EXPECT_EQ(implode(c.pieces, ','), c.text) << c.text;
  }
  // An empty list joins to the same text as a list holding one empty piece. Splitting "" gives the
  // latter, so the round trip holds from text to pieces and back, not for every list.
  EXPECT_EQ(implode({}, ','), "");
}

TEST(Strings, IndentLeavesEmptyLinesAndRefusesNegativeCounts) {
  EXPECT_EQ(indent("a\n\nb\n", 2, '-'), "--a\n\n--b\n");
  EXPECT_EQ(indent("", 3, ' '), "");
  EXPECT_EQ(indent("x", 0, ' '), "x");
  EXPECT_THROW(indent("x", -1, ' '), Qorexceptions::InvalidArgument);
}

TEST(Strings, BreakAtBlanksNewlinesAndWidth) {
  // In the first row, width 7 spans "aaa bbb". The last blank inside it is at position 3, so the
  // line ends after that blank, which stays in the output, and "bbb ccc" fits exactly.
  const struct {
    std::string text;
    std::int64_t width;
    std::string broken;
  } cases[] = {
      {"aaa bbb ccc", 7, "aaa \nbbb ccc"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"ab\ncdefgh", 4, "ab\ncdef\ngh"},
      {"abcd efgh", 4, "abcd\n \nefgh"},  // the blank at position width is no break point
      {"abcd", 4, "abcd"},
      {"ab\n\ncd", 1, "a\nb\n\nc\nd"},
      {"abcd\nefgh", 4, "abcd\nefgh"},  // newline exactly at width ends the line
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(break_(c.text, c.width, 'x'), c.broken) << c.text << " / " << c.width;
  // The indentation comes on top of the width: "aaa " fills all 4 columns and the line is 6 long
  // once indented.
  EXPECT_EQ(break_and_indent("aaa bbb", 2, 4), "  aaa \n  bbb");
}

TEST(Strings, BreakRefusesWidthsThatCannotShrinkTheText) {
  EXPECT_THROW(break_("abc", 0, ' '), Qorexceptions::InvalidArgument);
  EXPECT_THROW(break_("abc", -3, ' '), Qorexceptions::InvalidArgument);
}

// Every inserted line end leaves a line of at most width characters, and
// removing the inserted ones gives the text back.
TEST(Strings, BreakRandomTextsKeepLinesWithinWidth) {
  const unsigned seed = 20240611;
  std::mt19937 gen(seed);
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int len = static_cast<int>(gen() % 60);
    for (int i = 0; i < len; ++i) s.push_back("ab \n"[gen() % 4]);
    const std::int64_t width = 1 + static_cast<std::int64_t>(gen() % 8);
    const std::string b = break_(s, width, ' ');
    std::string restored;
    std::size_t line_start = 0, si = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      // Here si is the next unread position in s. A line end that s does not have there was
      // inserted, so it is measured and left out of restored.
      if (b[i] == '\n' && (si >= s.size() || s[si] != '\n')) {
        ASSERT_LE(static_cast<std::int64_t>(i - line_start), width) << "seed " << seed << " text '" << s << "'";
        line_start = i + 1;
        continue;
      }
      if (b[i] == '\n') line_start = i + 1;
      restored.push_back(b[i]);
      ++si;
    }
    ASSERT_EQ(restored, s) << "seed " << seed;
  }
}

TEST(Strings, SearchMeasureFillAndSlice) {
  EXPECT_EQ(index2("abc", 'c'), 2);
  EXPECT_EQ(index2("abc", 'x'), -1);
  EXPECT_EQ(last_line_length("ab\ncde"), 3);
  EXPECT_EQ(last_line_length("abc\n"), 0);
  EXPECT_EQ(last_line_length(""), 0);
  EXPECT_EQ(last_line_length("abc"), 3);
  EXPECT_EQ(fillup("ab", 4, '.'), "ab..");
  EXPECT_EQ(fillup_left("ab", 4, ' '), "  ab");
  EXPECT_EQ(fillup("abcdef", 4, '.'), "abcdef");
  EXPECT_EQ(fillup_left("ab", -5, ' '), "ab");
  EXPECT_EQ(rest_string("abc", 3), "");
  EXPECT_EQ(rest_string("abc", 1), "bc");
  EXPECT_THROW(rest_string("abc", 4), Qorexceptions::InvalidArgument);
  EXPECT_THROW(rest_string("abc", -1), Qorexceptions::InvalidArgument);
  // The bare literal is read as a C string and stops at its first null; the explicit length 3
  // below keeps all three characters.
  EXPECT_EQ(to_char_array("a\0b"), (std::vector<char>{'a'}));
  EXPECT_EQ(to_char_array(std::string("a\0b", 3)), (std::vector<char>{'a', '\0', 'b'}));
}
