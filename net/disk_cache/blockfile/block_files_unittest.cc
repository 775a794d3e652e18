#include "net/disk_cache/blockfile/block_files.h"

#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

class BlockFilesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  BlockFileHeader Header(BlockFiles& files, int number) {
    return BlockFileHeader(files.GetFileByNumber(number)->buffer());
  }
  std::vector<int> Counters(BlockFileHeader header) {
    return {header.empty(0), header.empty(1), header.empty(2), header.empty(3)};
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
};

TEST_F(BlockFilesTest, FreshFilesGrowOnFirstUse) {
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(true));
  EXPECT_FALSE(files.Init(true));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(base::PathExists(temp_.GetPath().Append("data_" + std::to_string(i))));
    EXPECT_EQ(0, Header(files, i).max_entries());
  }
  CacheAddress address;
  ASSERT_TRUE(files.CreateBlock(BLOCK_256, 1, &address));
  EXPECT_EQ(CacheAddress::ForBlocks(BLOCK_256, 1, 1, 0), address);
  BlockFileHeader header = Header(files, 1);
  EXPECT_EQ(1024, header.max_entries());
  EXPECT_EQ(1, header.num_entries());
  // One nibble lost its bottom block: 255 whole nibbles and a 3-block tail.
  EXPECT_EQ((std::vector<int>{0, 0, 1, 255}), Counters(header));
  EXPECT_EQ(8192u + 1024u * 256u,
            files.GetFile(address)->Size());
  EXPECT_EQ(0, header.updating());
}

TEST_F(BlockFilesTest, AllocatorNibbleCases) {
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(true));
  CacheAddress first;
  ASSERT_TRUE(files.CreateBlock(BLOCK_256, 1, &first));  // nibble 0x1
  BlockFileHeader header = Header(files, 1);
  // Two blocks go into the 3-block tail: blocks 1-2, leaving a 1-block tail.
  CacheAddress two;
  ASSERT_TRUE(files.CreateBlock(BLOCK_256, 2, &two));
  EXPECT_EQ(1, two.start_block());
  EXPECT_EQ((std::vector<int>{1, 0, 0, 255}), Counters(header));
  CacheAddress one;
  ASSERT_TRUE(files.CreateBlock(BLOCK_256, 1, &one));
  EXPECT_EQ(3, one.start_block()) << "the smallest fitting tail first";
  EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), Counters(header));
  EXPECT_EQ(0xFu, header.allocation_word(0) & 0xF);

  // Freeing blocks 1-2 of a nibble whose blocks 0 and 3 stay used: no tail.
  files.DeleteBlock(two, false);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), Counters(header));
  EXPECT_EQ(0x9u, header.allocation_word(0) & 0xF);
  // Freeing the top block then frees a 3-block tail (blocks 1 to 3).
  files.DeleteBlock(one, false);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 255}), Counters(header));
  EXPECT_EQ(1, header.num_entries());
}

TEST_F(BlockFilesTest, DeepDeleteZeroesAndCountersSurviveReopen) {
  CacheAddress address;
  {
    BlockFiles files(temp_.GetPath());
    ASSERT_TRUE(files.Init(true));
    ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 2, &address));
    MappedFile* file = files.GetFile(address);
    const std::string data(2048, 'd');
    ASSERT_TRUE(file->Write(data.data(), data.size(),
                            8192 + 1024 * address.start_block()));
    CacheAddress other;
    ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 1, &other));
    files.DeleteBlock(address, true);
    std::string back(2048, 'x');
    ASSERT_TRUE(file->Read(back.data(), back.size(),
                           8192 + 1024 * address.start_block()));
    EXPECT_EQ(std::string(2048, '\0'), back);
  }
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(false));
  BlockFileHeader header = Header(files, 2);
  EXPECT_EQ(1, header.num_entries());
  EXPECT_TRUE(header.ValidCounters());
}

