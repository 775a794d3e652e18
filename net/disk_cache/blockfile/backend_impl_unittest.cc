// The block-file store's own promises beyond the shared suite: where keys
// and streams land on disk, and what a reopen after an unclean shutdown
// finds.

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/functional/bind.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/hash.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/trace_event/trace_event.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_file_test_util.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/blockfile/in_flight_backend_io.h"
#include "net/disk_cache/blockfile/sparse_control.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_source_type.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;
using test::IsPendingOpen;

int64_t ErrorSamples(int32_t sample) {
  for (const auto& [value, count] :
       base::GetHistogramSamplesForTesting("DiskCache.0.Error")) {
    if (value == sample) return count;
  }
  return 0;
}

// Verbose lines written while a test listens; the store writes them on its
// cache thread.
std::mutex g_verbose_lock;
std::vector<std::string>* g_verbose_lines = nullptr;

bool KeepVerboseLine(base::LogSeverity severity, const char*, int,
                     size_t message_start, const std::string& line) {
  if (severity >= 0) return false;
  std::lock_guard<std::mutex> hold(g_verbose_lock);
  if (g_verbose_lines) {
    std::string message = line.substr(message_start);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    g_verbose_lines->push_back(std::move(message));
  }
  return true;
}

class BlockFileBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    path_ = dir_.GetPath().Append("cache");
    Open();
  }

  void Open(base::WallClockSource* clock = nullptr) {
    backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind);
    if (clock) backend_->SetClockForTesting(clock);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()), IsPending));
  }
  void Close() {
    backend_.reset();
    env_.RunUntilIdle();
    // Every store a test closes must read as whole to the independent reader.
    test::ExpectBlockFileReaderAccepts(path_, {"--clean"});
  }

  EntryOpenResult Create(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->CreateEntry(key, {}, waiter.callback()),
                      IsPendingOpen);
  }
  EntryOpenResult OpenE(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()),
                      IsPendingOpen);
  }
  int Write(DiskCacheEntry* entry, int index, const std::string& data) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(index, 0, buffer.get(), buffer->size(),
                                       waiter.callback(), false),
                      IsPending);
  }
  std::string Read(DiskCacheEntry* entry, int index, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(
        entry->ReadData(index, 0, buffer.get(), length, waiter.callback()),
        IsPending);
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }
  // The whole stream, read piece by piece as the store hands it out (a
  // read stops where the bytes it can serve at once end), or "error N".
  std::string ReadStream(DiskCacheEntry* entry, int index) {
    std::string bytes;
    for (;;) {
      auto buffer = net::SizedNetBuffer::Create(32768);
      ResultWaiter<int> waiter;
      const int rv = waiter.Get(
          entry->ReadData(index, static_cast<int64_t>(bytes.size()),
                          buffer.get(), 32768, waiter.callback()),
          IsPending);
      if (rv < 0) return "error " + std::to_string(rv);
      if (rv == 0) return bytes;
      bytes.append(buffer->data(), static_cast<size_t>(rv));
    }
  }
  int WriteSparse(DiskCacheEntry* entry, int64_t offset,
                  const std::string& data) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteSparseData(offset, buffer.get(),
                                             buffer->size(), waiter.callback()),
                      IsPending);
  }
  // The range query's answer, which always comes through its callback.
  AvailableRange RangeOf(DiskCacheEntry* entry, int64_t offset, int length) {
    std::optional<AvailableRange> range;
    base::RunLoop answered;
    EXPECT_EQ(net::ERR_IO_PENDING,
              entry
                  ->GetAvailableRange(offset, length,
                                      base::BindSingleUse(
                                          [&range, quit = answered.QuitClosure()](
                                              const AvailableRange& r) mutable {
                                            range = r;
                                            std::move(quit).Run();
                                          }))
                  .net_error);
    answered.Run();
    return range.value_or(AvailableRange::Error(net::ERR_UNEXPECTED));
  }
  int ReadSparse(DiskCacheEntry* entry, int64_t offset, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->ReadSparseData(offset, buffer.get(), length,
                                            waiter.callback()),
                      IsPending);
  }
  int Doom(const std::string& key) {
    ResultWaiter<int> waiter;
    return waiter.Get(backend_->DoomEntry(key, {}, waiter.callback()), IsPending);
  }
  int Count() {
    ResultWaiter<int> waiter;
    return waiter.Get(backend_->CountEntries(waiter.callback()), IsPending);
  }
  // Names and sizes of the external files in the directory.
  std::map<std::string, int64_t> ExternalFiles() {
    std::map<std::string, int64_t> files;
    for (int n = 1; n < 16; ++n) {
      char name[16];
      std::snprintf(name, sizeof(name), "f_%06x", n);
      if (auto size = base::GetFileSize(path_.Append(name))) files[name] = *size;
    }
    return files;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  base::FilePath path_;
  std::unique_ptr<BackendImpl> backend_;
};

TEST(BlockFileEntryTest, RecordBlocksFollowTheKeyLength) {
  const struct {
    int key_length;
    int blocks;
  } kCases[] = {{1, 1}, {159, 1}, {160, 2}, {415, 2}, {416, 3},
                {927, 4}, {928, 1}, {20000, 1}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.blocks, EntryImpl::NumBlocksForEntry(c.key_length))
        << c.key_length;
  }
}

TEST(SparseControlTest, ChildKeysAndBitmapRuns) {
  EXPECT_EQ("Range_k:1f:10", SparseChildKey("k", 0x1f, 16));
  WordBitmap map;
  map.Resize(40, true);
  EXPECT_EQ(2u, map.words().size());
  map.SetRange(3, 7, true);
  map.Set(33, true);
  int index = 0;
  EXPECT_EQ(4, map.FindBits(&index, 40, true));
  EXPECT_EQ(3, index);
  index = 7;
  EXPECT_EQ(1, map.FindBits(&index, 40, true));
  EXPECT_EQ(33, index);
  index = 34;
  EXPECT_EQ(0, map.FindBits(&index, 40, true));
  index = 3;
  EXPECT_EQ(3, map.FindBits(&index, 6, true)) << "runs stop at the limit";
  // Growing keeps the old bits and clears the new ones.
  map.Resize(70, true);
  EXPECT_TRUE(map.Get(33));
  index = 34;
  EXPECT_FALSE(map.FindNextBit(&index, 70, true));
}

TEST_F(BlockFileBackendTest, AnOversizedChildrenMapIsRefusedAndKeepsItsChildren) {
  const int kStoredMap = 8196;
  {
    EntryOpenResult entry = Create("parent");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(1024, WriteSparse(entry.entry(), 0, std::string(1024, 'x')));
  }
  ASSERT_EQ(2, Count());
  {
    EntryOpenResult entry = OpenE("parent");
    ASSERT_EQ(net::OK, entry.net_error());
    std::string stream = Read(entry.entry(), 2, 1 << 14);
    ASSERT_EQ(192u, stream.size()) << "header and 1,024 child bits";
    stream.resize(static_cast<size_t>(kSparseHeaderSize + kStoredMap), '\0');
    ASSERT_EQ(static_cast<int>(stream.size()), Write(entry.entry(), 2, stream));
  }
  EntryOpenResult entry = OpenE("parent");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED,
            ReadSparse(entry.entry(), 0, 1024));
  entry.entry()->DoomThisEntry();
  entry = EntryOpenResult();
  // The parent goes at once; a background deletion would need one trip
  // through the cache thread per child.
  EXPECT_EQ(net::ERR_FAILED, OpenE("parent").net_error());
  EXPECT_EQ(net::ERR_FAILED, OpenE("parent").net_error());
  EXPECT_EQ(1, Count());
}

