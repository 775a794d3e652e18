/*
 * Tests bucket layouts for validation, stale checksums and fatal indexes, and compares checksums
 * with a fixed value and with Python's zlib.
 */
#include "base/metrics/bucket_ranges.h"

#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(HistogramBucketRangesTest, KnownChecksum) {
  const int32_t values[] = {0, 1, 2};
  HistogramBucketRanges ranges(values);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges.checksum(), 0x113D1AE5u);
  EXPECT_TRUE(ranges.HasValidChecksum());
}

TEST(HistogramBucketRangesTest, InvalidListsComeBackEmpty) {
  struct Case {
    std::vector<int32_t> values;
    bool valid;
  } cases[] = {
      {{5}, true},   {{-1}, false},  {{0, 0}, false}, {{3, 2}, false},
      {{0, 1, 1}, false}, {{0, 5, 2, 9}, false}, {{}, true},
      {{0, 1, 100, 2147483647}, true},
  };
  for (const Case& c : cases) {
    HistogramBucketRanges ranges(c.values);
    if (c.valid) {
      EXPECT_EQ(ranges.size(), c.values.size());
      // Among the valid cases only the empty list may have checksum 0.
      EXPECT_EQ(ranges.checksum() == 0, c.values.empty());
    } else {
      EXPECT_EQ(ranges.size(), 0u);
      EXPECT_EQ(ranges.checksum(), 0u);
    }
    // Holds for rejected lists too: they end up empty with checksum 0, which is what
    // CalculateChecksum returns for no values.
    EXPECT_TRUE(ranges.HasValidChecksum());
  }
}

TEST(HistogramBucketRangesTest, WritingInvalidatesUntilReset) {
  HistogramBucketRanges ranges(4);
  EXPECT_EQ(ranges.checksum(), 0u);
  EXPECT_EQ(ranges.range(3), 0);
  EXPECT_FALSE(ranges.HasValidChecksum());  // The checksum of four zeros is not 0.
  for (size_t i = 0; i < 4; ++i) ranges.set_range(i, static_cast<int32_t>(i));
  ranges.ResetChecksum();
  EXPECT_TRUE(ranges.HasValidChecksum());
  const uint32_t checksum = ranges.checksum();
  ranges.set_range(2, 7);
  EXPECT_FALSE(ranges.HasValidChecksum());
  // set_range leaves the stored checksum alone, so the mismatch shows only when HasValidChecksum
  // recomputes it.
  EXPECT_EQ(ranges.checksum(), checksum);
  ranges.ResetChecksum();
  EXPECT_TRUE(ranges.HasValidChecksum());
  EXPECT_NE(ranges.checksum(), checksum);

  HistogramBucketRanges empty(0);
  EXPECT_TRUE(empty.HasValidChecksum());
}

TEST(HistogramBucketRangesDeathTest, IndexOutOfRangeIsFatal) {
  HistogramBucketRanges ranges(2);
  // With two boundaries the valid indexes are 0 and 1, so 2 is the first one that must fail.
  EXPECT_DEATH(ranges.range(2), "");
  EXPECT_DEATH(ranges.set_range(5, 1), "");
}

// The checksum is the complement of zlib's crc32 started from the
// complement of the count (python3's zlib as the oracle).
TEST(HistogramBucketRangesTest, MatchesZlib) {
  // Prints one line for each n from 1 to 59. The '<' format packs 4-byte little-endian integers,
  // the same bytes the C++ side reads from memory, and the masks keep Python's unbounded integers
  // to 32 unsigned bits.
  const auto output = testing_oracle::RunPython(
      "import struct, zlib\n"
      "for n in range(1, 60):\n"
      "    values = [i * i + 3 * i for i in range(n)]\n"
      "    data = struct.pack('<%di' % n, *values)\n"
      "    print(~zlib.crc32(data, ~n & 0xffffffff) & 0xffffffff)\n",
      "");
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), 59u);
  for (int n = 1; n < 60; ++n) {
    std::vector<int32_t> values;
    // Gives 0, 4, 10, 18 and so on: strictly ascending from 0, so the constructor accepts the list
    // instead of emptying it.
    for (int i = 0; i < n; ++i) values.push_back(i * i + 3 * i);
    HistogramBucketRanges ranges(values);
    // The output starts at n = 1, so the result for n is at index n - 1.
    EXPECT_EQ(FormatDecimal(ranges.checksum()), lines[n - 1]) << n;
  }
}

}  // namespace
}  // namespace base
