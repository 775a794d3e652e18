/*
 * Tests the index file by creating real ones in a temporary directory, mapping them and changing
 * header fields through IndexHeaderView. MakeIndex and Map do the set-up, and the tests then
 * compare the sizes, the result codes and the fields that CheckIndex fills or upgrades. Tests that
 * loop use the same path again, so each round ends by dropping its mapping and unlinking the file.
 */
#include "net/disk_cache/blockfile/index_file.h"

#include <unistd.h>

#include <functional>
#include <string>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

class IndexFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    path_ = temp_.GetPath().Append("index");
  }
  // Free space is passed as unknown, so a max_size of 0 gives the default of 80 MiB and therefore
  // a table of 65536 cells.
  void MakeIndex(int32_t max_size) {
    base::File file(path_, base::File::FLAG_CREATE | base::File::FLAG_READ |
                               base::File::FLAG_WRITE);
    ASSERT_TRUE(CreateIndexFile(file, max_size, std::nullopt, kDiskCacheKind,
                                base::WallTime::UnixEpoch()));
  }
  MappedFileRef Map() {
    MappedFileRef mapped(new MappedFile());
    EXPECT_TRUE(mapped->Init(path_, 0));
    return mapped;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath path_;
};

TEST_F(IndexFileTest, TableLengthFollowsTheSize) {
  // The pairs around 240000000 and 1920000000 pin the limits as inclusive: one byte more doubles
  // the table.
  EXPECT_EQ(65536, TableLengthForMaxSize(240000000));
  EXPECT_EQ(131072, TableLengthForMaxSize(240000001));
  EXPECT_EQ(131072, TableLengthForMaxSize(300000000));
  EXPECT_EQ(262144, TableLengthForMaxSize(960000000));
  EXPECT_EQ(524288, TableLengthForMaxSize(1920000000));
  EXPECT_EQ(1048576, TableLengthForMaxSize(1920000001));

  MakeIndex(300000000);
  MappedFileRef mapped = Map();
  // 131072 cells of 4 bytes follow the 368-byte header.
  EXPECT_EQ(368u + 524288u, mapped->Size());
  IndexHeaderView header(mapped->buffer());
  EXPECT_EQ(kIndexMagic, header.magic());
  EXPECT_EQ(kIndexVersion3_0, header.version());
  EXPECT_EQ(131072, header.table_len());
  EXPECT_EQ(base::WallTime::UnixEpoch(), header.create_time());
  EXPECT_EQ(0xC3, mapped->buffer()[0]) << "little-endian on disk";
}

TEST_F(IndexFileTest, EveryCheckGivesItsResultAndMessage) {
  struct Case {
    const char* name;
    std::function<void(IndexHeaderView)> corrupt;
    // Added to the file's real size to give the length reported to CheckIndex; the file itself
    // does not change. For the short file, 262512 - 1 falls just below the smallest length
    // accepted. For 65537 cells, 262512 + 4 is exactly what they need, so the case passes the
    // length check and reaches the padding check.
    int64_t length_change;
    int expected;
    const char* message;
  };
  const Case kCases[] = {
      {"healthy", [](IndexHeaderView) {}, 0, 0, nullptr},
      {"short file", [](IndexHeaderView) {}, -1, 1, "Corrupt Index file"},
      {"magic", [](IndexHeaderView h) { h.set_magic(1); }, 0, 2,
       "Invalid file magic"},
      {"version", [](IndexHeaderView h) { h.set_version(0x40000); }, 0, 3,
       "Invalid file version"},
      {"table 0", [](IndexHeaderView h) { h.set_table_len(0); }, 0, 4,
       "Invalid table size"},
      // Low 16 bits clear, but it would index outside the table.
      {"negative table", [](IndexHeaderView h) { h.set_table_len(-65536); }, 0,
       4, "Invalid table size"},
      {"table too long", [](IndexHeaderView h) { h.set_table_len(131072); }, 0,
       5, "Corrupt Index file"},
      {"table not padded", [](IndexHeaderView h) { h.set_table_len(65537); },
       4, 9, "Corrupt Index file"},
      {"negative bytes", [](IndexHeaderView h) { h.set_num_bytes(-1); }, 0, 6,
       "Invalid cache (current) size"},
      {"too many bytes",
       [](IndexHeaderView h) { h.set_num_bytes(2 * int64_t{kDefaultCacheSize} + 1); },
       0, 6, "Invalid cache (current) size"},
      {"negative entries", [](IndexHeaderView h) { h.set_num_entries(-1); }, 0,
       7, "Invalid number of entries"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MakeIndex(0);
    {
      // The damage is made through a mapping that is gone before the check maps the file again, so
      // the check sees it only if it reached the file.
      MappedFileRef mapped = Map();
      c.corrupt(IndexHeaderView(mapped->buffer()));
    }
    MappedFileRef mapped = Map();
    net::ScopedLogCapture log;
    IndexCheckParams params;
    params.file_length = mapped->Size() + c.length_change;
    int32_t max_size = 0;
    uint32_t mask = 0;
    EXPECT_EQ(c.expected, CheckIndex(IndexHeaderView(mapped->buffer()), params,
                                     mapped.get(), &max_size, &mask));
    // Several steps share the text "Corrupt Index file", so the result code above is what tells
    // them apart. The message is looked for in the last line logged.
    if (c.message) {
      ASSERT_FALSE(log.messages().empty());
      EXPECT_NE(std::string::npos, log.messages().back().find(c.message))
          << log.messages().back();
    } else {
      // Both outputs went in as 0, so these are the values CheckIndex filled in for 65536 cells.
      EXPECT_EQ(0xFFFFu, mask);
      EXPECT_EQ(kDefaultCacheSize, max_size) << "free space unknown";
    }
    mapped = nullptr;
    ASSERT_EQ(0, unlink(path_.value().c_str()));
  }
}

TEST_F(IndexFileTest, OlderVersionsAreUpgraded) {
  for (bool multi_list : {false, true}) {
    MakeIndex(0);
    MappedFileRef mapped = Map();
    IndexHeaderView header(mapped->buffer());
    // Turns the fresh 3.0 header into an old one. The 64-bit size is still 0, so the 5 expected
    // below can only come from the old 32-bit field.
    header.set_version(kIndexVersion2_0);
    header.set_num_entries(12);
    header.set_old_v2_num_bytes(-5 + 10);
    IndexCheckParams params;
    params.file_length = mapped->Size();
    params.multi_list_eviction = multi_list;
    params.free_space = int64_t{500} * 1024 * 1024;
    int32_t max_size = 0;
    uint32_t mask = 0;
    EXPECT_EQ(0, CheckIndex(header, params, mapped.get(), &max_size, &mask));
    EXPECT_EQ(kIndexVersion3_0, header.version());
    EXPECT_EQ(5, header.num_bytes());
    // Only the multi-list path copies the entry count; otherwise the size keeps the 0 it was
    // created with.
    EXPECT_EQ(multi_list ? 12 : 0, header.lru_size(0));
    // Suggested for the free space plus what the cache holds: a fifth.
    EXPECT_EQ((int64_t{500} * 1024 * 1024 + 5) / 5, max_size);
    mapped = nullptr;
    ASSERT_EQ(0, unlink(path_.value().c_str()));
  }
}

}  // namespace
}  // namespace disk_cache