// The limit is an int32 of bytes, capped a little below 2 GiB; 0 keeps the
// one the store has.
TEST(BlockFileSetMaxSizeTest, LimitsAreCheckedAndCapped) {
  test::CacheTaskEnvironment env;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::unique_ptr<BackendImpl> store =
      BackendImpl::CreateWithOwnThread(dir.GetPath(), kDiskCacheKind);
  BackendImpl& backend = *store;
  struct Case {
    int64_t bytes;
    bool accepted;
    int32_t stored;
  } cases[] = {
      {8 * 1024 * 1024, true, 8 * 1024 * 1024},
      {0, true, 8 * 1024 * 1024},
      {3000000000, false, 8 * 1024 * 1024},
      {-1, false, 8 * 1024 * 1024},
      {2000000000, true, 1932735282},
      {1932735282, true, 1932735282},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.accepted, backend.SetMaxSize(c.bytes));
    EXPECT_EQ(c.stored, backend.max_size());
  }
}

// The reader finds what the store's own checks would not: one field changed
// at a time in a closed store, each fault is named, and the untouched store
// has the table length of its size.
TEST_F(BlockFileBackendTest, TheIndependentReaderNamesCorruptions) {
  Close();
  path_ = dir_.GetPath().Append("large");
  backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind);
  ASSERT_TRUE(backend_->SetMaxSize(300000000));
  ResultWaiter<int> init;
  ASSERT_EQ(net::OK, init.Get(backend_->Init(init.callback()), IsPending));
  for (const char* key : {"first", "second", "third"}) {
    EntryOpenResult entry = Create(key);
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, Write(entry.entry(), 1, "body"));
  }
  Close();
  EXPECT_EQ("ok 3 entries\n",
            test::BlockFileReaderVerdict(path_, {"--cells", "131072"}));
  EXPECT_NE(0u, test::BlockFileReaderVerdict(path_, {"--cells", "65536"})
                    .rfind("ok ", 0));

  const struct {
    const char* file;
    int64_t offset;
    uint8_t xor_mask;
    const char* fault;
  } corruptions[] = {
      // The index's entry count (offset 8).
      {"index", 8, 0x01, "entries counted"},
      // The first rankings node's last-use time, under its self hash.
      {"data_0", 8192, 0x01, "self hash"},
      // The first bitmap word of the entry file: its blocks read as free.
      {"data_1", 80, 0x01, "free in the bitmap"},
      // The size of list 0 (offset 268).
      {"index", 268, 0x01, "nodes, size"},
  };
  for (const auto& c : corruptions) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.offset));
    const std::string path = path_.Append(c.file).value();
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file);
    file.seekg(c.offset);
    char byte = 0;
    file.read(&byte, 1);
    file.seekp(c.offset);
    const char changed = static_cast<char>(byte ^ c.xor_mask);
    file.write(&changed, 1);
    file.flush();
    EXPECT_NE(std::string::npos,
              test::BlockFileReaderVerdict(path_).find(c.fault));
    file.seekp(c.offset);
    file.write(&byte, 1);
    file.close();
    EXPECT_EQ(0u, test::BlockFileReaderVerdict(path_).rfind("ok ", 0));
  }
}

// Keys inline, in blocks and in external files, and the lengths where the
// key storage changes from blocks to a file (the stored key carries its 0
// byte). The key of 16384 bytes heads its bucket, so a later key of the
// same bucket is reached through it.
TEST_F(BlockFileBackendTest, KeysOfEveryPlacementSurviveAReopen) {
  const std::string file_key(16384, 'g');
  std::string neighbour;
  for (int i = 0; neighbour.empty(); ++i) {
    const std::string candidate = "neighbour-" + std::to_string(i);
    if ((base::StableHash32(candidate) & 0xFFFF) ==
        (base::StableHash32(file_key) & 0xFFFF)) {
      neighbour = candidate;
    }
  }
  const std::string keys[] = {std::string(159, 'a'),   std::string(160, 'b'),
                              std::string(927, 'c'),   std::string(928, 'd'),
                              std::string(16382, 'e'), std::string(16383, 'f'),
                              file_key,                neighbour,
                              std::string(16385, 'h'), std::string(20000, 'i')};
  for (const std::string& key : keys) {
    EntryOpenResult entry = Create(key);
    ASSERT_EQ(net::OK, entry.net_error()) << key.size();
  }
  // Keys from 16384 bytes on need a file of their own: the key and its 0
  // byte.
  EXPECT_EQ((std::map<std::string, int64_t>{
                {"f_000001", 16385}, {"f_000002", 16386}, {"f_000003", 20001}}),
            ExternalFiles());
  Close();
  Open();
  for (const std::string& key : keys) {
    EntryOpenResult entry = OpenE(key);
    ASSERT_EQ(net::OK, entry.net_error()) << key.size();
    EXPECT_EQ(key, entry.entry()->EntryKey());
  }
  EXPECT_EQ(net::ERR_FAILED, OpenE(std::string(928, 'x')).net_error());
}

