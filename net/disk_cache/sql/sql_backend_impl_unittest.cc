#include "net/disk_cache/sql/sql_backend_impl.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

constexpr auto kPriority = net::NetRequestPriority{};

using test::IsPending;

// A callback that must never run: the answer was given at once.
net::NetCompletionCallback MustNotRun() {
  return base::BindSingleUse([](int rv) { ADD_FAILURE() << "ran with " << rv; });
}

class SqlBackendImplTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
  }

  // Builds and starts a backend with the given tunables.
  int Start(SqlBackendParams params = {}, int64_t max_bytes = 1 << 30) {
    backend_.reset();
    env_.RunUntilIdle();
    backend_ = std::make_unique<SqlBackendImpl>(dir_.GetPath(), max_bytes,
                                                kDiskCacheKind, params);
    backend_->SetClockForTesting(&clock_);
    ResultWaiter<int> waiter;
    backend_->Init(waiter.callback());
    return waiter.Get(net::ERR_IO_PENDING, IsPending);
  }

  EntryOpenResult Create(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->CreateEntry(key, kPriority, waiter.callback()),
                      [](const EntryOpenResult& r) {
                        return r.net_error() == net::ERR_IO_PENDING;
                      });
  }
  EntryOpenResult Open(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, kPriority, waiter.callback()),
                      [](const EntryOpenResult& r) {
                        return r.net_error() == net::ERR_IO_PENDING;
                      });
  }
  std::string Read(DiskCacheEntry* entry, int64_t offset, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(
        entry->ReadData(1, offset, buffer.get(), length, waiter.callback()),
        IsPending);
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }
  // The entry in its concrete form, to look at its write buffer.
  static SqlCacheEntry* AsSql(const EntryOpenResult& r) {
    return static_cast<SqlCacheEntry*>(r.entry());
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  test::ManualWallClock clock_{base::WallTime::UnixEpoch() +
                               base::TimeDelta::FromSeconds(1000000)};
  std::unique_ptr<SqlBackendImpl> backend_;
};

TEST_F(SqlBackendImplTest, SmallAppendsAreBufferedAndLargeOnesGoDirect) {
  ASSERT_EQ(net::OK, Start());
  EntryOpenResult entry = Create("body");
  ASSERT_EQ(net::OK, entry.net_error());
  SqlCacheEntry* e = AsSql(entry);

  const std::string small(100, 's');
  auto small_buffer = BufferOf(small);
  EXPECT_EQ(100, e->WriteData(1, 0, small_buffer.get(), 100, MustNotRun(), false));
  EXPECT_EQ(100, e->StreamSize(1));
  EXPECT_EQ(100, e->buffered_bytes_for_testing());
  // Read back from the buffer itself, at once.
  auto out = net::SizedNetBuffer::Create(100);
  EXPECT_EQ(100, e->ReadData(1, 0, out.get(), 100, MustNotRun()));
  EXPECT_EQ(small, std::string(out->data(), 100));

  // Above the per-entry limit: the buffered bytes go first, then the write
  // itself, and nothing stays buffered.
  const std::string large(600000, 'L');
  auto large_buffer = BufferOf(large);
  ResultWaiter<int> waiter;
  EXPECT_EQ(600000, waiter.Get(e->WriteData(1, 100, large_buffer.get(), 600000,
                                            waiter.callback(), false),
                               IsPending));
  EXPECT_EQ(0, e->buffered_bytes_for_testing());
  EXPECT_EQ(600100, e->StreamSize(1));

  entry = EntryOpenResult();
  env_.RunUntilIdle();
  EntryOpenResult reopened = Open("body");
  ASSERT_EQ(net::OK, reopened.net_error());
  EXPECT_EQ(600100, reopened.entry()->StreamSize(1));
  EXPECT_EQ(small + large, Read(reopened.entry(), 0, 600100));
}

