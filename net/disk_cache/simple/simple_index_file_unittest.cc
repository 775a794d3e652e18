// The index file: its image, what a load trusts, and the rebuild from the
// entry files when it cannot.

#include "net/disk_cache/simple/simple_index_file.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_entry_format.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

// The largest size is (2^30 - 1) * 256 = 274,877,906,688. One byte more rounds up to 2^38, which
// no longer fits in 30 bits of units.
TEST(SimpleEntryMetadataTest, SizesRoundAndHaveALimit) {
  const struct {
    uint64_t size;
    uint64_t stored;
  } kCases[] = {{0, 0}, {1, 256}, {256, 256}, {257, 512},
                {274877906688ull, 274877906688ull}};
  for (const auto& c : kCases) {
    EntryMetadata m;
    EXPECT_TRUE(m.SetEntrySize(c.size)) << c.size;
    EXPECT_EQ(c.stored, m.GetEntrySize()) << c.size;
  }
  EntryMetadata m(base::WallTime(), 512);
  EXPECT_FALSE(m.SetEntrySize(274877906689ull));
  EXPECT_EQ(512u, m.GetEntrySize()) << "unchanged";
  // Hints and size must not disturb each other: the size is still 512 after the hints are set.
  m.SetHints(3);
  EXPECT_EQ(3, m.GetHints());
  EXPECT_EQ(512u, m.GetEntrySize());
  // The epoch itself is stored as 1 so that it is not "no time".
  m.SetLastUsedTime(base::WallTime::UnixEpoch());
  EXPECT_EQ(1u, m.RawTimeForSorting());
  m.SetLastUsedTime(base::WallTime::UnixEpoch() - base::TimeDelta::FromDays(1));
  EXPECT_EQ(1u, m.RawTimeForSorting()) << "before the epoch";
  m.SetLastUsedTime(base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(77));
  EXPECT_EQ(base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(77),
            m.GetLastUsedTime());
  // A null time is stored as 0, which is why the epoch and earlier times have to be moved to 1.
  m.SetLastUsedTime(base::WallTime());
  EXPECT_EQ(0u, m.RawTimeForSorting());
  EXPECT_TRUE(m.GetLastUsedTime().IsNull());
}

// Calls the blocking static functions directly on real files in a temporary directory, so no test
// here has to wait for a posted task.
class SimpleIndexFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    cache_ = dir_.GetPath().Append("cache");
    ASSERT_TRUE(base::CreateDirectory(cache_));
    index_ = cache_.Append("index-dir").Append("the-real-index");
    temp_ = cache_.Append("index-dir").Append("temp-index");
  }
  base::WallTime Seconds(int64_t s) {
    return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(s);
  }
  // Returns the result code of the write, 0 on success. The cache size of 4096 is arbitrary,
  // because the parser does not compare it with the entries.
  int Write(const EntrySet& entries, int cache_type = 0) {
    IndexMetadata metadata;
    metadata.entry_count = entries.size();
    metadata.cache_size = 4096;
    return SimpleIndexFile::WriteIndexFileSync(
        ops_.get(), cache_type, cache_, index_, temp_,
        SimpleIndexFile::SerializeIndex(cache_type, metadata, entries));
  }
  // Parses from memory and throws the directory time away; tests that need the time call the
  // function themselves.
  IndexFileLoadResult Parse(const std::vector<uint8_t>& image, int cache_type = 0) {
    IndexFileLoadResult result;
    base::WallTime time;
    SimpleIndexFile::ParseIndexFile(cache_type, image.data(), image.size(), &time,
                                    &result);
    return result;
  }
  // Builds a finished image without touching the disk. Length and CRC match whatever metadata is
  // passed in, so a refusal comes from the field under test and not from the checksum.
  std::vector<uint8_t> Image(const IndexMetadata& metadata, const EntrySet& entries) {
    auto image = SimpleIndexFile::SerializeIndex(0, metadata, entries);
    SimpleIndexFile::FinishIndexBuffer(Seconds(5), &image);
    return image;
  }

  // Declared first so that it is set up before the other members and outlives them.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  base::FilePath cache_, index_, temp_;
  std::unique_ptr<CacheFileOperations> ops_ = MakeDefaultCacheFileOperations();
};