int64_t HistogramTotal(const char* name) {
  int64_t total = 0;
  for (const auto& [value, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// Each stream read and write of a disk cache is timed from its posting to
// its completion; sparse I/O is not.
TEST_F(BlockFileBackendTest, StreamIoOfTheDiskCacheIsTimed) {
  const int64_t reads = HistogramTotal("DiskCache.0.TotalIOTimeRead");
  const int64_t writes = HistogramTotal("DiskCache.0.TotalIOTimeWrite");
  EntryOpenResult entry = Create("timed");
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(5, Write(entry.entry(), 1, "hello"));
  ASSERT_EQ(5, Write(entry.entry(), 0, "world"));
  EXPECT_EQ("hello", Read(entry.entry(), 1, 5));
  EntryOpenResult sparse = Create("timed-sparse");
  ASSERT_EQ(net::OK, sparse.net_error());
  ASSERT_EQ(3, WriteSparse(sparse.entry(), 0, "abc"));
  EXPECT_EQ(reads + 1, HistogramTotal("DiskCache.0.TotalIOTimeRead"));
  EXPECT_EQ(writes + 2, HistogramTotal("DiskCache.0.TotalIOTimeWrite"));
}

TEST_F(BlockFileBackendTest, SmallStreamsGoToBlocksAndLargeOnesToFiles) {
  const std::string small(100, 's');
  const std::string large(20000, 'L');
  {
    EntryOpenResult entry = Create("streams");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(100, Write(entry.entry(), 0, small));
    // Written in pieces, the large stream stays in memory while open.
    for (int at = 0; at < 20000; at += 1000) {
      auto piece = BufferOf(large.substr(static_cast<size_t>(at), 1000));
      ResultWaiter<int> waiter;
      ASSERT_EQ(1000, waiter.Get(entry.entry()->WriteData(
                                     1, at, piece.get(), 1000,
                                     waiter.callback(), false),
                                 IsPending));
    }
    EXPECT_EQ(large, Read(entry.entry(), 1, 30000));
    EXPECT_TRUE(ExternalFiles().empty());
  }
  // At close the small stream goes to one block, the large one to a file.
  Close();
  EXPECT_EQ((std::map<std::string, int64_t>{{"f_000001", 20000}}),
            ExternalFiles());
  Open();
  EntryOpenResult entry = OpenE("streams");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ(small, Read(entry.entry(), 0, 1000));
  EXPECT_EQ(large, Read(entry.entry(), 1, 30000));
  // Shrinking the large stream below 16 KiB brings it back into blocks.
  auto buffer = BufferOf("t");
  ResultWaiter<int> waiter;
  ASSERT_EQ(1, waiter.Get(entry.entry()->WriteData(1, 10, buffer.get(), 1,
                                                   waiter.callback(), true),
                          IsPending));
  EXPECT_EQ(std::string(10, 'L') + "t", Read(entry.entry(), 1, 100));
  EXPECT_TRUE(ExternalFiles().empty());
}

// A short write around the 16 KiB mark of a stream kept in an external file
// changes only the bytes it covers, both while the entry is open and once
// the buffered part has been written back.
TEST_F(BlockFileBackendTest, AWriteNearTheBufferedHeadOfAFileKeepsTheRest) {
  std::string stored(20000, '\0');
  for (size_t i = 0; i < stored.size(); ++i) {
    stored[i] = static_cast<char>('a' + i % 26);
  }
  for (int offset : {16383, 16384, 16385}) {
    SCOPED_TRACE(offset);
    const std::string key = "head " + std::to_string(offset);
    {
      EntryOpenResult entry = Create(key);
      ASSERT_EQ(net::OK, entry.net_error());
      ASSERT_EQ(20000, Write(entry.entry(), 1, stored));
    }
    Close();
    Open();
    std::string expected = stored;
    expected.replace(static_cast<size_t>(offset), 10, std::string(10, '#'));
    {
      EntryOpenResult entry = OpenE(key);
      ASSERT_EQ(net::OK, entry.net_error());
      auto ten = BufferOf(std::string(10, '#'));
      ResultWaiter<int> waiter;
      ASSERT_EQ(10, waiter.Get(entry.entry()->WriteData(1, offset, ten.get(), 10,
                                                        waiter.callback(), false),
                               IsPending));
      EXPECT_EQ(expected, ReadStream(entry.entry(), 1)) << "while open";
    }
    Close();
    Open();
    EntryOpenResult entry = OpenE(key);
    ASSERT_EQ(net::OK, entry.net_error());
    EXPECT_EQ(expected, ReadStream(entry.entry(), 1)) << "after a reopen";
  }
}

// Where two streams first differ, or "same"; a read that failed shows as
// its error text.
std::string FirstDifference(const std::string& expected,
                            const std::string& actual) {
  if (expected == actual) return "same";
  if (actual.rfind("error ", 0) == 0) return actual;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  return "lengths " + std::to_string(expected.size()) + " and " +
         std::to_string(actual.size()) + ", first difference at " +
         std::to_string(at);
}

// A write of no bytes past the end of an empty stream grows it, and the
// gap reads as zeros: while the entry is open, after it has been written
// out (into blocks up to 16 KiB, into an external file beyond), and after
// a later write near the stream's head.
TEST_F(BlockFileBackendTest, AnEmptyWritePastTheEndGrowsTheStreamWithZeros) {
  for (int offset : {16384, 16385, 65536}) {
    SCOPED_TRACE(offset);
    const std::string key = "grown " + std::to_string(offset);
    const std::string zeros(static_cast<size_t>(offset), '\0');
    {
      EntryOpenResult entry = Create(key);
      ASSERT_EQ(net::OK, entry.net_error());
      ResultWaiter<int> waiter;
      ASSERT_EQ(0, waiter.Get(entry.entry()->WriteData(1, offset, nullptr, 0,
                                                       waiter.callback(), false),
                              IsPending));
      EXPECT_EQ(offset, entry.entry()->StreamSize(1));
      EXPECT_EQ("same", FirstDifference(zeros, ReadStream(entry.entry(), 1)))
          << "while open";
    }
    Close();
    Open();
    std::string expected = zeros;
    expected.replace(100, 4, "head");
    {
      EntryOpenResult entry = OpenE(key);
      ASSERT_EQ(net::OK, entry.net_error());
      EXPECT_EQ(offset, entry.entry()->StreamSize(1));
      EXPECT_EQ("same", FirstDifference(zeros, ReadStream(entry.entry(), 1)))
          << "after a reopen";
      auto head = BufferOf("head");
      ResultWaiter<int> waiter;
      EXPECT_EQ(4, waiter.Get(entry.entry()->WriteData(1, 100, head.get(), 4,
                                                       waiter.callback(), false),
                              IsPending));
    }
    Close();
    Open();
    EntryOpenResult entry = OpenE(key);
    ASSERT_EQ(net::OK, entry.net_error());
    EXPECT_EQ("same", FirstDifference(expected, ReadStream(entry.entry(), 1)))
        << "after a write at the head";
  }
}

TEST_F(BlockFileBackendTest, AnUncleanShutdownIsReportedAndTheStoreWorks) {
  {
    EntryOpenResult entry = Create("kept");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, Write(entry.entry(), 1, "data"));
  }
  Close();
  // A run that died leaves the crash flag of the index set.
  base::File index(path_.Append("index"),
                   base::File::FLAG_OPEN | base::File::FLAG_WRITE);
  const uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_TRUE(index.WriteExactly(32, one));
  index.Close();
  const int64_t before = ErrorSamples(11);
  Open();
  EXPECT_EQ(before + 1, ErrorSamples(11));
  EntryOpenResult entry = OpenE("kept");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ("data", Read(entry.entry(), 1, 10));
  EXPECT_EQ(net::OK, Create("new").net_error());
}

int g_dumps = 0;
void CountDump() { ++g_dumps; }

// A start-up that fails its index check and broken list links each take
// one diagnostic dump in the process, when the feature samples them.
TEST_F(BlockFileBackendTest, FirstStartUpFailureAndBrokenLinksTakeOneDumpEach) {
  Close();
  const base::FilePath index = path_.Append("index");
  std::string healthy;
  ASSERT_TRUE(base::ReadFileToString(index, &healthy));
  base::SetDumpWithoutCrashingFunction(&CountDump);
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    base::ScopedFeatureStateForTesting state(
        "BlockfileCacheBackendDumpWithoutCrashing", enabled);
    base::ScopedFeatureParamsForTesting params(
        kBlockfileCacheBackendDumpWithoutCrashing,
        {{"dump_without_crashing_frequency", "1"},
         {"dump_without_crashing_frequency_on_invalid_links", "1"}});
    BackendImpl::ResetErrorDumpsForTesting();
    base::ClearDumpWithoutCrashingHistoryForTesting();
    g_dumps = 0;
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(base::WriteFile(index, healthy));
      Open();
      backend_->RunOnCacheThreadForTesting(
          base::BindSingleUse([this] { backend_->CriticalError(-8); }));
      backend_.reset();
      env_.RunUntilIdle();
      // A pending list change naming no address fails the index check.
      std::string damaged = healthy;
      damaged[328] = 5;
      ASSERT_TRUE(base::WriteFile(index, damaged));
      backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind);
      ResultWaiter<int> init;
      ASSERT_EQ(net::ERR_FAILED, init.Get(backend_->Init(init.callback()), IsPending));
      backend_.reset();
    }
    EXPECT_EQ(enabled ? 2 : 0, g_dumps);
  }
  base::SetDumpWithoutCrashingFunction(nullptr);
  ASSERT_TRUE(base::WriteFile(index, healthy));
  Open();
}

}  // namespace
}  // namespace disk_cache

