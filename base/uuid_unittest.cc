#include "base/uuid.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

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
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::ParseCaseInsensitive(text), uuid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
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
