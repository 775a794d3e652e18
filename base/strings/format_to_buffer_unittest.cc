#include "base/strings/format_to_buffer.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(FormatToBufferTest, FitsTruncatesAndMeasures) {
  char buffer[8];
  EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buffer, "42-ab");

  // Too small: cut, NUL-terminated, the full length returned.
  EXPECT_EQ(FormatToBuffer(buffer, 4, "%s", "abcdefgh"), 8);
  EXPECT_STREQ(buffer, "abc");

  // Size 0 writes nothing at all.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(FormatToBuffer(buffer, 0, "%05d", 7), 5);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(8, 'x'));
  EXPECT_EQ(FormatToBuffer(nullptr, 0, "%x", 255u), 2);
}

}  // namespace
}  // namespace base