TEST_F(BlockFilesTest, InterruptedUpdateIsRepairedAtOpen) {
  {
    BlockFiles files(temp_.GetPath());
    ASSERT_TRUE(files.Init(true));
    CacheAddress address;
    ASSERT_TRUE(files.CreateBlock(BLOCK_4K, 1, &address));
    BlockFileHeader header = Header(files, 3);
    header.set_updating(1);
    header.set_empty(3, 999);  // what a crash mid-change might leave
  }
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(false));
  BlockFileHeader header = Header(files, 3);
  EXPECT_EQ(0, header.updating());
  EXPECT_EQ((std::vector<int>{0, 0, 1, 255}), Counters(header));
}

TEST_F(BlockFilesTest, BrokenFilesAreRefused) {
  {
    BlockFiles files(temp_.GetPath());
    ASSERT_TRUE(files.Init(true));
  }
  base::File file(temp_.GetPath().Append("data_1"),
                  base::File::FLAG_OPEN | base::File::FLAG_WRITE);
  ASSERT_TRUE(file.WriteExactly(4, std::vector<uint8_t>{0, 0, 3, 0}));
  file.Close();
  BlockFiles files(temp_.GetPath());
  EXPECT_FALSE(files.Init(false)) << "wrong version";
}

// Addresses read from disk reach a file only when their run lies inside
// it, and are valid only when the run is allocated; a delete of anything
// else changes nothing.
TEST_F(BlockFilesTest, AddressesOutsideWhatAFileHoldsAreRefused) {
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(true));
  CacheAddress used;
  ASSERT_TRUE(files.CreateBlock(BLOCK_256, 2, &used));
  ASSERT_TRUE(files.IsValid(used));
  const int room = Header(files, 1).max_entries();
  ASSERT_EQ(1024, room);
  const struct {
    const char* what;
    CacheAddress address;
    bool reaches_file;
  } kCases[] = {
      {"past the bitmap", CacheAddress::ForBlocks(BLOCK_256, 1, 1, kMaxBlocks), false},
      {"past the room", CacheAddress::ForBlocks(BLOCK_256, 1, 1, room), false},
      {"ending past the room", CacheAddress::ForBlocks(BLOCK_256, 4, 1, room - 2), false},
      {"across a nibble", CacheAddress::ForBlocks(BLOCK_256, 2, 1, 3), false},
      {"another block size", CacheAddress::ForBlocks(BLOCK_1K, 1, 1, 0), false},
      {"a type never created", CacheAddress(0xD0010000), false},
      {"a missing file", CacheAddress::ForBlocks(BLOCK_256, 1, 9, 0), false},
      {"a free run", CacheAddress::ForBlocks(BLOCK_256, 1, 1, 8), true},
      {"half a used run", CacheAddress::ForBlocks(BLOCK_256, 2, 1, used.start_block() + 1),
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reaches_file, files.GetFile(c.address) != nullptr);
    EXPECT_FALSE(files.IsValid(c.address));
    const BlockFileHeader header = Header(files, 1);
    const std::vector<int> counters = Counters(header);
    const uint32_t bits = header.allocation_word(0);
    files.DeleteBlock(c.address, true);
    EXPECT_EQ(counters, Counters(header));
    EXPECT_EQ(bits, header.allocation_word(0));
    EXPECT_EQ(1, header.num_entries());
    EXPECT_EQ(8192u + 1024u * 256u, files.GetFile(used)->Size());
  }
  EXPECT_TRUE(files.IsValid(used));
}

