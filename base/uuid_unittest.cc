/*
 * Checks random id generation, the exact byte layout and the parser against each other. Random ids
 * can be tested only for shape, uniqueness and a round trip through the parser, so fixed byte
 * arrays pin down the exact text. The parser is then tried with input that breaks one format rule
 * at a time.
 */
#include "base/uuid.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// Upper-case digits fail here, which is what holds the generator to the canonical form.
bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(UuidTest, GenerateRandomV4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid uuid = Uuid::GenerateRandomV4();
    ASSERT_TRUE(uuid.IsValid());
    const std::string& text = uuid.AsLowercaseString();
    ASSERT_EQ(text.size(), 36u);
    for (size_t j = 0; j < text.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(text[j], '-') << text;
      } else {
        EXPECT_TRUE(IsLowerHex(text[j])) << text;
      }
    }
    // Index 14 opens the third group (8 + 1 + 4 + 1). Index 19 opens the fourth, where variant
    // bits 10 leave only 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::ParseCaseInsensitive(text), uuid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The groups come from two little-endian halves; only the version nibble and
// the two variant bits are forced, every other bit is the random byte's.
TEST(UuidTest, FormatRandomV4LaysOutTheBytes) {
  // In the first case bytes 0-7 read as 0xefcdab8967452301, so the third group 2301 becomes 4301.
  // The other half starts with 0xfe, whose top bits 11 become 10, giving 0xbe.
  const struct {
    uint8_t bytes[16];
    const char* text;
  } kCases[] = {
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,  //
        0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe},
       "efcdab89-6745-4301-bedc-ba9876543210"},
      {{0}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      // Leading zeros of every group are kept.
      {{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,  //
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "01000000-0001-4000-8000-000000000001"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Uuid::FormatRandomV4(c.bytes).AsLowercaseString(), c.text);
}

TEST(UuidTest, ParseCaseInsensitive) {
  const Uuid parsed =
      Uuid::ParseCaseInsensitive("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  ASSERT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.AsLowercaseString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // Version and variant digits are not examined.
  EXPECT_TRUE(Uuid::ParseCaseInsensitive("00000000-0000-0000-0000-000000000000")
                  .IsValid());

  const char* const rejected[] = {
      "6BA7B8109DAD11D180B400C04FD430C8",
      "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C80",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430CG",
      "6BA7B810-9DAD-11D1-80B4000C04FD430C8",
      "6BA7B810-9DAD-11D1--0B4-00C04FD430C8",
      "6BA7B810 9DAD 11D1 80B4 00C04FD430C8",
      "",
  };
  for (const char* text : rejected) {
    const Uuid uuid = Uuid::ParseCaseInsensitive(text);
    EXPECT_FALSE(uuid.IsValid()) << text;
    EXPECT_EQ(uuid.AsLowercaseString(), "") << text;
  }
  EXPECT_FALSE(Uuid().IsValid());
}

}  // namespace
}  // namespace base