TEST_F(SqlBackendImplTest, TheHeadIsWrittenInMemory) {
  ASSERT_EQ(net::OK, Start());
  EntryOpenResult entry = Create("head");
  ASSERT_EQ(net::OK, entry.net_error());
  SqlCacheEntry* e = AsSql(entry);
  auto five = BufferOf("abcde");
  // A write past the end of an empty head leaves zeros before it.
  EXPECT_EQ(5, e->WriteData(0, 10, five.get(), 5, MustNotRun(), false));
  EXPECT_EQ(15, e->StreamSize(0));
  auto out = net::SizedNetBuffer::Create(20);
  EXPECT_EQ(15, e->ReadData(0, 0, out.get(), 20, MustNotRun()));
  EXPECT_EQ(std::string(10, '\0') + "abcde", std::string(out->data(), 15));
  // Arguments: a zero length answers 0 before the offset is looked at.
  EXPECT_EQ(0, e->ReadData(0, -1, out.get(), 0, MustNotRun()));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            e->ReadData(0, -1, out.get(), 1, MustNotRun()));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            e->ReadData(2, 0, out.get(), 1, MustNotRun()));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            e->WriteData(0, 2147483647, five.get(), 5, MustNotRun(), false));
  // Offset 0 with truncate replaces the head.
  EXPECT_EQ(2, e->WriteData(0, 0, BufferOf("xy").get(), 2, MustNotRun(), true));
  EXPECT_EQ(2, e->StreamSize(0));
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  EntryOpenResult reopened = Open("head");
  ASSERT_EQ(net::OK, reopened.net_error());
  EXPECT_EQ(2, reopened.entry()->StreamSize(0));
}

TEST_F(SqlBackendImplTest, AReadPartlyInsideTheBufferSendsItFirst) {
  ASSERT_EQ(net::OK, Start());
  EntryOpenResult entry = Create("partly");
  ASSERT_EQ(net::OK, entry.net_error());
  SqlCacheEntry* e = AsSql(entry);
  ResultWaiter<int> direct;
  auto first = BufferOf(std::string(600000, 'a'));
  ASSERT_EQ(600000, direct.Get(e->WriteData(1, 0, first.get(), 600000,
                                            direct.callback(), false),
                               IsPending));
  auto tail = BufferOf("0123456789");
  EXPECT_EQ(10, e->WriteData(1, 600000, tail.get(), 10, MustNotRun(), false));
  EXPECT_EQ(10, e->buffered_bytes_for_testing());
  EXPECT_EQ(std::string(5, 'a') + "01234", Read(e, 599995, 10));
  EXPECT_EQ(0, e->buffered_bytes_for_testing());
  // A zero-length truncating write below the end shrinks the body; without
  // truncate it changes nothing.
  EXPECT_EQ(0, e->WriteData(1, 100, nullptr, 0, MustNotRun(), false));
  EXPECT_EQ(600010, e->StreamSize(1));
  ResultWaiter<int> cut;
  EXPECT_EQ(0, cut.Get(e->WriteData(1, 100, nullptr, 0, cut.callback(), true),
                       IsPending));
  EXPECT_EQ(100, e->StreamSize(1));
}

TEST_F(SqlBackendImplTest, ARangeQueryStoresANeverWrittenEntry) {
  ASSERT_EQ(net::OK, Start());
  // With the index loaded, a key it lacks is created without the store.
  backend_->FlushPendingWork();
  env_.RunUntilIdle();
  EntryOpenResult entry = Create("range");
  ASSERT_EQ(net::OK, entry.net_error());
  SqlCacheEntry* e = AsSql(entry);
  ASSERT_EQ(e->holder()->state(), EntryResIdHolder::kOptimistic);
  std::optional<AvailableRange> later;
  AvailableRange range = e->GetAvailableRange(
      0, 100, base::BindSingleUse(
                  [](std::optional<AvailableRange>* out,
                     const AvailableRange& r) { out->emplace(r); },
                  &later));
  if (range.net_error == net::ERR_IO_PENDING) {
    env_.RunUntilIdle();
    ASSERT_TRUE(later.has_value());
    range = *later;
  }
  EXPECT_EQ(range.net_error, net::OK);
  EXPECT_EQ(range.available_len, 0);
  EXPECT_NE(e->holder()->state(), EntryResIdHolder::kOptimistic);
  env_.RunUntilIdle();
  EXPECT_EQ(e->holder()->state(), EntryResIdHolder::kStored);
}