namespace disk_cache {
namespace {

// The events of each block-file entry source, in the order the sources
// first appear, as "type phase params" lines.
class EntryEventRecorder : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.source.type != net::NetLogSourceType::DISK_CACHE_ENTRY) return;
    size_t i = 0;
    while (i < ids_.size() && ids_[i] != entry.source.id) ++i;
    if (i == ids_.size()) {
      ids_.push_back(entry.source.id);
      sources.emplace_back();
    }
    sources[i].push_back(
        std::to_string(static_cast<int>(entry.type)) + " " +
        std::to_string(static_cast<int>(entry.phase)) + " " +
        base::JsonWriteToString(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                base::JSON_MAX_DEPTH, entry.params)
            .value());
  }
  std::vector<std::vector<std::string>> sources;

 private:
  std::vector<uint32_t> ids_;
};

std::string Line(net::NetLogEventType type, net::NetLogEventPhase phase,
                 const std::string& params) {
  return std::to_string(static_cast<int>(type)) + " " +
         std::to_string(static_cast<int>(phase)) + " " + params;
}

// An entry with sparse data that outlives its store logs nothing after the
// end of its own event when it finally goes.
TEST_F(BlockFileBackendTest, ASparseEntryOutlivingItsStoreEndsItsLogLast) {
  Close();
  net::NetLog log;
  EntryEventRecorder recorder;
  log.AddObserver(&recorder, net::NetLogCaptureMode::kDefault);
  backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind, &log);
  ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
  ResultWaiter<int> init;
  ASSERT_EQ(net::OK, init.Get(backend_->Init(init.callback()), IsPending));
  EntryOpenResult entry = Create("outlives");
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(2, WriteSparse(entry.entry(), 5, "xy"));
  backend_.reset();
  env_.RunUntilIdle();
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  log.RemoveObserver(&recorder);
  ASSERT_FALSE(recorder.sources.empty());
  ASSERT_FALSE(recorder.sources[0].empty());
  EXPECT_EQ(Line(net::NetLogEventType::DISK_CACHE_ENTRY_IMPL, net::NetLogEventPhase::END, "{}"),
            recorder.sources[0].back());
}

// A range query is always posted to the store's thread, also without a
// callback: the caller is told it is pending, and nothing waits for it.
TEST_F(BlockFileBackendTest, ARangeQueryWithoutACallbackIsPosted) {
  EntryOpenResult entry = Create("ranged");
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(1024, WriteSparse(entry.entry(), 1024, std::string(1024, 'x')));
  EXPECT_EQ(AvailableRange::Error(net::ERR_IO_PENDING),
            entry.entry()->GetAvailableRange(0, 4096, {}));
  EXPECT_EQ(AvailableRange::Found(1024, 1024), RangeOf(entry.entry(), 0, 4096));
}

TEST_F(BlockFileBackendTest, EntriesLogTheirLifeAndTheirIo) {
  Close();
  net::NetLog log;
  EntryEventRecorder plain, sensitive;
  log.AddObserver(&plain, net::NetLogCaptureMode::kDefault);
  log.AddObserver(&sensitive, net::NetLogCaptureMode::kIncludeSensitive);
  backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind, &log);
  ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
  ResultWaiter<int> init;
  ASSERT_EQ(net::OK, init.Get(backend_->Init(init.callback()), IsPending));
  {
    EntryOpenResult entry = Create("https://private.test/");
    ASSERT_EQ(net::OK, entry.net_error());
    EXPECT_EQ(3, Write(entry.entry(), 0, "abc"));
    EXPECT_EQ("abc", Read(entry.entry(), 0, 10));
    EXPECT_EQ(2, WriteSparse(entry.entry(), 5, "xy"));
    // Refused by its arguments: nothing is logged.
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT, WriteSparse(entry.entry(), -1, "z"));
    // Nothing stored in [2000, 2100): the whole request is walked over.
    EXPECT_EQ(AvailableRange::Found(2000, 0), RangeOf(entry.entry(), 2000, 100));
  }
  {
    EntryOpenResult entry = OpenE("https://private.test/");
    ASSERT_EQ(net::OK, entry.net_error());
    entry.entry()->DoomThisEntry();
  }
  Close();
  log.RemoveObserver(&plain);
  log.RemoveObserver(&sensitive);

  using T = net::NetLogEventType;
  using P = net::NetLogEventPhase;
  const std::string kWrite = R"({"buf_len":3,"index":0,"offset":0})";
  const std::vector<std::string> expected = {
      Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN, R"({"created":true})"),
      Line(T::ENTRY_WRITE_DATA, P::BEGIN, kWrite),
      Line(T::ENTRY_WRITE_DATA, P::END, R"({"bytes_copied":3})"),
      Line(T::ENTRY_READ_DATA, P::BEGIN, R"({"buf_len":10,"index":0,"offset":0})"),
      Line(T::ENTRY_READ_DATA, P::END, R"({"bytes_copied":3})"),
      // The sparse header and the children bitmap live in stream 2; they
      // are written before the operation starts.
      Line(T::ENTRY_WRITE_DATA, P::BEGIN, R"({"buf_len":64,"index":2,"offset":0})"),
      Line(T::ENTRY_WRITE_DATA, P::END, R"({"bytes_copied":64})"),
      Line(T::SPARSE_WRITE, P::BEGIN, R"({"buf_len":2,"offset":5})"),
      // The piece written into the child, the entry's second source.
      Line(T::SPARSE_WRITE_CHILD_DATA, P::BEGIN,
           R"({"child_len":2,"source_dependency":{"id":2,"type":)" +
               std::to_string(static_cast<int>(net::NetLogSourceType::DISK_CACHE_ENTRY)) +
               "}}"),
      Line(T::SPARSE_WRITE_CHILD_DATA, P::END, "{}"),
      Line(T::SPARSE_WRITE, P::END, R"({"bytes_copied":2})"),
      // The range query ends where its walk got to.
      Line(T::SPARSE_GET_RANGE, P::BEGIN, R"({"buf_len":100,"offset":2000})"),
      Line(T::SPARSE_GET_RANGE, P::END, R"({"length":100,"start":2100})"),
      Line(T::ENTRY_WRITE_DATA, P::BEGIN, R"({"buf_len":128,"index":2,"offset":64})"),
      Line(T::ENTRY_WRITE_DATA, P::END, R"({"bytes_copied":128})"),
      Line(T::ENTRY_CLOSE, P::NONE, "{}"),
      Line(T::DISK_CACHE_ENTRY_IMPL, P::END, "{}"),
  };
  // The entry, its sparse child, then the entry opened again. The doom of
  // the child runs in the background: when it gets to the store's sequence
  // before the store closes, the child is loaded once more to go.
  ASSERT_GE(plain.sources.size(), 3u);
  ASSERT_LE(plain.sources.size(), 4u);
  ASSERT_EQ(plain.sources.size(), sensitive.sources.size());
  if (plain.sources.size() == 4) {
    EXPECT_EQ(Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN, R"({"created":false})"),
              plain.sources[3].front());
  }
  EXPECT_EQ(expected, plain.sources[0]);
  std::vector<std::string> with_key = expected;
  with_key[0] = Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN,
                     R"({"created":true,"key":"https://private.test/"})");
  EXPECT_EQ(with_key, sensitive.sources[0]);
  EXPECT_EQ(Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN, R"({"created":true})"),
            plain.sources[1].front());
  EXPECT_EQ(0u, sensitive.sources[1].front().find(
                    Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN,
                         R"({"created":true,"key":"Range_https://private.test/:)")));
  EXPECT_EQ((std::vector<std::string>{
                Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN, R"({"created":false})"),
                Line(T::ENTRY_DOOM, P::NONE, "{}"),
                Line(T::SPARSE_DELETE_CHILDREN, P::NONE, "{}"),
                Line(T::DISK_CACHE_ENTRY_IMPL, P::END, "{}"),
            }),
            plain.sources[2]);
}

