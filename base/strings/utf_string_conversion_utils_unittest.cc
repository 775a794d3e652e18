/*
 * Checks the validity tests, both decoders and the UTF-8 encoder at the values where their
 * behaviour changes. The decoding tests look at the index as closely as the value, since callers
 * depend on it to continue. The encoder test feeds its output back through the decoder.
 */
#include "base/strings/utf_string_conversion_utils.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

TEST(CodePointTest, Validity) {
  // The rows sit on both sides of each border: the surrogate block, the noncharacter block from
  // U+FDD0 to U+FDEF, the last two code points of a plane, and the upper limit U+10FFFF.
  struct Case {
    int32_t code_point;
    bool valid_code_point;
    bool valid_character;
  } cases[] = {
      {-1, false, false},       {0, true, true},
      {0xD7FF, true, true},     {0xD800, false, false},
      {0xDFFF, false, false},   {0xE000, true, true},
      {0xFDCF, true, true},     {0xFDD0, true, false},
      {0xFDEF, true, false},    {0xFDF0, true, true},
      {0xFFFD, true, true},     {0xFFFE, true, false},
      {0xFFFF, true, false},    {0x10000, true, true},
      {0x1FFFE, true, false},   {0x10FFFD, true, true},
      {0x10FFFF, true, false},  {0x110000, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidCodePoint(c.code_point), c.valid_code_point)
        << std::hex << c.code_point;
    EXPECT_EQ(IsValidCharacter(c.code_point), c.valid_character)
        << std::hex << c.code_point;
  }
}

TEST(CodePointTest, DecodeUtf8CodePointLeavesIndexOnLastByte) {
  struct Case {
    // A std::string rather than a char pointer, so that the row holding a single NUL keeps its
    // length of 1.
    std::string text;
    size_t start;
    bool ok;
    int32_t code_point;
    // The index expected afterwards. It equals start when only the lead byte belongs to the bad
    // sequence, and is 1 for E2 82 followed by z, where two bytes do.
    size_t end;
  } cases[] = {
      {"\xE2\x82\xAC", 0, true, 0x20AC, 2},
      {"x\xF0\x9F\x98\x80y", 1, true, 0x1F600, 4},
      {"\xEF\xBF\xBF", 0, true, 0xFFFF, 2},     // Noncharacters decode.
      {"\xE2\x82z", 0, false, -1, 1},           // Maximal prefix E2 82.
      {"\xE0\x80\x80", 0, false, -1, 0},        // E0 needs A0-BF next.
      {"\xF4\x90", 0, false, -1, 0},            // F4 needs 80-8F next.
      {"\xC1\xBF", 0, false, -1, 0},            // Never a lead byte.
      {"\x80", 0, false, -1, 0},
      {"\0"s, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    size_t index = c.start;
    // A value no row expects, so a decoder that forgets to write its output fails.
    int32_t code_point = 12345;
    EXPECT_EQ(DecodeUtf8CodePoint(c.text, &index, &code_point), c.ok);
    EXPECT_EQ(code_point, c.code_point);
    EXPECT_EQ(index, c.end);
  }
  // Index 3 is just past the end of "abc", which must give false and -1 without reading a byte.
  size_t index = 3;
  int32_t code_point = 0;
  EXPECT_FALSE(DecodeUtf8CodePoint("abc", &index, &code_point));
  EXPECT_EQ(code_point, -1);
}

TEST(CodePointTest, DecodeUtf16CodePoint) {
  // By index: the letter a at 0, a surrogate pair at 1 and 2, a trail without a lead at 3, and a
  // lead with nothing after it at 4.
  const std::u16string text = u"a\xD83D\xDE00\xDC00\xD800";
  size_t index = 0;
  int32_t code_point = 0;
  EXPECT_TRUE(DecodeUtf16CodePoint(text, &index, &code_point));
  EXPECT_EQ(code_point, 'a');
  EXPECT_EQ(index, 0u);
  index = 1;
  EXPECT_TRUE(DecodeUtf16CodePoint(text, &index, &code_point));
  EXPECT_EQ(code_point, 0x1F600);
  EXPECT_EQ(index, 2u);
  // Unpaired surrogates leave index and output alone.
  for (size_t start : {3u, 4u}) {
    index = start;
    code_point = 7;
    EXPECT_FALSE(DecodeUtf16CodePoint(text, &index, &code_point));
    EXPECT_EQ(index, start);
    EXPECT_EQ(code_point, 7);
  }
}

TEST(CodePointTest, AppendUtf8CodePointAtLengthBorders) {
  // The rows after the first pair the largest code point of one length with the smallest of the
  // next, such as 0x7FF in two bytes and 0x800 in three.
  struct Case {
    int32_t code_point;
    std::string bytes;
  } cases[] = {
      {0, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // The existing letter shows that the encoder appends, and it puts the encoded bytes at index
    // 1.
    std::string output = "p";
    EXPECT_EQ(AppendUtf8CodePoint(c.code_point, &output), c.bytes.size());
    EXPECT_EQ(output, "p" + c.bytes);
    // Every appended code point decodes back.
    size_t index = 1;
    // Neither a code point nor the -1 of a failed decode, so an unwritten result stands out.
    int32_t decoded = -2;
    EXPECT_TRUE(DecodeUtf8CodePoint(output, &index, &decoded));
    EXPECT_EQ(decoded, c.code_point);
    EXPECT_EQ(index, output.size() - 1);
  }
}

}  // namespace
}  // namespace base