TEST_F(SqlBackendImplTest, BufferedAppendsStayInsideTheEntrySizeLimit) {
  // A 10 MB cache allows entries of 5 MiB.
  ASSERT_EQ(net::OK, Start({}, 10000000));
  ASSERT_EQ(5242880, backend_->MaxEntryFileSize());
  EntryOpenResult entry = Create("limit");
  ASSERT_EQ(net::OK, entry.net_error());
  SqlCacheEntry* e = AsSql(entry);
  const int64_t max = backend_->MaxEntryFileSize();
  const std::string chunk(500000, 'c');
  auto buffer = BufferOf(chunk);
  int64_t end = 0;
  while (end + 500000 <= max) {
    ASSERT_EQ(500000, e->WriteData(1, end, buffer.get(), 500000, MustNotRun(),
                                   false));
    end += 500000;
  }
  // Buffering this one would let the entry grow past the limit unnoticed.
  EXPECT_EQ(net::ERR_FAILED,
            e->WriteData(1, end, buffer.get(), 500000, MustNotRun(), false));
  EXPECT_EQ(end, e->StreamSize(1));
}

TEST_F(SqlBackendImplTest, OptimisticWritesWithinTheirBudget) {
  // Appends go straight to the backend, whose budget holds 10 bytes.
  SqlBackendParams params;
  params.optimistic_write_buffer_size = 10;
  params.max_write_buffer_size_per_entry = 0;
  ASSERT_EQ(net::OK, Start(params));
  EntryOpenResult entry = Create("budget");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  auto eight = BufferOf("01234567");
  auto four = BufferOf("89ab");
  EXPECT_EQ(8, e->WriteData(1, 0, eight.get(), 8, MustNotRun(), false));
  ResultWaiter<int> second;
  const int rv = e->WriteData(1, 8, four.get(), 4, second.callback(), false);
  EXPECT_EQ(net::ERR_IO_PENDING, rv) << "only 2 of the 10 bytes are free";
  EXPECT_EQ(4, second.Get(rv, IsPending));
  // The first write is confirmed: its 8 bytes are free again.
  EXPECT_EQ(8, e->WriteData(1, 12, eight.get(), 8, MustNotRun(), false));
  env_.RunUntilIdle();
  EXPECT_EQ("0123456789ab01234567", Read(e, 0, 100));
  // A write of nothing is always optimistic.
  EXPECT_EQ(0, e->WriteData(1, 0, nullptr, 0, MustNotRun(), false));
}

TEST_F(SqlBackendImplTest, DestroyingTheBackendFailsQueuedWritesLater) {
  SqlBackendParams params;
  params.optimistic_write_buffer_size = 0;
  params.max_write_buffer_size_per_entry = 0;
  ASSERT_EQ(net::OK, Start(params));
  EntryOpenResult entry = Create("queued");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  auto data = BufferOf("abcd");
  bool destroyed = false;
  std::vector<int> results;
  auto record = [&](int rv) {
    EXPECT_TRUE(destroyed) << "ran inside the destruction";
    results.push_back(rv);
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(net::ERR_IO_PENDING,
              e->WriteData(1, 4 * i, data.get(), 4,
                           base::BindSingleUse([&](int rv) { record(rv); }),
                           false));
  }
  backend_.reset();
  destroyed = true;
  env_.RunUntilIdle();
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(net::ERR_FAILED, results[1]) << "the queued write";
}

// An entry closed while a write of its key is still out sends its head
// behind that write; a backend destroyed right after still hands that close
// to the store, and the next start finds the head and the body.
TEST_F(SqlBackendImplTest, AnEntryClosedJustBeforeTheBackendGoesKeepsItsHead) {
  for (const bool optimistic : {false, true}) {
    SCOPED_TRACE(optimistic ? "optimistic body write" : "body write");
    SqlBackendParams params;
    if (!optimistic) params.optimistic_write_buffer_size = 0;
    params.max_write_buffer_size_per_entry = 0;
    ASSERT_EQ(net::OK, Start(params));
    const std::string key = optimistic ? "optimistic" : "pessimistic";
    {
      EntryOpenResult entry = Create(key);
      ASSERT_EQ(net::OK, entry.net_error());
      auto head = BufferOf("headers");
      EXPECT_EQ(7, entry.entry()->WriteData(0, 0, head.get(), 7, MustNotRun(),
                                            false));
      auto body = BufferOf("abcd");
      const int rv = entry.entry()->WriteData(1, 0, body.get(), 4, {}, false);
      EXPECT_EQ(optimistic ? 4 : net::ERR_IO_PENDING, rv);
    }
    backend_.reset();
    env_.RunUntilIdle();
    ASSERT_EQ(net::OK, Start(params));
    EntryOpenResult reopened = Open(key);
    ASSERT_EQ(net::OK, reopened.net_error());
    ASSERT_EQ(7, reopened.entry()->StreamSize(0));
    auto out = net::SizedNetBuffer::Create(7);
    EXPECT_EQ(7, reopened.entry()->ReadData(0, 0, out.get(), 7, MustNotRun()));
    EXPECT_EQ("headers", std::string(out->data(), 7));
    EXPECT_EQ("abcd", Read(reopened.entry(), 0, 4));
  }
}