// A read or write without a callback answers at once, through the same
// checks and events as one given a callback: only an offset beyond 32
// bits is refused before them.
TEST_F(BlockFileBackendTest, TransfersWithoutACallbackAreCheckedAndLogged) {
  Close();
  net::NetLog log;
  EntryEventRecorder recorder;
  log.AddObserver(&recorder, net::NetLogCaptureMode::kDefault);
  backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind, &log);
  ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
  ResultWaiter<int> init;
  ASSERT_EQ(net::OK, init.Get(backend_->Init(init.callback()), IsPending));
  {
    EntryOpenResult entry = Create("direct");
    ASSERT_EQ(net::OK, entry.net_error());
    DiskCacheEntry* e = entry.entry();
    auto buffer = net::SizedNetBuffer::Create(4);
    // Bytes to write and nothing to write them from.
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT, e->WriteData(0, 0, nullptr, 10, {}, false));
    EXPECT_EQ(0, e->StreamSize(0));
    // Nothing to read is answered before the offset is looked at.
    EXPECT_EQ(0, e->ReadData(0, -5, buffer.get(), 0, {}));
    ResultWaiter<int> posted;
    EXPECT_EQ(0, posted.Get(e->ReadData(0, -5, buffer.get(), 0, posted.callback()),
                            IsPending));
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              e->ReadData(0, -5, buffer.get(), 1, base::BindSingleUse([](int) {
                ADD_FAILURE() << "answered at once";
              })));
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT, e->WriteData(0, -5, buffer.get(), 1, {}, false));
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              e->ReadData(0, int64_t{std::numeric_limits<int32_t>::min()} - 1,
                          buffer.get(), 0, {}));
  }
  Close();
  log.RemoveObserver(&recorder);

  using T = net::NetLogEventType;
  using P = net::NetLogEventPhase;
  ASSERT_FALSE(recorder.sources.empty());
  EXPECT_EQ((std::vector<std::string>{
                Line(T::DISK_CACHE_ENTRY_IMPL, P::BEGIN, R"({"created":true})"),
                Line(T::ENTRY_WRITE_DATA, P::BEGIN,
                     R"({"buf_len":10,"index":0,"offset":0})"),
                Line(T::ENTRY_WRITE_DATA, P::END, R"({"net_error":-4})"),
                Line(T::ENTRY_READ_DATA, P::BEGIN,
                     R"({"buf_len":0,"index":0,"offset":-5})"),
                Line(T::ENTRY_READ_DATA, P::END, R"({"bytes_copied":0})"),
                Line(T::ENTRY_WRITE_DATA, P::BEGIN,
                     R"({"buf_len":1,"index":0,"offset":-5})"),
                Line(T::ENTRY_WRITE_DATA, P::END, R"({"net_error":-4})"),
                Line(T::ENTRY_CLOSE, P::NONE, "{}"),
                Line(T::DISK_CACHE_ENTRY_IMPL, P::END, "{}"),
            }),
            recorder.sources[0]);
}

class FixedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::FromMicroseconds(int64_t{13} << 52);
};

TEST_F(BlockFileBackendTest, TheStatisticsTickAveragesOpenEntriesAndNotesLoad) {
  std::vector<EntryOpenResult> open;
  for (int i = 0; i < 301; ++i) {
    EntryOpenResult entry = Create("e" + std::to_string(i));
    ASSERT_EQ(net::OK, entry.net_error());
    if (i < 100) open.push_back(std::move(entry));
  }
  auto tick = [this] {
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([b = backend_.get()] { b->OnStatsTimer(); }));
  };
  auto counter = [this](BlockFileStats::Counter c) {
    return backend_->stats().CounterValue(c);
  };
  tick();
  EXPECT_TRUE(backend_->user_load()) << "301 entries opened or created in one tick";
  EXPECT_EQ(2, counter(BlockFileStats::OPEN_ENTRIES)) << "0 + 100 / 50";
  EXPECT_EQ(0, counter(BlockFileStats::MAX_ENTRIES))
      << "a first tick that reports clears the report counters after the average";
  tick();
  EXPECT_FALSE(backend_->user_load());
  EXPECT_EQ(3, counter(BlockFileStats::OPEN_ENTRIES)) << "2 + 98 / 50";
  EXPECT_LE(100, counter(BlockFileStats::MAX_ENTRIES)) << "the largest open count seen";
  open.resize(1);
  env_.RunUntilIdle();
  tick();
  EXPECT_EQ(2, counter(BlockFileStats::OPEN_ENTRIES)) << "below 50 apart: one step";
  EXPECT_EQ(3, counter(BlockFileStats::TIMER));
  EXPECT_EQ(3, backend_->up_ticks());
}

// Whether a run reports is decided once: at the start of a reopened HTTP
// cache, else at the first tick. A run that reports stores the time as
// "Last report" and clears the report counters at its first tick; one
// within a week of the last report keeps both.
TEST_F(BlockFileBackendTest, ReportCountersRollAtTheFirstTickOnceAWeek) {
  constexpr int64_t kDay = int64_t{24} * 3600 * 1000 * 1000;
  const struct {
    int age_days;
    bool reopened;  // else a new store decides at its first tick
    bool rolls;
  } kCases[] = {{6, false, false}, {7, false, true}, {6, true, false}, {7, true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.age_days) + (c.reopened ? " days, reopened" : " days"));
    Close();
    ASSERT_TRUE(base::DeleteRecursively(path_));
    FixedWallClock clock;
    const int64_t last = clock.now.ToMicroseconds() - c.age_days * kDay;
    auto set_counters = [this, last] {
      backend_->RunOnCacheThreadForTesting(base::BindSingleUse([b = backend_.get(), last] {
        b->mutable_stats_for_testing()->SetCounterValue(BlockFileStats::LAST_REPORT, last);
        b->mutable_stats_for_testing()->SetCounterValue(BlockFileStats::DOOM_CACHE, 5);
      }));
    };
    Open(&clock);
    set_counters();
    if (c.reopened) {
      Close();
      Open(&clock);
      EXPECT_EQ(c.rolls ? clock.now.ToMicroseconds() : last,
                backend_->stats().CounterValue(BlockFileStats::LAST_REPORT))
          << "decided at the start";
    }
    backend_->RunOnCacheThreadForTesting(base::BindSingleUse([b = backend_.get()] {
      b->OnStatsTimer();
      b->OnStatsTimer();  // only the first tick decides
    }));
    const BlockFileStats& stats = backend_->stats();
    EXPECT_EQ(c.rolls ? 0 : 5, stats.CounterValue(BlockFileStats::DOOM_CACHE));
    EXPECT_EQ(c.rolls ? clock.now.ToMicroseconds() : last,
              stats.CounterValue(BlockFileStats::LAST_REPORT));
  }
}

