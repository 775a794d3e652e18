/*
 * Checks the address bit layout, the sanity rules and the mapping from data size to file type and
 * block count. Both tests are table-driven and touch no files, working purely on values. The
 * tables concentrate on boundaries, where a wrong mask or comparison would show.
 */
#include "net/disk_cache/blockfile/cache_address.h"

#include "gtest/gtest.h"

namespace disk_cache {
namespace {

TEST(CacheAddressTest, FieldsAndChecks) {
  const CacheAddress run = CacheAddress::ForBlocks(BLOCK_1K, 3, 7, 0x1234);
  // Initialized bit 0x80000000, type 3 as 0x30000000, three blocks as 0x02000000, file 7 as
  // 0x00070000, plus the start block.
  EXPECT_EQ(0xB2071234u, run.value());
  EXPECT_EQ(BLOCK_1K, run.file_type());
  EXPECT_EQ(3, run.num_blocks());
  EXPECT_EQ(7, run.FileNumber());
  EXPECT_EQ(0x1234, run.start_block());
  EXPECT_EQ(1024, run.BlockSize());

  CacheAddress external;
  ASSERT_TRUE(CacheAddress::ForExternalFile(0x0FFFFFFF, &external));
  EXPECT_TRUE(external.is_separate_file());
  EXPECT_EQ(0x0FFFFFFF, external.FileNumber());
  // One past the largest 28-bit number; it would otherwise spill into the type bits.
  EXPECT_FALSE(CacheAddress::ForExternalFile(0x10000000, &external));

  struct Case {
    uint32_t value;
    bool valid, entry, rankings;
  };
  const Case kCases[] = {
      {0, true, false, false},
      {0x00000001, false, false, false},  // not initialised, not 0
      {0x90000000, true, false, true},    // rankings, one block
      {0x91000000, true, false, false},   // rankings, two blocks
      {0xA0010002, true, true, false},
      {0xA4000000, false, false, false},  // reserved bit
      {0xD0000000, false, false, false},  // type 5
      {0xF0000000, false, false, false},  // type 7
      {0x80000005, true, false, false},   // external
  };
  for (const Case& c : kCases) {
    const CacheAddress address(c.value);
    EXPECT_EQ(c.valid, address.SanityCheck()) << std::hex << c.value;
    EXPECT_EQ(c.entry, address.SanityCheckForEntry()) << std::hex << c.value;
    EXPECT_EQ(c.rankings, address.SanityCheckForRankings())
        << std::hex << c.value;
  }
}

TEST(CacheAddressTest, SizesToFilesAndBlocks) {
  struct Case {
    int size;
    FileType type;
    int blocks;
  };
  // Sizes come in pairs around each switch of type: 1023 still takes four 256-byte blocks, while
  // 1024 fits one 1K block.
  const Case kCases[] = {{1, BLOCK_256, 1},     {100, BLOCK_256, 1},
                         {1023, BLOCK_256, 4},  {1024, BLOCK_1K, 1},
                         {4095, BLOCK_1K, 4},   {4096, BLOCK_4K, 1},
                         {16384, BLOCK_4K, 4},  {16385, EXTERNAL, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.type, CacheAddress::RequiredFileType(c.size)) << c.size;
    // RequiredBlocks() CHECKs for a positive block size, so the EXTERNAL row must skip it.
    if (c.type != EXTERNAL) {
      EXPECT_EQ(c.blocks, CacheAddress::RequiredBlocks(c.size, c.type));
    }
  }
  EXPECT_EQ(RANKINGS, CacheAddress::FileTypeForBlockSize(36));
  EXPECT_EQ(BLOCK_4K, CacheAddress::FileTypeForBlockSize(4096));
}

}  // namespace
}  // namespace disk_cache