TEST_F(SqlBackendImplTest, DoomEntriesBetweenIsHalfOpen) {
  ASSERT_EQ(net::OK, Start());
  const base::WallTime t0 = clock_.Now();
  EntryOpenResult first = Create("first");
  clock_.Advance(base::TimeDelta::FromSeconds(10));
  EntryOpenResult second = Create("second");
  ASSERT_EQ(net::OK, first.net_error());
  ASSERT_EQ(net::OK, second.net_error());
  ResultWaiter<int> waiter;
  EXPECT_EQ(net::OK,
            waiter.Get(backend_->DoomEntriesBetween(
                           t0, t0 + base::TimeDelta::FromSeconds(10),
                           waiter.callback()),
                       IsPending));
  EXPECT_TRUE(AsSql(first)->IsDoomed());
  EXPECT_FALSE(AsSql(second)->IsDoomed()) << "used at the end time";
  EXPECT_EQ(net::ERR_FAILED, Open("first").net_error());
  EXPECT_EQ(net::OK, Open("second").net_error());
}

// Open-or-create stamps new rows with the backend's clock: a range around
// the fake time finds the entry.
TEST_F(SqlBackendImplTest, OpenOrCreateUsesTheBackendClock) {
  ASSERT_EQ(net::OK, Start());
  const base::WallTime t0 = clock_.Now();
  {
    ResultWaiter<EntryOpenResult> waiter;
    EntryOpenResult made = waiter.Get(
        backend_->OpenOrCreateEntry("k", kPriority, waiter.callback()),
        [](const EntryOpenResult& r) {
          return r.net_error() == net::ERR_IO_PENDING;
        });
    ASSERT_EQ(net::OK, made.net_error());
    EXPECT_FALSE(made.opened());
  }
  env_.RunUntilIdle();
  ResultWaiter<int> waiter;
  EXPECT_EQ(net::OK,
            waiter.Get(backend_->DoomEntriesBetween(
                           t0, t0 + base::TimeDelta::FromSeconds(1),
                           waiter.callback()),
                       IsPending));
  EXPECT_EQ(net::ERR_FAILED, Open("k").net_error());
}

// A doomed open entry and a new entry of its key live side by side; the
// old one's closing deletes its own row only.
TEST_F(SqlBackendImplTest, ADoomedOpenEntryAndItsSuccessor) {
  ASSERT_EQ(net::OK, Start());
  EntryOpenResult old_entry = Create("twice");
  ASSERT_EQ(net::OK, old_entry.net_error());
  ResultWaiter<int> first;
  auto old_bytes = BufferOf("old");
  ASSERT_EQ(3, first.Get(old_entry.entry()->WriteData(1, 0, old_bytes.get(), 3,
                                                      first.callback(), true),
                         IsPending));
  EXPECT_EQ(net::ERR_FAILED, Create("twice").net_error());  // Still open.
  EntryOpenResult same = Open("twice");
  ASSERT_EQ(net::OK, same.net_error());
  EXPECT_EQ(same.entry(), old_entry.entry());
  same = EntryOpenResult();
  old_entry.entry()->DoomThisEntry();
  env_.RunUntilIdle();
  EntryOpenResult fresh = Create("twice");
  ASSERT_EQ(net::OK, fresh.net_error());
  EXPECT_NE(fresh.entry(), old_entry.entry());
  ResultWaiter<int> second;
  auto new_bytes = BufferOf("new!");
  ASSERT_EQ(4, second.Get(fresh.entry()->WriteData(1, 0, new_bytes.get(), 4,
                                                   second.callback(), true),
                          IsPending));
  EXPECT_EQ("old", Read(old_entry.entry(), 0, 10));
  old_entry = EntryOpenResult();
  fresh = EntryOpenResult();
  env_.RunUntilIdle();
  EntryOpenResult reopened = Open("twice");
  ASSERT_EQ(net::OK, reopened.net_error());
  EXPECT_EQ("new!", Read(reopened.entry(), 0, 10));
}