// Sets the 32-bit little-endian word at `offset` of a closed store's index.
void PatchIndexWord(const base::FilePath& dir, size_t offset, uint32_t value) {
  const base::FilePath index = dir.Append("index");
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(index, &bytes));
  for (size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  ASSERT_TRUE(base::WriteFile(index, bytes));
}

uint32_t IndexWord(const base::FilePath& dir, size_t offset) {
  std::string bytes;
  EXPECT_TRUE(base::ReadFileToString(dir.Append("index"), &bytes));
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value |= uint32_t{static_cast<uint8_t>(bytes[offset + i])} << (8 * i);
  }
  return value;
}

// The HTTP disk cache refuses experiments 3 and 4 and clears any other;
// other caches refuse every experiment.
TEST_F(BlockFileBackendTest, ExperimentNumbersFollowTheCacheKind) {
  constexpr size_t kExperiment = 36;
  struct Case {
    CacheKind kind;
    uint32_t experiment;
    int init;
    uint32_t stored_after;
  } cases[] = {
      {kDiskCacheKind, 3, net::ERR_FAILED, 3},
      {kDiskCacheKind, 4, net::ERR_FAILED, 4},
      {kDiskCacheKind, 5, net::OK, 0},
      {2, 5, net::ERR_FAILED, 5},
      {2, 0, net::OK, 0},
  };
  Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.experiment);
    PatchIndexWord(path_, kExperiment, c.experiment);
    backend_ = BackendImpl::CreateWithOwnThread(path_, c.kind);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> init;
    EXPECT_EQ(c.init, init.Get(backend_->Init(init.callback()), IsPending));
    backend_.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(c.stored_after, IndexWord(path_, kExperiment));
  }
  PatchIndexWord(path_, kExperiment, 0);
  Open();
}

// External file numbers wrap from the last one, 0x0FFFFFFF, to 1.
TEST_F(BlockFileBackendTest, ExternalFileNumbersWrapToOne) {
  constexpr size_t kLastFile = 16;
  Close();
  PatchIndexWord(path_, kLastFile, 0x0FFFFFFF);
  Open();
  {
    EntryOpenResult entry = Create("large");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(20000, Write(entry.entry(), 1, std::string(20000, 'L')));
  }
  Close();
  EXPECT_EQ(1u, IndexWord(path_, kLastFile));
  EXPECT_EQ((std::map<std::string, int64_t>{{"f_000001", 20000}}), ExternalFiles());
  Open();
}

// An entry still open when its store went carries that run's id in its
// rankings record: the next run finds it dirty and drops it at open. An
// entry closed cleanly carries 0 and opens.
TEST_F(BlockFileBackendTest, AnEntryLeftOpenByAnEarlierRunIsDroppedAtOpen) {
  {
    EntryOpenResult clean = Create("clean");
    ASSERT_EQ(net::OK, clean.net_error());
    ASSERT_EQ(5, Write(clean.entry(), 0, "clean"));
  }
  EntryOpenResult left = Create("left");
  ASSERT_EQ(net::OK, left.net_error());
  ASSERT_EQ(4, Write(left.entry(), 0, "left"));
  backend_.reset();
  env_.RunUntilIdle();
  // Released after its store is gone: nothing of it is written.
  left = EntryOpenResult();
  env_.RunUntilIdle();

  // The first two rankings records, in creation order, and their dirty words.
  std::string rankings;
  ASSERT_TRUE(base::ReadFileToString(path_.Append("data_0"), &rankings));
  auto dirty = [&](int block) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      value |= uint32_t{static_cast<uint8_t>(
                   rankings[8192 + 36 * static_cast<size_t>(block) + 28 + i])}
               << (8 * i);
    }
    return value;
  };
  EXPECT_EQ(0u, dirty(0)) << "closed cleanly";
  EXPECT_EQ(IndexWord(path_, 20), dirty(1)) << "the run that left it open";

  Open();
  EXPECT_EQ(net::ERR_FAILED, OpenE("left").net_error());
  EntryOpenResult reopened = OpenE("clean");
  ASSERT_EQ(net::OK, reopened.net_error());
  EXPECT_EQ("clean", Read(reopened.entry(), 0, 10));
  EXPECT_EQ(1, Count());
}

// Lookups count what they found: an open of an absent key is a miss, a
// create of a live key a create miss; an empty store's enumeration ends at
// its first step.
TEST_F(BlockFileBackendTest, LookupsCountHitsAndMisses) {
  {
    std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
    ResultWaiter<EntryOpenResult> waiter;
    EXPECT_EQ(net::ERR_FAILED,
              waiter.Get(iterator->OpenNextEntry(waiter.callback()), IsPendingOpen)
                  .net_error());
  }
  const BlockFileStats& stats = backend_->stats();
  auto counter = [&](BlockFileStats::Counter c) { return stats.CounterValue(c); };
  const int64_t open_miss = counter(BlockFileStats::OPEN_MISS);
  const int64_t open_hit = counter(BlockFileStats::OPEN_HIT);
  const int64_t create_miss = counter(BlockFileStats::CREATE_MISS);
  const int64_t create_hit = counter(BlockFileStats::CREATE_HIT);
  EXPECT_EQ(net::ERR_FAILED, OpenE("absent").net_error());
  ASSERT_EQ(net::OK, Create("present").net_error());
  EXPECT_EQ(net::ERR_FAILED, Create("present").net_error());
  EXPECT_EQ(net::OK, OpenE("present").net_error());
  EXPECT_EQ(open_miss + 1, counter(BlockFileStats::OPEN_MISS));
  EXPECT_EQ(open_hit + 1, counter(BlockFileStats::OPEN_HIT));
  EXPECT_EQ(create_miss + 1, counter(BlockFileStats::CREATE_MISS));
  EXPECT_EQ(create_hit + 1, counter(BlockFileStats::CREATE_HIT));
}

