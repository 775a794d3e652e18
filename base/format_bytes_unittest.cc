#include "base/format_bytes.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

std::string Text(ByteCount count) {
  std::ostringstream stream;
  ByteSizeToStream(stream, count);
  return stream.str();
}

std::string Text(ByteCountDelta delta) {
  std::ostringstream stream;
  ByteSizeToStream(stream, delta);
  return stream.str();
}

constexpr int64_t KiB = int64_t{1} << 10;
constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t EiB = int64_t{1} << 60;

TEST(ByteSizeTextTest, Counts) {
  const struct {
    int64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1KiB"},
      {1025, "1025B (1.001KiB)"},
      {1536, "1536B (1.500KiB)"},
      {1023 * KiB, "1023KiB"},
      {MiB - 1, "1048575B (1023.999KiB)"},
      {MiB, "1MiB"},
      {MiB + 1, "1048577B (1.000MiB)"},
      {MiB + MiB / 2, "1572864B (1.500MiB)"},
      {1024 * MiB, "1GiB"},
      {3 * GiB, "3GiB"},
      {int64_t{1} << 40, "1TiB"},
      {int64_t{5} << 50, "5PiB"},
      {EiB, "1EiB"},
      {7 * EiB, "7EiB"},
      {EiB + 1, "1152921504606846977B (1.000EiB)"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807B (8.000EiB)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Text(ByteCount(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(Text(ByteCountDelta(c.bytes)), c.text) << c.bytes;
  }
}

TEST(ByteSizeTextTest, NegativeDeltas) {
  EXPECT_EQ(Text(ByteCountDelta(-1)), "-1B");
  EXPECT_EQ(Text(ByteCountDelta(-1024)), "-1KiB");
  EXPECT_EQ(Text(ByteCountDelta(-1025)), "-1025B (-1.001KiB)");
  EXPECT_EQ(Text(ByteCountDelta(-(MiB + MiB / 2))), "-1572864B (-1.500MiB)");
  EXPECT_EQ(Text(ByteCountDelta(std::numeric_limits<int64_t>::min())), "-8EiB");
}

TEST(ByteSizeTextTest, AppendUsesTheSignPrefixTwice) {
  std::string text = "delta ";
  AppendByteSizeText(&text, ByteCount(1536), "+");
  EXPECT_EQ(text, "delta +1536B (+1.500KiB)");
  text.clear();
  AppendByteSizeText(&text, ByteCount(2048), "+");
  AppendByteSizeText(&text, ByteCount(0), ",");
  EXPECT_EQ(text, "+2KiB,0B");
}

TEST(ByteSizeTextTest, StreamKeepsEarlierOutput) {
  std::ostringstream stream;
  stream << "size=";
  ByteSizeToStream(stream, ByteCount(1025)) << ";";
  EXPECT_EQ(stream.str(), "size=1025B (1.001KiB);");
}

TEST(ByteCountDeathTest, NegativeCountIsFatal) {
  EXPECT_DEATH(ByteCount(-1), "");
}

}  // namespace
}  // namespace base
