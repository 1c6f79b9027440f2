// Tests of display widths: counting, cutting on character boundaries, fitting and wrapping.
#include "core/utils/width.hpp"

#include <gtest/gtest.h>

using namespace vexa_core::utils;

namespace {
// "é" as e and a combining acute accent, a CJK character (two columns) and an emoji (two columns).
const std::string kCombined = "e\xCC\x81";
const std::string kWide = "\xE6\xBC\xA2";       // 漢
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 😀
}  // namespace

TEST(Width, CountsColumnsNotBytes) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf" + kCombined, 4},  // the combining mark takes no column
      {kWide + kWide, 4},
      {"a" + kEmoji, 3},
      {"a\xFF"
       "b",
       3},  // an invalid byte is shown as one replacement character
      {"\xC3\xA9t\xC3\xA9", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(Width, CutsOnCharacterBoundariesAndKeepsCombiningMarks) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string kept;
    std::size_t width;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc", 3},
      {"ab", 5, "ab", 2},
      {kWide + kWide, 3, kWide, 2},  // the second wide character would straddle the edge
      {kWide, 1, "", 0},
      {"x" + kCombined + "y", 2, "x" + kCombined, 2},  // the accent stays with its letter
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9", 1},          // never half of a two-byte character
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    const WidthCut cut = cut_to_width(c.text, c.columns);
    EXPECT_EQ(std::string(cut.text), c.kept) << c.text << " in " << c.columns;
    EXPECT_EQ(cut.width, c.width) << c.text << " in " << c.columns;
  }
}

TEST(Width, FitsExactlyWithEllipsisOrPadding) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 5, "abc  "},   {"abc", 3, "abc"},
      {"abcdef", 4, "abc…"}, {kWide + kWide + kWide, 4, kWide + "… "},  // a wide character never straddles the cut
      {"abc", 0, ""},        {"abc", 1, "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_width(c.text, c.columns), c.out) << c.text << " in " << c.columns;
    EXPECT_EQ(display_width(fit_width(c.text, c.columns)), c.columns);
  }
}

TEST(Width, WrapsAtSpacesAndCutsOnlyWordsWiderThanALine) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 20, {"one two three"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"first\nsecond line", 6, {"first", "second", "line"}},
      {"a\n\nb", 5, {"a", "", "b"}},
      {"", 5, {""}},
      {kWide + kWide + kWide, 4, {kWide + kWide, kWide}},
      {"  spaced   out  ", 10, {"spaced out"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_to_width(c.text, c.columns), c.lines) << c.text;
    for (const auto& line : wrap_to_width(c.text, c.columns)) EXPECT_LE(display_width(line), c.columns) << line;
  }
}