// 8 header bytes, 32 of metadata and 8 for the directory time make 48; the stored length leaves
// out the header and is 40.
TEST_F(SimpleIndexFileTest, AnEmptyIndexIs48Bytes) {
  EXPECT_EQ(0, Write({}));
  EXPECT_EQ(48, base::GetFileSize(index_).value_or(-1));
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(index_, &contents));
  EXPECT_EQ(40u, LoadU32(reinterpret_cast<const uint8_t*>(contents.data()), 0));
  EXPECT_FALSE(base::PathExists(temp_)) << "renamed into place";
  test::ExpectReaderAccepts(cache_);
}

TEST_F(SimpleIndexFileTest, RecordsRoundTrip) {
  EntrySet entries;
  entries[1] = EntryMetadata(Seconds(1000), 300);
  // A null time must come back as null, not as the epoch.
  entries[2] = EntryMetadata(base::WallTime(), 256);
  entries[3] = EntryMetadata(Seconds(7), 1 << 20);
  entries[3].SetHints(2);
  ASSERT_EQ(0, Write(entries));
  test::ExpectReaderAccepts(cache_);
  IndexFileLoadResult result;
  base::WallTime time;
  SimpleIndexFile::ReadIndexFile(ops_.get(), 0, index_, &time, &result);
  ASSERT_TRUE(result.did_load);
  // The sets are equal although 300 bytes were asked for, because the size was already rounded to
  // 512 when the entry was made.
  EXPECT_EQ(entries, result.entries);
  EXPECT_EQ(512u, result.entries[1].GetEntrySize());
  EXPECT_FALSE(time.IsNull());

  // The application cache keeps a trailer prefetch size in the time word,
  // -1 written as 4,294,967,295.
  EntrySet app;
  app[9] = EntryMetadata(int32_t{-1}, 256);
  app[10] = EntryMetadata(int32_t{777}, 256);
  ASSERT_EQ(0, Write(app, kSimpleAppCacheType));
  // The reader has to be given the same cache type as the writer, since nothing in the image says
  // what the time word means.
  SimpleIndexFile::ReadIndexFile(ops_.get(), kSimpleAppCacheType, index_, &time, &result);
  ASSERT_TRUE(result.did_load);
  EXPECT_EQ(-1, result.entries[9].GetTrailerPrefetchSize());
  EXPECT_EQ(777, result.entries[10].GetTrailerPrefetchSize());
}

// Covers both sides of each limit: versions 8 and 9 load while 7 and 10 do not, and reason 3 loads
// while 4 does not. A count of 2 over a single record fails because the second record would start
// in the trailing time and run past the end.
TEST_F(SimpleIndexFileTest, MetadataChecks) {
  EntrySet one;
  one[42] = EntryMetadata(Seconds(1), 256);
  const struct {
    uint32_t version;
    uint64_t count;
    uint32_t reason;
    bool loads;
  } kCases[] = {{9, 1, 0, true}, {8, 1, 2, true}, {9, 1, 3, true},
                {7, 1, 0, false}, {10, 1, 0, false}, {9, 1, 4, false},
                {9, 1000001, 0, false}, {9, 2, 0, false}};
  for (const auto& c : kCases) {
    IndexMetadata metadata;
    metadata.version = c.version;
    metadata.entry_count = c.count;
    metadata.reason = c.reason;
    EXPECT_EQ(c.loads, Parse(Image(metadata, one)).did_load)
        << c.version << " " << c.count << " " << c.reason;
  }
  // A flipped payload byte fails the checksum; a bad header length fails.
  IndexMetadata metadata;
  metadata.entry_count = 1;
  auto image = Image(metadata, one);
  // Byte 30 is byte 22 of the payload, inside the cache size. The parser does not check that field
  // otherwise, so the CRC alone can catch the change.
  image[30] ^= 1;
  EXPECT_FALSE(Parse(image).did_load);
  EXPECT_FALSE(Parse({}).did_load);
}