// An enumeration goes on from where it stood even when the entry it handed
// out last moves in or leaves its list before the next step: a caller that
// dooms, reads or rewrites each entry as it comes still meets every entry
// once, also the last one of the list.
TEST_F(BlockFileBackendTest, AnEnumerationMeetsEveryEntryWhileItsEntriesChange) {
  enum class Use { kNone, kDoom, kRead, kWrite };
  const std::set<std::string> kOne = {"one"};
  const std::set<std::string> kTwo = {"one", "two"};
  const std::set<std::string> kFive = {"one", "two", "three", "four", "five"};
  std::vector<std::pair<const std::set<std::string>*, Use>> cases;
  for (const std::set<std::string>* keys : {&kOne, &kTwo, &kFive}) {
    for (Use use : {Use::kNone, Use::kDoom, Use::kRead, Use::kWrite}) {
      cases.emplace_back(keys, use);
    }
  }
  for (const auto& [keys, use] : cases) {
    SCOPED_TRACE(testing::Message() << keys->size() << " entries, use "
                                    << static_cast<int>(use));
    for (const std::string& key : *keys) {
      EntryOpenResult created = Create(key);
      ASSERT_EQ(net::OK, created.net_error());
      ASSERT_EQ(3, Write(created.entry(), 0, "abc"));
    }
    std::multiset<std::string> met;
    std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
    // Bounded: a walk that comes round again would never end.
    for (int step = 0; step < 20; ++step) {
      ResultWaiter<EntryOpenResult> waiter;
      EntryOpenResult next =
          waiter.Get(iterator->OpenNextEntry(waiter.callback()), IsPendingOpen);
      if (next.net_error() != net::OK) break;
      met.insert(next.entry()->EntryKey());
      switch (use) {
        case Use::kNone:
          break;
        case Use::kDoom:
          next.entry()->DoomThisEntry();
          break;
        case Use::kRead:
          EXPECT_EQ("abc", Read(next.entry(), 0, 3));
          break;
        case Use::kWrite:
          EXPECT_EQ(3, Write(next.entry(), 1, "xyz"));
          break;
      }
    }
    iterator.reset();
    EXPECT_EQ(std::multiset<std::string>(keys->begin(), keys->end()), met);
    EXPECT_EQ(use == Use::kDoom ? 0 : static_cast<int>(keys->size()), Count());
    ResultWaiter<int> cleared;
    ASSERT_EQ(net::OK,
              cleared.Get(backend_->DoomAllEntries(cleared.callback()), IsPending));
  }
}

// An enumeration stands on the next entry of each list it has not handed
// out yet. When that entry is the last of its list and leaves it (doomed,
// then freed as nobody holds it), the list is at its end for the
// enumeration: the blocks the entry gave back, taken by the next new entry,
// stay that entry's, and the store stays whole.
TEST_F(BlockFileBackendTest, AnEnumerationLeavesTheBlocksOfAFreedLastEntryToTheirNewOwner) {
  // One time for every use: the tie hands out the never-reused list first.
  test::ManualWallClock clock(base::WallTime::UnixEpoch() +
                              base::TimeDelta::FromSeconds(1000000));
  enum class Leave { kDoomedByKey, kDoomedThroughItsHandle };
  for (Leave leave : {Leave::kDoomedByKey, Leave::kDoomedThroughItsHandle}) {
    SCOPED_TRACE(static_cast<int>(leave));
    backend_.reset();
    env_.RunUntilIdle();
    ASSERT_TRUE(base::DeleteRecursively(path_));
    Open(&clock);
    // The reused entry's record blocks come last in their files, so the next
    // new entry takes them again.
    ASSERT_EQ(net::OK, Create("fresh").net_error());
    const std::string reused(300, 'r');
    ASSERT_EQ(net::OK, Create(reused).net_error());
    // Opened once, it moves to the list of reused entries, alone there.
    EntryOpenResult held = OpenE(reused);
    ASSERT_EQ(net::OK, held.net_error());
    if (leave == Leave::kDoomedByKey) held = EntryOpenResult();

    std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
    ResultWaiter<EntryOpenResult> first;
    EntryOpenResult met =
        first.Get(iterator->OpenNextEntry(first.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, met.net_error());
    ASSERT_EQ("fresh", met.entry()->EntryKey());
    if (leave == Leave::kDoomedByKey) {
      ASSERT_EQ(net::OK, Doom(reused));
    } else {
      held.entry()->DoomThisEntry();
      held = EntryOpenResult();
    }
    {
      EntryOpenResult later = Create("later");
      ASSERT_EQ(net::OK, later.net_error());
      ASSERT_EQ(3, Write(later.entry(), 0, "abc"));
    }
    std::multiset<std::string> rest;
    for (int step = 0; step < 5; ++step) {
      ResultWaiter<EntryOpenResult> waiter;
      EntryOpenResult next =
          waiter.Get(iterator->OpenNextEntry(waiter.callback()), IsPendingOpen);
      if (next.net_error() != net::OK) break;
      rest.insert(next.entry()->EntryKey());
    }
    iterator.reset();
    met = EntryOpenResult();
    EXPECT_EQ(0u, rest.count(reused));
    EXPECT_GE(1u, rest.count("later"));
    EXPECT_EQ(0u, rest.count("fresh"));

    EntryOpenResult later = OpenE("later");
    ASSERT_EQ(net::OK, later.net_error());
    EXPECT_EQ("abc", Read(later.entry(), 0, 3));
    later = EntryOpenResult();
    EXPECT_EQ(net::OK, Create("new").net_error());
    EXPECT_EQ(3, Count());
    Close();
  }
}

// A table length that is negative (its low 16 bits clear, as a valid one)
// is refused at start-up instead of addressing cells outside the index.
TEST_F(BlockFileBackendTest, ANegativeTableLengthFailsTheStart) {
  ASSERT_EQ(net::OK, Create("kept").net_error());
  Close();
  const base::FilePath index = path_.Append("index");
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(index, &bytes));
  const std::string healthy = bytes;
  bytes[28] = 0;
  bytes[29] = 0;
  bytes[30] = static_cast<char>(0xFF);
  bytes[31] = static_cast<char>(0xFF);
  ASSERT_TRUE(base::WriteFile(index, bytes));
  for (int64_t limit : {int64_t{0}, int64_t{8 * 1024 * 1024}}) {
    SCOPED_TRACE(limit);
    backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind);
    // With a limit given, no size derived from the table refuses it first.
    ASSERT_TRUE(backend_->SetMaxSize(limit));
    ResultWaiter<int> init;
    EXPECT_EQ(net::ERR_FAILED, init.Get(backend_->Init(init.callback()), IsPending));
    EXPECT_EQ(net::ERR_FAILED, Create("other").net_error());
    backend_.reset();
    env_.RunUntilIdle();
  }
  ASSERT_TRUE(base::WriteFile(index, healthy));
  Open();
  EXPECT_EQ(net::OK, OpenE("kept").net_error());
}

