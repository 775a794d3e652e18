/*
 * Checks the bucket edges, the exact stored bytes and report order, and how Init treats records
 * that are short, blank, foreign or oversized. The last test reuses one stats object, so each step
 * starts from the counts the previous one left.
 */
#include "net/disk_cache/blockfile/stats.h"

#include <vector>

#include "gtest/gtest.h"

namespace disk_cache {
namespace {

TEST(BlockFileStatsTest, SizeBuckets) {
  struct Case {
    int64_t size;
    int bucket;
  };
  // Pairs such as 1023 and 1024, or 40959 and 40960, sit on both sides of a bucket edge; the last
  // two cases share the capped top bucket.
  const Case kCases[] = {{0, 0},      {1023, 0},   {1024, 1},     {2048, 2},
                         {20479, 10}, {20480, 11}, {40959, 15},   {40960, 16},
                         {65535, 16}, {65536, 17}, {1 << 30, 27}, {int64_t{1} << 40, 27}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.bucket, BlockFileStats::SizeBucket(c.size)) << c.size;
  }
}

TEST(BlockFileStatsTest, RecordRoundTripAndReport) {
  BlockFileStats stats;
  std::vector<uint8_t> block(BlockFileStats::RecordBlockSize(), 0);
  uint32_t address = 0;
  // One byte less than the record needs.
  std::vector<uint8_t> small(295);
  EXPECT_EQ(0u, stats.Serialize(small, &address));
  ASSERT_TRUE(stats.Init({}, 0x90000001));
  stats.CountEvent(BlockFileStats::OPEN_HIT);
  stats.SetCounterValue(BlockFileStats::DOOM_RECENT, int64_t{1} << 40);
  stats.MoveSizeCount(0, 100);
  EXPECT_EQ(296u, stats.Serialize(block, &address));
  EXPECT_EQ(0x90000001u, address);
  // The signature in little-endian order, then the size: 0x0128 is 296.
  EXPECT_EQ((std::vector<uint8_t>{0xE0, 0x27, 0x14, 0xF0, 0x28, 0x01, 0, 0}),
            std::vector<uint8_t>(block.begin(), block.begin() + 8));

  BlockFileStats loaded;
  ASSERT_TRUE(loaded.Init(block, 7));
  EXPECT_EQ(1, loaded.CounterValue(BlockFileStats::OPEN_HIT));
  EXPECT_EQ(int64_t{1} << 40, loaded.CounterValue(BlockFileStats::DOOM_RECENT));
  EXPECT_EQ(1, loaded.SizeCount(0));
  loaded.ClearHitCounters();
  EXPECT_EQ(0, loaded.CounterValue(BlockFileStats::OPEN_HIT));

  std::vector<std::pair<std::string, std::string>> report;
  loaded.AppendReport(&report);
  ASSERT_EQ(28u + 22u, report.size());
  EXPECT_EQ(std::make_pair(std::string("Size00"), std::string("0x00000001")),
            report[0]);
  // Entry 48 is the 28 size buckets plus counter 20, DOOM_RECENT.
  EXPECT_EQ(std::make_pair(std::string("Doom recent entries"),
                           std::string("0x10000000000")),
            report[48]);
  EXPECT_EQ("unused", report.back().first);
}

TEST(BlockFileStatsTest, StoredRecordsOfOtherShapes) {
  // An older record of 200 bytes keeps them and is upgraded in place.
  std::vector<uint8_t> old(296, 0xAB);
  const uint8_t header[] = {0xE0, 0x27, 0x14, 0xF0, 200, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), old.begin());
  for (size_t i = 8; i < 200; ++i) old[i] = 0;
  old[8] = 5;  // bucket 0
  BlockFileStats stats;
  ASSERT_TRUE(stats.Init(old, 0));
  EXPECT_EQ(5, stats.SizeCount(0));
  // This counter lies at 120 + 8 * 20 = 280, inside the 0xAB filler past byte 200, so a nonzero
  // value would mean the tail was read as data.
  EXPECT_EQ(0, stats.CounterValue(BlockFileStats::DOOM_RECENT))
      << "bytes past the old size are zeroed";
  EXPECT_EQ(0x28, old[4]);
  EXPECT_EQ(0x01, old[5]);
  EXPECT_EQ(0, old[295]);

  std::vector<uint8_t> zeros(296, 0);
  EXPECT_TRUE(stats.Init(zeros, 0));
  // The 5 loaded earlier is gone, since a successful Init replaces the counts.
  EXPECT_EQ(0, stats.SizeCount(0));
  std::vector<uint8_t> junk(296, 0);
  // A single nonzero byte without the signature is enough for rejection.
  junk[100] = 1;
  // A record that cannot be used leaves the counts as they were.
  stats.SetCounterValue(BlockFileStats::OPEN_HIT, 7);
  EXPECT_FALSE(stats.Init(junk, 0));
  EXPECT_FALSE(stats.Init(std::span<uint8_t>(zeros).first(100), 0));
  EXPECT_EQ(7, stats.CounterValue(BlockFileStats::OPEN_HIT));

  // A record claiming more than it can hold is reset.
  std::vector<uint8_t> big(296, 0x11);
  std::copy(std::begin(header), std::end(header), big.begin());
  // The size field becomes 0x0129, or 297, one more than the record size.
  big[4] = 0x29;
  big[5] = 0x01;
  ASSERT_TRUE(stats.Init(big, 0));
  EXPECT_EQ(0, stats.SizeCount(3));
  EXPECT_EQ(0, big[100]);
}

}  // namespace
}  // namespace disk_cache