TEST_F(SimpleIndexFileTest, ARepeatedHashKeepsTheFirstAndReadsOneMore) {
  IndexMetadata metadata;
  metadata.entry_count = 2;
  // The metadata promises two entries while the set passed in is empty. The records are appended
  // by hand, because an EntrySet cannot hold the same hash twice.
  auto image = SimpleIndexFile::SerializeIndex(0, metadata, {});
  auto record = [&](uint64_t hash, uint64_t packed) {
    for (uint64_t v : {hash, uint64_t{0}, packed}) {
      const size_t at = image.size();
      image.resize(at + 8);
      StoreLittleEndian(image.data() + at, 8, v);
    }
  };
  // The second record for hash 5 leaves the set at one entry, so the parser goes on to hash 6 and
  // stops at two. Size 256 for hash 5 shows that the first record won.
  record(5, 256);
  record(5, 512);
  record(6, 768);
  SimpleIndexFile::FinishIndexBuffer(Seconds(1), &image);
  IndexFileLoadResult result = Parse(image);
  ASSERT_TRUE(result.did_load);
  EXPECT_EQ(2u, result.entries.size());
  EXPECT_EQ(256u, result.entries[5].GetEntrySize());
  EXPECT_EQ(768u, result.entries[6].GetEntrySize());
}

TEST_F(SimpleIndexFileTest, AnOversizedFileIsDeletedAndTheIndexRebuilt) {
  ASSERT_TRUE(base::CreateDirectory(index_.DirName()));
  // One byte over the limit. The file is refused by its length, before its contents are read.
  ASSERT_TRUE(base::WriteFile(index_, std::string(24000001, 'x')));
  IndexFileLoadResult result;
  base::WallTime time;
  // Calls the reader alone, so the test sees the refusal and the deletion without a rebuild
  // following.
  SimpleIndexFile::ReadIndexFile(ops_.get(), 0, index_, &time, &result);
  EXPECT_FALSE(result.did_load);
  EXPECT_FALSE(base::PathExists(index_));
}

