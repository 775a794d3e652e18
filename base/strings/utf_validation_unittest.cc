/*
 * Tests the validation functions with fixed inputs and, for the ASCII scan, with one high unit
 * moved through each position of a long buffer. The scan works in phases that depend on alignment,
 * so the position loop is repeated for eight different starts.
 */
#include "base/strings/utf_validation.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

TEST(UtfValidationTest, IsAllAsciiFindsOneHighUnitAnywhere) {
  EXPECT_TRUE(IsAllAscii(""));
  EXPECT_TRUE(IsAllAscii16(u""));
  EXPECT_TRUE(IsAllAscii32(L""));
  // Offsets into a larger buffer vary the alignment of the start, so every
  // phase of the test (leading units, blocks, words, tail) is reached.
  constexpr size_t kLength = 1000;
  // The eight spare units keep the shifted view and the unit just past its end inside the buffer.
  // The views stay usable because the strings are changed in place and do not reallocate.
  for (size_t shift = 0; shift < 8; ++shift) {
    std::string bytes(kLength + 8, 'a');
    std::u16string units(kLength + 8, u'a');
    std::wstring wide(kLength + 8, L'a');
    const std::string_view view8(bytes.data() + shift, kLength);
    const std::u16string_view view16(units.data() + shift, kLength);
    const std::wstring_view view32(wide.data() + shift, kLength);
    ASSERT_TRUE(IsAllAscii(view8));
    ASSERT_TRUE(IsAllAscii16(view16));
    ASSERT_TRUE(IsAllAscii32(view32));
    for (size_t i = 0; i < kLength; ++i) {
      bytes[shift + i] = '\x80';
      units[shift + i] = 0x0100;  // Only bits above the low byte.
      // The low 16 bits are zero, so a test that looked only at them would miss this unit.
      wide[shift + i] = static_cast<wchar_t>(0x10000);
      ASSERT_FALSE(IsAllAscii(view8)) << shift << " " << i;
      ASSERT_FALSE(IsAllAscii16(view16)) << shift << " " << i;
      ASSERT_FALSE(IsAllAscii32(view32)) << shift << " " << i;
      // Restoring to the highest ASCII value instead of 'a' means the final checks run on views
      // made wholly of 0x7F.
      bytes[shift + i] = '\x7F';
      units[shift + i] = 0x7F;
      wide[shift + i] = 0x7F;
    }
    // Units just outside the view are not examined.
    bytes[shift + kLength] = '\xFF';
    units[shift + kLength] = 0xFFFF;
    EXPECT_TRUE(IsAllAscii(view8));
    EXPECT_TRUE(IsAllAscii16(view16));
  }
  // As a signed value -1 is below 0x80, yet it must not pass as ASCII.
  EXPECT_FALSE(IsAllAscii32(std::wstring(1, wchar_t(-1))));
}

TEST(UtfValidationTest, ValidateUtf8) {
  EXPECT_TRUE(ValidateUtf8(""));
  EXPECT_TRUE(ValidateUtf8("\0"s));
  // The second code point is U+10FFFD, the highest that is not a noncharacter.
  EXPECT_TRUE(ValidateUtf8("\xE2\x82\xAC\xF4\x8F\xBF\xBD"));
  EXPECT_FALSE(ValidateUtf8("\xEF\xB7\x90"));  // U+FDD0.
  EXPECT_FALSE(ValidateUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF.
  EXPECT_FALSE(ValidateUtf8("\xC0\x80"));
  EXPECT_TRUE(ValidateUtf8AllowingNoncharacters(""));
  EXPECT_TRUE(ValidateUtf8AllowingNoncharacters("\0"s));
  EXPECT_TRUE(ValidateUtf8AllowingNoncharacters("\xEF\xB7\x90"));
  EXPECT_FALSE(ValidateUtf8AllowingNoncharacters("\xC0\x80"));
  EXPECT_FALSE(ValidateUtf8AllowingNoncharacters("abc\xE2\x82"));
}

TEST(UtfValidationTest, TruncateUtf8AtCharBoundary) {
  // A text exactly as long as the limit is still examined: for 61 62 EF BF BF and 5, the BF bytes
  // cannot start a character and U+FFFF is refused, so the prefix ends at 62. At 6 the same text
  // is copied unexamined.
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 4, "a\xC3\xA9"},
      {"a\xC3\xA9", 0, ""},
      {"ab\xEF\xBF\xBF", 5, "ab"},  // Trailing noncharacter dropped.
      {"ab\xEF\xBF\xBF", 6, "ab\xEF\xBF\xBF"},  // Shorter: copied whole.
      {"\xC3\xA9\x80", 3, "\xC3\xA9"},
      {"a\0b"s, 2, "a\0"s},
      {"\x80\x80", 2, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string output = "stale";
    TruncateUtf8AtCharBoundary(c.text, c.max, &output);
    EXPECT_EQ(output, c.expected) << c.max;
  }
}

}  // namespace
}  // namespace base
