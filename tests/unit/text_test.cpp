// Tests of the text helpers: UTF-8 decoding, trimming, lower-casing, search and short descriptions.
#include "core/utils/text.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vexa_core::utils;

TEST(Text, DecodeReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // truncated two-byte sequence
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                                     // truncated three-byte prefix is one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three replacements
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, TrimsUnicodeWhiteSpaceAtTheEndOnly) {
  EXPECT_EQ(trim_end_white_space("34\r\n"), "34");
  EXPECT_EQ(trim_end_white_space("  word  \n"), "  word");
  EXPECT_EQ(trim_end_white_space("x\xE3\x80\x80\xC2\xA0\t"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_end_white_space("\xE3\x80\x80"), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 a b \xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_end_white_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not White_Space
}

TEST(Text, LowerCaseFollowsTheDefaultMapping) {
  EXPECT_EQ(to_lower("ABC.Def"), "abc.def");
  EXPECT_EQ(to_lower("\xC3\x84PFEL"), "\xC3\xA4pfel");  // ÄPFEL
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος, final sigma
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");    // lone Σ is not final
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");   // İ -> i + combining dot
}

TEST(Text, MatchesSearchInNameThenDescription) {
  EXPECT_TRUE(matches_search("com.example.camera", "CAMERA", std::nullopt));
  EXPECT_TRUE(matches_search("com.x.y", "GALLERY", std::string_view("Line one\nThe gallery app")));
  EXPECT_FALSE(matches_search("com.x.y", "gallery", std::nullopt));
  EXPECT_TRUE(matches_search("com.x.y", "", std::nullopt));
  EXPECT_TRUE(matches_search("com.x.y", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                             std::string_view("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82")));
}

TEST(Text, ShortDescriptionCutsAtEightyBytes) {
  std::string eighty(80, 'a');
  EXPECT_EQ(short_description(eighty, 80), eighty);
  EXPECT_EQ(short_description(eighty + "b", 80), std::string(77, 'a') + "...");
  EXPECT_EQ(short_description("\nsecond line", 80), "");
  EXPECT_EQ(short_description("first  \t\nsecond", 80), "first");
  // A two-byte character across byte 77 moves the cut back.
  std::string text = std::string(76, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(short_description(text, 80), std::string(76, 'a') + "...");
  // Exactly 80 bytes with a multi-byte character stays whole.
  std::string exact = std::string(78, 'a') + "\xC3\xA9";
  EXPECT_EQ(short_description(exact, 80), exact);
}

TEST(Text, ParseDecimal) {
  EXPECT_EQ(parse_decimal("34", 255), 34u);
  EXPECT_EQ(parse_decimal("+10", 65535), 10u);
  EXPECT_EQ(parse_decimal("256", 255), std::nullopt);
  EXPECT_EQ(parse_decimal("", 255), std::nullopt);
  EXPECT_EQ(parse_decimal("+", 255), std::nullopt);
  EXPECT_EQ(parse_decimal("1a", 255), std::nullopt);
  EXPECT_EQ(parse_decimal("-1", 255), std::nullopt);
  EXPECT_EQ(parse_decimal("99999999999999999999999", 65535), std::nullopt);
  // Limits near the type's maximum: no wrap-around.
  constexpr auto kMax = std::numeric_limits<unsigned long>::max();
  const std::string max_text = std::to_string(kMax);
  EXPECT_EQ(parse_decimal(max_text, kMax), kMax);
  EXPECT_EQ(parse_decimal(max_text + "0", kMax), std::nullopt);
  EXPECT_EQ(parse_decimal("99999999999999999999999", kMax), std::nullopt);
  EXPECT_EQ(parse_decimal(std::to_string(kMax - 1), kMax - 1), kMax - 1);
  EXPECT_EQ(parse_decimal(max_text, kMax - 1), std::nullopt);
  EXPECT_EQ(parse_decimal("7", 5), std::nullopt);
  EXPECT_EQ(parse_decimal("0", 0), 0u);
}

TEST(Text, PrintableReplacesControlCharactersVisibly) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    bool keep_line_breaks;
    std::string out;
  };
  const Case cases[] = {
      {"Pixel 7", false, "Pixel 7"},
      {"a\tb", false, "a\tb"},
      {"caf\xC3\xA9 \xE2\x9C\x93", false, "caf\xC3\xA9 \xE2\x9C\x93"},
      // Window title, screen clearing and a bell.
      {"\x1b]0;owned\x07Pixel\x1b[2J", false, r + "]0;owned" + r + "Pixel" + r + "[2J"},
      {"a\nb\rc", false, "a" + r + "b" + r + "c"},
      {"a\r\nb\nc\rd", true, "a\nb\nc" + r + "d"},
      {std::string("nul\0x", 5) + "\x7F", false, "nul" + r + "x" + r},
      // C1 controls (the 8-bit CSI) and invalid UTF-8.
      {"\xC2\x9B"
       "2J \xC2\xA0",
       false, r + "2J \xC2\xA0"},
      {"bad \xFF\xC3", false, "bad " + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in, c.keep_line_breaks), c.out) << c.in;
}

TEST(Text, SerialTextEscapesOnlyBytesThatAreNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"SIM001", "SIM001"},
      {"SIM\xFF"
       "01",
       "SIM\\xFF01"},
      {"\xC3", "\\xC3"},                    // a sequence cut short
      {"\xE2\x82", "\\xE2\\x82"},           // two bytes of a three-byte sequence
      {"caf\xC3\xA9", "caf\xC3\xA9"},       // valid text stays as it is
      {"a\tb", "a\tb"},                     // control characters are printable()'s business
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(serial_text(in), out) << in;
  EXPECT_EQ(printable_serial("S\x1B[2J\xFF"), "S\xEF\xBF\xBD[2J\\xFF");
}