TEST_F(SimpleIndexFileTest, ACorruptOrStaleFileIsRebuiltFromTheEntryFiles) {
  const std::string a = GetEntryHashKeyAsHexString(0xa);
  // Two files of one entry, one leftover to delete, one name of the right length that is not
  // hexadecimal, and one name of the wrong length. A rebuild should yield 0xa and nothing else.
  ASSERT_TRUE(base::WriteFile(cache_.Append(a + "_0"), std::string(1000, '0')));
  ASSERT_TRUE(base::WriteFile(cache_.Append(a + "_s"), std::string(500, 's')));
  ASSERT_TRUE(base::WriteFile(cache_.Append("todelete_" + a + "_0_1"), "gone"));
  ASSERT_TRUE(base::WriteFile(cache_.Append("zzzzzzzzzzzzzzzz_0"), "bad name"));
  ASSERT_TRUE(base::WriteFile(cache_.Append("index"), "fake"));

  EntrySet written;
  // 0xb has no entry file, so its presence shows that the index file was used and its absence that
  // the directory was listed.
  written[0xb] = EntryMetadata(Seconds(3), 256);
  ASSERT_EQ(0, Write(written));
  // Fresh: the directory has not changed since the write.
  IndexFileLoadResult result;
  // The null time is not later than the time in the image, so the index counts as fresh.
  SimpleIndexFile::LoadIndexSync(ops_.get(), 0, base::WallTime(), cache_, index_, &result);
  EXPECT_EQ(IndexInitMethod::kLoaded, result.init_method);
  EXPECT_EQ(written, result.entries);

  // Stale: the directory was touched after the write.
  SimpleIndexFile::LoadIndexSync(ops_.get(), 0, base::WallTime::Max(), cache_,
                                 index_, &result);
  // WallTime::Max() is later than the time in the image, which makes a readable file stale without
  // touching the directory.
  EXPECT_EQ(IndexInitMethod::kRecovered, result.init_method);
  EXPECT_TRUE(result.flush_required);
  ASSERT_EQ(1u, result.entries.size());
  // 1000 bytes are held as 1024, and adding 500 gives 1524, which rounds up to 1536.
  EXPECT_EQ(1536u, result.entries[0xa].GetEntrySize()) << "file 0 and sparse file";
  EXPECT_FALSE(base::PathExists(cache_.Append("todelete_" + a + "_0_1")));
  EXPECT_TRUE(base::PathExists(cache_.Append("zzzzzzzzzzzzzzzz_0")));
  EXPECT_FALSE(base::PathExists(index_)) << "the stale file goes";

  // Corrupt: a flipped payload byte.
  ASSERT_EQ(0, Write(written));
  {
    base::File file(index_, base::File::FLAG_OPEN | base::File::FLAG_READ |
                                base::File::FLAG_WRITE);
    char byte = 0;
    // Offset 20 is byte 12 of the payload, the low byte of the entry count. The flip would turn 1
    // into 0, an acceptable count, so the checksum has to catch it.
    ASSERT_EQ(1, file.Read(20, &byte, 1));
    byte ^= 1;
    ASSERT_EQ(1, file.Write(20, &byte, 1));
  }
  SimpleIndexFile::LoadIndexSync(ops_.get(), 0, base::WallTime(), cache_, index_, &result);
  // A corrupt file still counts as an index that existed, so this is a recovery and not a new
  // cache, even with the null time.
  EXPECT_EQ(IndexInitMethod::kRecovered, result.init_method);
  EXPECT_EQ(1u, result.entries.count(0xa));

  // No file at all: a new cache.
  SimpleIndexFile::LoadIndexSync(ops_.get(), 0, base::WallTime(), cache_, index_, &result);
  // Depends on the step before: its rebuild deleted the corrupt file, and nothing has written a
  // new one since.
  EXPECT_EQ(IndexInitMethod::kNewCache, result.init_method);
}


// Each way an image is refused names itself in the log.
TEST_F(SimpleIndexFileTest, RefusedImagesSayWhy) {
  EntrySet one;
  one[42] = EntryMetadata(Seconds(1), 256);
  IndexMetadata metadata;
  metadata.entry_count = 1;
  std::vector<uint8_t> flipped = Image(metadata, one);
  // Changed after the image was finished, so the stored CRC no longer matches.
  flipped[30] ^= 1;
  IndexMetadata old = metadata;
  // Set before the image is finished, so the CRC is right and the refusal comes from the metadata
  // check.
  old.version = 7;
  // A record whose packed size reaches 2^38.
  std::vector<uint8_t> oversized = SimpleIndexFile::SerializeIndex(0, metadata, {});
  // Hash, time word and packed size of one record. 2^38 is the first packed value that
  // DecodeRecord refuses.
  for (uint64_t v : {uint64_t{7}, uint64_t{0}, uint64_t{1} << 38}) {
    const size_t at = oversized.size();
    oversized.resize(at + 8);
    StoreLittleEndian(oversized.data() + at, 8, v);
  }
  // Finished only after the record is appended, or the length check would refuse the image before
  // the record is looked at.
  SimpleIndexFile::FinishIndexBuffer(Seconds(1), &oversized);
  // The cases follow the order of the checks in ParseIndexFile, and each image passes the checks
  // before its own.
  const struct {
    std::vector<uint8_t> image;
    base::LogSeverity severity;
    const char* line;
  } kCases[] = {
      {{}, base::LOGGING_WARNING, "Corrupt Simple Index File."},
      {flipped, base::LOGGING_WARNING, "Invalid CRC in Simple Index file."},
      {Image(old, one), base::LOGGING_ERROR, "Invalid index_metadata on Simple Cache Index."},
      {oversized, base::LOGGING_WARNING, "Invalid EntryMetadata in Simple Index file."},
  };
  for (const auto& c : kCases) {
    // A new capture for each case. Exactly one line is expected, which shows that parsing stops at
    // the first failed check.
    net::ScopedLogCapture capture;
    EXPECT_FALSE(Parse(c.image).did_load) << c.line;
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size()) << c.line;
    EXPECT_EQ(c.severity, lines[0].severity) << c.line;
    EXPECT_EQ(c.line, lines[0].message);
  }
}