// What a close sends: nothing for an unchanged stored entry, the last-use
// time after a read, the head (with no size change) after new hints.
TEST_F(SqlBackendImplTest, AClosingEntrySendsOnlyWhatChanged) {
  ASSERT_EQ(net::OK, Start());
  const char* sent = "Net.SqlDiskCache.Backend.WriteEntryDataAndMetadata.Result";
  auto size = [&] {
    ResultWaiter<int64_t> waiter;
    return waiter.Get(backend_->CalculateSizeOfAllEntries(waiter.callback()),
                      [](int64_t rv) { return rv == net::ERR_IO_PENDING; });
  };
  {
    EntryOpenResult made = Create("closing");
    ASSERT_EQ(net::OK, made.net_error());
    ASSERT_EQ(AsSql(made)->holder()->state(), EntryResIdHolder::kStored);
  }
  env_.RunUntilIdle();
  const int64_t before = sql::test::HistogramCount(sent, 0);
  { ASSERT_EQ(net::OK, Open("closing").net_error()); }
  env_.RunUntilIdle();
  EXPECT_EQ(sql::test::HistogramCount(sent, 0), before) << "nothing changed";
  {
    EntryOpenResult opened = Open("closing");
    ASSERT_EQ(net::OK, opened.net_error());
    EXPECT_EQ("", Read(opened.entry(), 0, 10));
  }
  env_.RunUntilIdle();
  EXPECT_EQ(sql::test::HistogramCount(sent, 0), before + 1) << "the read's time";
  const int64_t stored_size = size();
  {
    EntryOpenResult opened = Open("closing");
    ASSERT_EQ(net::OK, opened.net_error());
    opened.entry()->SetEntryHints(3);
  }
  // Closed but not yet confirmed: the hints are known already.
  EXPECT_EQ(3, backend_->GetEntryHints("closing"));
  env_.RunUntilIdle();
  EXPECT_EQ(sql::test::HistogramCount(sent, 0), before + 2) << "the hints";
  EXPECT_EQ(size(), stored_size) << "the head did not grow";
}

// An optimistic write that the store refuses fails the entry: the writer
// had its length already, so the next write hears of it at once.
TEST_F(SqlBackendImplTest, AFailedOptimisticWriteFailsTheNextWriteAtOnce) {
  SqlBackendParams params;
  params.max_write_buffer_size_per_entry = 0;  // Writes go to the backend.
  ASSERT_EQ(net::OK, Start(params));  // Registers the file layer.
  backend_.reset();
  env_.RunUntilIdle();
  sql::test::ScopedFailingVfsAsDefault failing;
  ASSERT_EQ(net::OK, Start(params));
  EntryOpenResult entry = Create("refused");
  ASSERT_EQ(net::OK, entry.net_error());
  env_.RunUntilIdle();
  const char* result = "Net.SqlDiskCache.OptimisticWrite.Result";
  const int64_t refused_before = sql::test::HistogramCount(
      result, static_cast<int>(SqlStoreError::kFailedToCommitTransaction));
  sql::test::FailNthFileOp(sql::test::FileOp::kWrite, 1);
  auto bytes = BufferOf("0123456789");
  EXPECT_EQ(10, entry.entry()->WriteData(1, 0, bytes.get(), 10, MustNotRun(),
                                         false));
  env_.RunUntilIdle();
  sql::test::ResetFailingVfs();
  EXPECT_EQ(sql::test::HistogramCount(
                result,
                static_cast<int>(SqlStoreError::kFailedToCommitTransaction)),
            refused_before + 1);
  EXPECT_EQ(net::ERR_FAILED, entry.entry()->WriteData(1, 10, bytes.get(), 10,
                                                      MustNotRun(), false));
  // The row the failed write touched is not served again.
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  EXPECT_EQ(net::ERR_FAILED, Open("refused").net_error());
}