// A header whose own number, block size or next-file number does not fit
// the file it sits in would send new blocks and chain walks to another
// file: the file is refused at open.
TEST_F(BlockFilesTest, HeadersThatDoNotNameTheirFileAreRefused) {
  const struct {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"another file number", 8, {2, 0}},
      {"another block size", 12, {0, 4, 0, 0}},
      {"a next file below 4", 10, {3, 0}},
      {"a next file past 255", 10, {0, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(temp_.Delete());
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    {
      BlockFiles files(temp_.GetPath());
      ASSERT_TRUE(files.Init(true));
    }
    base::File file(temp_.GetPath().Append("data_1"),
                    base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    ASSERT_TRUE(file.WriteExactly(c.offset, c.bytes));
    file.Close();
    BlockFiles files(temp_.GetPath());
    EXPECT_FALSE(files.Init(false));
  }
}

TEST_F(BlockFilesTest, FullFileChainsToFileFourAndDropsItWhenEmpty) {
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(true));
  CacheAddress address;
  for (int i = 0; i < kMaxBlocks / 4; ++i) {
    ASSERT_TRUE(files.CreateBlock(RANKINGS, 4, &address)) << i;
    ASSERT_EQ(0, address.FileNumber()) << i;
  }
  EXPECT_EQ(kMaxBlocks, Header(files, 0).max_entries());
  ASSERT_TRUE(files.CreateBlock(RANKINGS, 1, &address));
  EXPECT_EQ(4, address.FileNumber());
  EXPECT_EQ(4, Header(files, 0).next_file());
  const base::FilePath four = temp_.GetPath().Append("data_4");
  EXPECT_TRUE(base::PathExists(four));
  files.DeleteBlock(address, false);
  EXPECT_FALSE(base::PathExists(four));
  EXPECT_EQ(0, Header(files, 0).next_file());
  // The first file of a size stays even when it empties.
  files.DeleteBlock(CacheAddress::ForBlocks(RANKINGS, 4, 0, 0), false);
  EXPECT_TRUE(base::PathExists(temp_.GetPath().Append("data_0")));
}


// A file with a next file in its chain grows while it has fewer than a
// tenth of the largest room free, even when a fitting run is free.
TEST_F(BlockFilesTest, AFileWithANextFileGrowsBeforeReusingItsRuns) {
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(true));
  CacheAddress address;
  ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 1, &address));
  BlockFileHeader header = Header(files, 2);
  ASSERT_EQ(1024, header.max_entries());
  ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 1, &address));
  EXPECT_EQ(1024, header.max_entries()) << "alone, the file reuses its runs";
  header.set_next_file(4);
  ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 1, &address));
  EXPECT_EQ(2, address.FileNumber());
  EXPECT_EQ(2048, header.max_entries());
  EXPECT_EQ(8192u + 2048u * 1024u, files.GetFile(address)->Size());
  // The grown file now has 256 more whole nibbles; 1,785 empty blocks are
  // still below a tenth of the largest room, so it grows again.
  ASSERT_TRUE(files.CreateBlock(BLOCK_1K, 1, &address));
  EXPECT_EQ(3072, header.max_entries());
  header.set_next_file(0);
}

// A growth cut short after the file's length changed but before its header
// did: the next open takes the room from the length.
TEST_F(BlockFilesTest, AnInterruptedGrowthTakesTheRoomFromTheLength) {
  {
    BlockFiles files(temp_.GetPath());
    ASSERT_TRUE(files.Init(true));
  }
  const base::FilePath name = temp_.GetPath().Append("data_3");
  {
    base::File file(name, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    ASSERT_TRUE(file.SetLength(8192 + 1024 * 4096));
    ASSERT_TRUE(file.WriteExactly(56, std::vector<uint8_t>{1, 0, 0, 0}));
  }
  BlockFiles files(temp_.GetPath());
  ASSERT_TRUE(files.Init(false));
  BlockFileHeader header = Header(files, 3);
  EXPECT_EQ(1024, header.max_entries());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 256}), Counters(header));
  EXPECT_EQ(0, header.updating());
  CacheAddress address;
  ASSERT_TRUE(files.CreateBlock(BLOCK_4K, 4, &address));
  EXPECT_EQ(3, address.FileNumber());
  EXPECT_EQ(1024, header.max_entries()) << "the recovered room is used";
}

}  // namespace
}  // namespace disk_cache