// Counts can carry over from earlier loads, so the test compares values taken before and after
// instead of absolute ones.
int64_t Samples(const std::string& name, int64_t bucket) {
  return base::GetHistogramSamplesForTesting("SimpleCache.Http." + name)[bucket];
}

// What a load found is recorded: the file's state, how the set came about,
// and for a stale file how far it was off.
TEST_F(SimpleIndexFileTest, LoadsRecordWhatTheyFound) {
  const std::string a = GetEntryHashKeyAsHexString(0xa);
  ASSERT_TRUE(base::WriteFile(cache_.Append(a + "_0"), std::string(1000, '0')));
  ASSERT_TRUE(base::WriteFile(cache_.Append("zzzzzzzzzzzzzzzz_0"), "bad name"));
  EntrySet written;
  // The directory holds 0xa and the index file will hold 0xb, so a stale load is off by one entry
  // in each direction.
  written[0xb] = EntryMetadata(Seconds(3), 256);
  IndexFileLoadResult result;
  // One load and the histogram values it should leave: `state` is the IndexFileStateOnLoad sample
  // and `method` the numeric IndexInitMethod.
  struct Load {
    bool write_first;
    base::WallTime start;
    int state;   // -1: none recorded
    int method;
  } kLoads[] = {
      {true, base::WallTime(), 2, 1},       // fresh
      {true, base::WallTime::Max(), 1, 0},  // stale: rebuilt
      {false, base::WallTime(), -1, 2},     // no file: a new cache
  };
  // The order matters: the stale load deletes the index file, and that is why the third load finds
  // none.
  for (const Load& load : kLoads) {
    SCOPED_TRACE(load.method);
    if (load.write_first) {
      ASSERT_EQ(0, Write(written));
    }
    std::map<int, int64_t> states;
    // Each state's count is taken beforehand, so the check below also catches a sample in a state
    // that should not change.
    for (int state = 0; state < 4; ++state) states[state] = Samples("IndexFileStateOnLoad", state);
    const int64_t method = Samples("IndexInitializeMethod", load.method);
    const int64_t both_off = Samples("StaleIndexQuality", 3);
    const int64_t created = Samples("IndexCreatedEntryCount", 1);
    net::ScopedLogCapture capture;
    SimpleIndexFile::LoadIndexSync(ops_.get(), 0, load.start, cache_, index_, &result);
    for (int state = 0; state < 4; ++state) {
      EXPECT_EQ(states[state] + (state == load.state ? 1 : 0),
                Samples("IndexFileStateOnLoad", state))
          << state;
    }
    EXPECT_EQ(method + 1, Samples("IndexInitializeMethod", load.method));
    // The stale file lacked 0xa and held 0xb: off both ways.
    EXPECT_EQ(both_off + (load.method == 0 ? 1 : 0), Samples("StaleIndexQuality", 3));
    // The rebuild for a new cache finds one entry, 0xa, and records a count of 1; the file with
    // the bad name is not counted.
    EXPECT_EQ(created + (load.method == 2 ? 1 : 0), Samples("IndexCreatedEntryCount", 1));
    const std::vector<std::string> messages = capture.messages();
    // Method 1 uses the index file and does not list the directory, so the bad file name is not
    // seen. Each rebuild should warn about it exactly once.
    const bool rebuilt = load.method != 1;
    EXPECT_EQ(rebuilt ? 1 : 0,
              std::count(messages.begin(), messages.end(),
                         "Invalid entry hash key filename while restoring index from disk: "
                         "zzzzzzzzzzzzzzzz_0"));
  }
}

}  // namespace
}  // namespace disk_cache