// An index the start refuses is left exactly as it was found: neither its
// crash flag nor anything else of it is written, whatever the refusal,
// and a file that is no index of this store at all is not touched either.
TEST_F(BlockFileBackendTest, ARefusedIndexIsNotWritten) {
  constexpr size_t kCrash = 32;
  ASSERT_EQ(net::OK, Create("kept").net_error());
  Close();
  const base::FilePath index = path_.Append("index");
  std::string healthy;
  ASSERT_TRUE(base::ReadFileToString(index, &healthy));
  struct Case {
    const char* name;
    size_t offset;  // of the word patched into a healthy index
    uint32_t value;
  } cases[] = {
      {"magic", 0, 0x12345678},
      {"table length of a disabled store", 28, 1},
      {"experiment 3", 36, 3},
      {"corruption marker", 56, 1},
  };
  auto refused = [&](const std::string& bytes) {
    ASSERT_TRUE(base::WriteFile(index, bytes));
    backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> init;
    EXPECT_EQ(net::ERR_FAILED, init.Get(backend_->Init(init.callback()), IsPending));
    backend_.reset();
    env_.RunUntilIdle();
    std::string after;
    ASSERT_TRUE(base::ReadFileToString(index, &after));
    EXPECT_EQ("same", FirstDifference(bytes, after));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = healthy;
    // A crash flag left by an earlier run, which a clean shutdown of this
    // one would clear.
    bytes[kCrash] = 7;
    for (size_t i = 0; i < 4; ++i) {
      bytes[c.offset + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
    }
    refused(bytes);
  }
  {
    SCOPED_TRACE("a foreign file");
    refused(std::string(healthy.size(), '\xAB'));
  }
  ASSERT_TRUE(base::WriteFile(index, healthy));
  Open();
  EXPECT_EQ(net::OK, OpenE("kept").net_error());
}

// A critical error while an entry is open disables the store: every
// operation fails until that entry is closed, and then the store starts
// again empty. The same holds for a second critical error after that
// restart.
TEST_F(BlockFileBackendTest, ACriticalErrorRestartsTheStoreOnceItsEntriesClose) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      EntryOpenResult stored = Create("stored");
      ASSERT_EQ(net::OK, stored.net_error());
      ASSERT_EQ(5, Write(stored.entry(), 0, "bytes"));
    }
    EntryOpenResult held = Create("held");
    ASSERT_EQ(net::OK, held.net_error());
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([this] { backend_->CriticalError(-8); }));
    EXPECT_EQ(net::ERR_FAILED, OpenE("stored").net_error());
    EXPECT_EQ(net::ERR_FAILED, Create("new").net_error());
    EXPECT_EQ(0, Count());

    held = EntryOpenResult();
    // The close runs on the cache thread and posts the restart there.
    backend_->RunOnCacheThreadForTesting(base::BindSingleUse([] {}));
    backend_->RunOnCacheThreadForTesting(base::BindSingleUse([] {}));
    EXPECT_EQ(net::ERR_FAILED, OpenE("stored").net_error()) << "restarted empty";
    EXPECT_EQ(0, Count());
    EntryOpenResult fresh = Create("new");
    ASSERT_EQ(net::OK, fresh.net_error());
    EXPECT_EQ(5, Write(fresh.entry(), 0, "again"));
    fresh = EntryOpenResult();
    EXPECT_EQ(1, Count());
    ASSERT_EQ(net::OK, Doom("new"));
  }
}

// The statistics written to the verbose log at a critical error already
// count that error.
TEST_F(BlockFileBackendTest, ACriticalErrorIsCountedInTheStatisticsItLogs) {
  const base::LogSeverity saved = base::GetMinimumSeverity();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(g_verbose_lock);
    g_verbose_lines = &lines;
  }
  base::SetLogHook(&KeepVerboseLine);
  base::SetMinimumSeverity(-1);
  backend_->RunOnCacheThreadForTesting(
      base::BindSingleUse([this] { backend_->CriticalError(-8); }));
  base::SetMinimumSeverity(saved);
  base::SetLogHook(nullptr);
  std::lock_guard<std::mutex> hold(g_verbose_lock);
  g_verbose_lines = nullptr;
  std::vector<std::string> fatal;
  for (const std::string& line : lines) {
    if (line.rfind("Fatal error: ", 0) == 0) fatal.push_back(line);
  }
  EXPECT_EQ(std::vector<std::string>{"Fatal error: 0x1"}, fatal);
}

// Pending operations at shutdown: waited for, a read still reports and an
// entry opened for nobody is closed; dropped, nothing reports. Either way
// the operations ran on the cache thread and the store stays whole.
TEST_F(BlockFileBackendTest, ShutdownWaitsForOrDropsPendingOperations) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "waiting" : "dropping");
    Close();
    path_ = dir_.GetPath().Append(wait ? "waiting" : "dropping");
    Open();
    {
      EntryOpenResult made = Create("kept");
      ASSERT_EQ(net::OK, made.net_error());
      ASSERT_EQ(5, Write(made.entry(), 0, "hello"));
    }
    EntryOpenResult kept = OpenE("kept");
    ASSERT_EQ(net::OK, kept.net_error());

    auto buffer = net::SizedNetBuffer::Create(5);
    std::optional<int> read_result;
    ASSERT_EQ(net::ERR_IO_PENDING,
              kept.entry()->ReadData(
                  0, 0, buffer.get(), 5,
                  base::BindSingleUse(
                      [](std::optional<int>* out, int rv) { *out = rv; },
                      &read_result)));
    bool create_reported = false;
    EntryOpenResult late = backend_->CreateEntry(
        "late", {},
        base::BindSingleUse([](bool* out, EntryOpenResult) { *out = true; },
                            &create_reported));
    ASSERT_EQ(net::ERR_IO_PENDING, late.net_error());

    if (wait) backend_->queue()->WaitForPendingIO();
    kept = EntryOpenResult();
    Close();
    EXPECT_EQ(wait, read_result.has_value());
    if (wait) {
      EXPECT_EQ(5, *read_result);
      EXPECT_EQ("hello", std::string(buffer->data(), 5));
    }
    EXPECT_FALSE(create_reported) << "the entry was made for nobody";

    Open();
    EntryOpenResult reopened = OpenE("kept");
    ASSERT_EQ(net::OK, reopened.net_error());
    EXPECT_EQ("hello", Read(reopened.entry(), 0, 5));
    if (wait) {
      // Closed before the store shut down, the entry made for nobody stays.
      EXPECT_EQ(net::OK, OpenE("late").net_error());
    }
  }
}

// The backend's life and its entry lookups are slices of the disk-cache
// trace, whichever thread they run on.
TEST_F(BlockFileBackendTest, LifeAndLookupsAreTraced) {
  Close();
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", true);
  path_ = dir_.GetPath().Append("traced");
  Open();
  ASSERT_EQ(net::OK, Create("a").net_error());
  ASSERT_EQ(net::OK, OpenE("a").net_error());
  {
    ResultWaiter<int> waiter;
    EXPECT_EQ(net::OK, waiter.Get(backend_->DoomEntriesSince(
                                      base::WallClockNow() - base::TimeDelta::FromSeconds(60),
                                      waiter.callback()),
                                  IsPending));
  }
  Close();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", false);
  std::set<std::string> begun;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category == "disk_cache" &&
        event.phase == base::trace_event::TracePhase::kBegin) {
      begun.insert(event.name);
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  for (const char* name :
       {"BackendImpl::BackendImpl", "BackendImpl::SyncInit",
        "BackendImpl::CreateEntryImpl", "BackendImpl::OpenEntryImpl",
        "BackendImpl::MatchEntry", "BackendImpl::SyncDoomEntriesSince",
        "BackendImpl::~BackendImpl", "BackendImpl::CleanupCache"}) {
    EXPECT_TRUE(begun.count(name)) << name;
  }
}

}  // namespace
}  // namespace disk_cache