// An eviction asked for again before the queued one starts is not queued
// twice.
TEST_F(SqlBackendImplTest, OneEvictionIsQueuedAtATime) {
  SqlBackendParams params;
  params.max_write_buffer_size_per_entry = 0;  // Writes reach the store.
  ASSERT_EQ(net::OK, Start(params, 400000));
  // Three open entries hold more than the high watermark; being open,
  // none can be evicted, so the store stays over its limit.
  std::vector<EntryOpenResult> open;
  const std::string body(130000, 'b');
  for (const char* key : {"one", "two", "three"}) {
    open.push_back(Create(key));
    ASSERT_EQ(net::OK, open.back().net_error());
    auto buffer = BufferOf(body);
    ResultWaiter<int> written;
    ASSERT_EQ(130000, written.Get(open.back().entry()->WriteData(
                                      1, 0, buffer.get(), 130000,
                                      written.callback(), false),
                                  IsPending));
  }
  env_.RunUntilIdle();
  ResultWaiter<int64_t> sized;
  ASSERT_GT(sized.Get(backend_->CalculateSizeOfAllEntries(sized.callback()),
                      [](int64_t rv) { return rv == net::ERR_IO_PENDING; }),
            400000 * 95 / 100);
  env_.RunUntilIdle();
  const char* started = "Net.SqlDiskCache.ExclusiveOperationDelay";
  const int64_t before = sql::test::HistogramTotal(started);
  // A read that waits for the store keeps the queue busy meanwhile.
  auto out = net::SizedNetBuffer::Create(10);
  ResultWaiter<int> read;
  const int rv =
      open[0].entry()->ReadData(1, 0, out.get(), 10, read.callback());
  ASSERT_EQ(net::ERR_IO_PENDING, rv);
  backend_->MaybeTriggerEviction(false);
  backend_->MaybeTriggerEviction(false);
  EXPECT_EQ(10, read.Get(rv, IsPending));
  env_.RunUntilIdle();
  EXPECT_EQ(sql::test::HistogramTotal(started), before + 1);
}

TEST_F(SqlBackendImplTest, ABackendGoneBeforeItsStartRunsNoCallback) {
  bool ran = false;
  {
    SqlBackendImpl backend(dir_.GetPath(), 1 << 20, kDiskCacheKind, {});
    backend.Init(base::BindSingleUse([](bool* ran, int) { *ran = true; }, &ran));
  }
  env_.RunUntilIdle();
  EXPECT_FALSE(ran);
}

TEST_F(SqlBackendImplTest, StatsNameTheCacheType) {
  ASSERT_EQ(net::OK, Start());
  std::vector<std::pair<std::string, std::string>> stats;
  backend_->ReportStats(&stats);
  EXPECT_EQ(stats, (std::vector<std::pair<std::string, std::string>>{
                       {"Cache type", "SQL Cache"}}));
}

TEST_F(SqlBackendImplTest, AnotherShardLayoutIsRefused) {
  ASSERT_EQ(net::OK, Start());
  EXPECT_EQ(3u, backend_->shard_count());
  // "SQLCache4" has the size of "SQLCache3" but not its bytes; 12 shards
  // give another size. Either way the directory is not taken.
  SqlBackendParams params;
  params.shard_count = 4;
  EXPECT_EQ(net::ERR_FAILED, Start(params));
  params.shard_count = 12;
  EXPECT_EQ(net::ERR_FAILED, Start(params));
  params.serial_initialize = true;
  EXPECT_EQ(net::ERR_FAILED, Start(params));
  params.shard_count = 3;
  EXPECT_EQ(net::OK, Start(params));
}

TEST_F(SqlBackendImplTest, ShardCountIsClamped) {
  const struct {
    int32_t param;
    size_t shards;
  } kCases[] = {{0, 1}, {-5, 1}, {16, 16}, {300, 254}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.param);
    SqlBackendParams params;
    params.shard_count = c.param;
    SqlBackendImpl backend(dir_.GetPath(), 0, kDiskCacheKind, params);
    EXPECT_EQ(c.shards, backend.shard_count());
  }
}

}  // namespace
}  // namespace disk_cache
