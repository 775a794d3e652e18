#include "net/disk_cache/sql/sql_backend_impl.h"

#include <memory>
#include <optional>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"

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
