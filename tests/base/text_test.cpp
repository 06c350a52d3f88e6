/*
 * Checks the text helpers on raw bytes: case-insensitive comparison and suffix matching, UTF-8
 * validation and encoding, and reading an integer from the start of a string. The tests share no
 * state and mostly run tables whose rows sit on both sides of a boundary. The encoder's output is
 * also passed back through the validator, so those two must agree.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morbex {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables fix its sign and leave its magnitude
// open.
int sign(int value) { return (value > 0) - (value < 0); }

struct CompareCase {
  std::string a;
  std::string b;
  int order;
};

TEST(Text, CaseFoldingIsAsciiOnly) {
  const std::vector<CompareCase> cases = {
      {"ID3:TIT2", "id3:tit2", 0},
      {"abc", "ABD", -1},
      {"ABC", "ab", 1},
      {"", "", 0},
      {"[", "a", -1},            // '[' follows 'Z' but precedes 'a' once folded
      {"_", "A", -1},            // '_' (0x5F) against 'a' (0x61), not 'A' (0x41)
      {"\xC3\x84", "\xC3\xA4", -1},  // "Ä" and "ä" are different bytes, not folded
      {"\xE9", "z", 1},          // bytes compare unsigned
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(sign(compareIgnoreCase(c.a, c.b)), c.order) << c.a << " / " << c.b;
    // Swapping the arguments must flip the sign, which a sort relying on this order needs.
    EXPECT_EQ(sign(compareIgnoreCase(c.b, c.a)), -c.order) << c.b << " / " << c.a;
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.order == 0);
  }
  EXPECT_TRUE(endsWithIgnoreCase("Song.MP3", ".mp3"));
  EXPECT_TRUE(endsWithIgnoreCase(".mp3", ".MP3"));
  // The text is one character shorter than the suffix, so there is no valid position to compare
  // from.
  EXPECT_FALSE(endsWithIgnoreCase("mp3", ".mp3"));
  EXPECT_FALSE(endsWithIgnoreCase("song.mp3 ", ".mp3"));
  EXPECT_EQ(toLowerAscii("APE:Title \xC3\x84"), "ape:title \xC3\x84");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  // True only if the whole string is valid and holds a sequence longer than one byte: plain ASCII
  // gives false, and so does C3 A9 FF, whose good start is spoiled by its last byte.
  bool multiByte;
};

TEST(Text, Utf8Validity) {
  const std::vector<Utf8Case> cases = {
      {"empty", "", true, false},
      {"ascii", "song.mp3", true, false},
      {"two-byte", "caf\xC3\xA9", true, true},
      {"three-byte", "\xE3\x83\x95\xE3\x82\xA1", true, true},
      {"four-byte", "\xF0\x9F\x8E\xB5", true, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true, true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"overlong two-byte", "\xC0\xAF", false, false},
      {"overlong C1", "\xC1\xBF", false, false},
      {"overlong three-byte", "\xE0\x80\xAF", false, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, false},
      {"surrogate", "\xED\xA0\x80", false, false},
      {"last before surrogates", "\xED\x9F\xBF", true, true},
      {"lone continuation", "a\x80z", false, false},
      {"truncated at end", "ok\xE3\x83", false, false},
      {"missing continuation", "\xC3z", false, false},
      {"F5 lead", "\xF5\x80\x80\x80", false, false},
      {"Latin-1 name", "caf\xE9.mp3", false, false},
      {"valid then invalid", "\xC3\xA9\xFF", false, false},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(hasMultiByteUtf8(c.bytes), c.multiByte) << c.name;
  }
}

TEST(Text, AppendUtf8EncodesEachLength) {
  struct Case {
    char32_t codePoint;
    std::string bytes;
  };
  // Rows pair the last code point of one length with the first of the next. 0x7FF splits into
  // 11111 and 111111, giving DF BF; 0x800 needs a third byte.
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},     // a surrogate is no character
      {0x110000, "\xEF\xBF\xBD"},   // beyond Unicode
  };
  for (const Case& c : cases) {
    // Starting with a character in place shows that the bytes are appended and nothing is
    // overwritten.
    std::string out = "x";
    appendUtf8(out, c.codePoint);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.codePoint);
    EXPECT_TRUE(isValidUtf8(out));
  }
}

// Chapter times and picture types are read this way from map values.
TEST(Text, LeadingIntegerTakesTheDigitsUpToTheFirstOtherCharacter) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"1500", 1500},       {"  \t42:7", 42},    {"-12abc", -12}, {"+3", 3},
      {"", 0},              {"x12", 0},          {"- 5", 0},      {"007", 7},
  };
  // Leading blanks are skipped, but a sign must touch its digits: "- 5" gives 0.
  for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.value) << c.text;
  // Far too many digits saturate instead of overflowing.
  EXPECT_GE(leadingInteger("99999999999999999999999999999"), int64_t{1} << 40);
  // The bound of 2^40 lies beyond 32 bits, so clamping to a 32-bit range would fail, while the
  // exact saturation value stays open.
  EXPECT_LE(leadingInteger("-99999999999999999999999999999"), -(int64_t{1} << 40));
}

}  // namespace
}  // namespace morbex
