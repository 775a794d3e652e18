#include "net/disk_cache/memory/mem_backend_impl.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/system/sys_info.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;

constexpr auto kPriority = net::NetRequestPriority{};

class MemBackendImplTest : public testing::Test {
 protected:
  void Make(int64_t max_bytes) {
    backend_ = MemBackendImpl::CreateBackend(max_bytes, nullptr);
    ASSERT_TRUE(backend_);
  }
  DiskCacheEntry* Create(const std::string& key) {
    EntryOpenResult result = backend_->CreateEntry(key, kPriority, {});
    EXPECT_EQ(net::OK, result.net_error());
    return result.ReleaseEntry();
  }
  int Write(DiskCacheEntry* entry, int index, int64_t offset, int length,
            bool truncate = false) {
    auto buffer = BufferOf(std::string(static_cast<size_t>(length), 'w'));
    return entry->WriteData(index, offset, buffer.get(), length, {}, truncate);
  }
  int WriteSparse(DiskCacheEntry* entry, int64_t offset, int length) {
    auto buffer = BufferOf(std::string(static_cast<size_t>(length), 's'));
    return entry->WriteSparseData(offset, buffer.get(), length, {});
  }
  int64_t Size() { return backend_->CalculateSizeOfAllEntries({}); }
  bool Exists(const std::string& key) {
    return backend_->OpenEntry(key, kPriority, {}).net_error() == net::OK;
  }

  test::CacheTaskEnvironment env_;
  std::unique_ptr<MemBackendImpl> backend_;
};

TEST_F(MemBackendImplTest, SizeLimits) {
  Make(0);
  const uint64_t physical = base::PhysicalMemoryBytes();
  const int64_t expected =
      physical == 0 ? 10485760
                    : std::min<int64_t>(physical / 50, 52428800);
  EXPECT_EQ(expected, backend_->max_size());
  EXPECT_FALSE(MemBackendImpl::CreateBackend(int64_t{1} << 31, nullptr));
  EXPECT_FALSE(MemBackendImpl::CreateBackend(-1, nullptr));

  Make(10485760);
  EXPECT_EQ(1310720, backend_->MaxEntryFileSize());
  DiskCacheEntry* entry = Create("big");
  EXPECT_EQ(net::ERR_FAILED, Write(entry, 1, 1310720 - 10, 11));
  EXPECT_EQ(10, Write(entry, 1, 1310720 - 10, 10));
  entry->CloseEntry();
}

TEST_F(MemBackendImplTest, WriteThatCannotFitWhileAllEntriesAreOpen) {
  Make(10000);
  std::vector<DiskCacheEntry*> open;
  for (int i = 0; i < 7; ++i) {
    open.push_back(Create(std::to_string(i)));
    ASSERT_EQ(1250, Write(open.back(), 1, 0, 1250));
  }
  open.push_back(Create("7"));
  ASSERT_EQ(7 * 1251 + 1, Size());
  // 10008 bytes would be over the limit and nothing closed can go.
  EXPECT_EQ(net::ERR_INSUFFICIENT_RESOURCES, Write(open.back(), 1, 0, 1250));
  EXPECT_EQ(7 * 1251 + 1, Size());
  EXPECT_EQ(0, open.back()->StreamSize(1));
  EXPECT_EQ(8, backend_->CountEntries({}));
  for (DiskCacheEntry* entry : open) entry->CloseEntry();
}

TEST_F(MemBackendImplTest, GrowingWritesEvictDownToNinetyPercent) {
  Make(10000);
  for (int i = 0; i < 9; ++i) {
    DiskCacheEntry* entry = Create(std::to_string(i));
    ASSERT_EQ(999, Write(entry, 1, 0, 999));  // 1000 bytes with the key
    entry->CloseEntry();
  }
  ASSERT_EQ(9000, Size());
  DiskCacheEntry* open = Create("x");
  ASSERT_EQ(750, Write(open, 0, 0, 750));
  EXPECT_EQ(9751, Size()) << "inside the limit: nothing evicted";
  ASSERT_EQ(750, Write(open, 1, 0, 750));
  // 10501 > 10000: evict the oldest closed entries until at most 9000.
  EXPECT_LE(Size(), 9000);
  EXPECT_EQ(8501, Size());
  EXPECT_FALSE(Exists("0"));
  EXPECT_FALSE(Exists("1"));
  EXPECT_TRUE(Exists("2"));
  EXPECT_TRUE(Exists("x"));
  open->CloseEntry();
}

// At the largest limit a growing write takes the total past what 32 bits
// hold before eviction brings it back: the write still evicts the oldest
// closed entry and succeeds. Each stream is made by writing its last byte,
// so the bytes in front are the zero-filled gap.
TEST_F(MemBackendImplTest, TheLargestLimitEvictsPastTwoGibibytes) {
  Make(std::numeric_limits<int32_t>::max());
  const int kStream = static_cast<int>(backend_->MaxEntryFileSize());
  ASSERT_EQ((1 << 28) - 1, kStream);
  for (int i = 0; i < 7; ++i) {
    DiskCacheEntry* entry = Create(std::to_string(i));
    ASSERT_EQ(1, Write(entry, 1, kStream - 1, 1));
    entry->CloseEntry();
  }
  ASSERT_EQ(int64_t{7} << 28, Size()) << "one key byte and 2^28 - 1 each";
  DiskCacheEntry* open = Create("x");
  // 2^31 bytes with this stream: over the limit by one.
  EXPECT_EQ(1, Write(open, 1, kStream - 1, 1));
  EXPECT_EQ(kStream, open->StreamSize(1));
  EXPECT_FALSE(Exists("0"));
  EXPECT_TRUE(Exists("1"));
  EXPECT_EQ(int64_t{7} << 28, Size());
  open->CloseEntry();
}

// A sparse read or write of no bytes is still a use of the entry.
TEST_F(MemBackendImplTest, EmptySparseTransfersTouchTheEntry) {
  test::ManualWallClock clock(base::WallTime::UnixEpoch() +
                              base::TimeDelta::FromSeconds(100));
  for (const bool write : {false, true}) {
    Make(1 << 20);
    backend_->SetClockForTesting(&clock);
    DiskCacheEntry* entry = Create("used");
    DiskCacheEntry* other = Create("other");
    const base::WallTime created = entry->LastUsedTime();
    clock.Advance(base::TimeDelta::FromSeconds(5));
    auto buffer = net::SizedNetBuffer::Create(1);
    EXPECT_EQ(0, write ? entry->WriteSparseData(4096, buffer.get(), 0, {})
                       : entry->ReadSparseData(4096, buffer.get(), 0, {}))
        << write;
    EXPECT_EQ(created + base::TimeDelta::FromSeconds(5), entry->LastUsedTime())
        << write;
    EXPECT_TRUE(entry->SupportsSparse()) << write;
    EXPECT_EQ(created, other->LastUsedTime()) << write;
    entry->CloseEntry();
    other->CloseEntry();
  }
}

// Sparse bytes to move with no buffer are refused like a bad length and
// leave the entry as it was; no bytes with no buffer is a valid call.
TEST_F(MemBackendImplTest, SparseCallsWithoutABuffer) {
  Make(1 << 20);
  DiskCacheEntry* entry = Create("sparse");
  ASSERT_EQ(10, WriteSparse(entry, 0, 10));
  const int64_t size = Size();
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            entry->WriteSparseData(8192, nullptr, 10, {}));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT, entry->ReadSparseData(0, nullptr, 10, {}));
  EXPECT_EQ(0, entry->WriteSparseData(8192, nullptr, 0, {}));
  EXPECT_EQ(0, entry->ReadSparseData(0, nullptr, 0, {}));
  EXPECT_EQ(size, Size()) << "no child was made";
  auto read = net::SizedNetBuffer::Create(20);
  EXPECT_EQ(10, entry->ReadSparseData(0, read.get(), 20, {}));
  entry->CloseEntry();
}

TEST_F(MemBackendImplTest, SparseLayoutInChildren) {
  Make(1 << 20);
  DiskCacheEntry* entry = Create("k");
  // 6 bytes at the end of the entry itself, 4 at the start of child 1.
  EXPECT_EQ(10, WriteSparse(entry, 4090, 10));
  EXPECT_EQ(4096, entry->StreamSize(1));
  EXPECT_EQ(1 + 4096 + 4, Size());
  EXPECT_EQ(AvailableRange::Found(4090, 10),
            entry->GetAvailableRange(0, 10000, {}));

  DiskCacheEntry* runs = Create("runs");
  ASSERT_EQ(100, WriteSparse(runs, 100, 100));
  ASSERT_EQ(100, WriteSparse(runs, 300, 100));
  // The second run replaced the first: a child holds one run.
  EXPECT_EQ(AvailableRange::Found(300, 100),
            runs->GetAvailableRange(0, 4096, {}));

  DiskCacheEntry* whole = Create("whole");
  ASSERT_EQ(4096, WriteSparse(whole, 0, 4096));
  ASSERT_EQ(4096, WriteSparse(whole, 4096, 4096));
  EXPECT_EQ(AvailableRange::Found(0, 8192),
            whole->GetAvailableRange(0, 10000, {}));

  for (DiskCacheEntry* e : {entry, runs, whole}) e->CloseEntry();
}

TEST_F(MemBackendImplTest, DoomedSparseParentFreesItsChildren) {
  Make(1 << 20);
  DiskCacheEntry* entry = Create("parent");
  ASSERT_EQ(20000, WriteSparse(entry, 0, 20000));
  EXPECT_GT(Size(), 20000);
  entry->CloseEntry();
  EXPECT_EQ(net::OK, backend_->DoomEntry("parent", kPriority, {}));
  EXPECT_EQ(0, Size());
  // Held while doomed: the bytes go when the last holder closes.
  entry = Create("held");
  ASSERT_EQ(9000, WriteSparse(entry, 0, 9000));
  entry->DoomThisEntry();
  EXPECT_GT(Size(), 0);
  entry->CloseEntry();
  EXPECT_EQ(0, Size());
}

// Once the store is gone its entries still read and record their use, but
// take no writes: nothing would account for the bytes.
TEST_F(MemBackendImplTest, EntriesThatOutliveTheStoreReadButDoNotWrite) {
  Make(1 << 20);
  DiskCacheEntry* entry = Create("orphan");
  ASSERT_EQ(5, Write(entry, 1, 0, 5));
  DiskCacheEntry* sparse = Create("sparse");
  ASSERT_EQ(10, WriteSparse(sparse, 0, 10));
  backend_.reset();
  EXPECT_EQ(net::ERR_FAILED, WriteSparse(sparse, 10, 10));
  sparse->CloseEntry();
  const base::WallTime long_ago = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(1);
  entry->SetLastUsedTime(long_ago);
  auto buffer = net::SizedNetBuffer::Create(5);
  EXPECT_EQ(5, entry->ReadData(1, 0, buffer.get(), 5, {}));
  EXPECT_GT(entry->LastUsedTime(), long_ago) << "the read was a use";
  EXPECT_EQ(net::ERR_INSUFFICIENT_RESOURCES, Write(entry, 1, 0, 5));
  EXPECT_EQ(5, entry->StreamSize(1));
  entry->CloseEntry();
}

TEST_F(MemBackendImplTest, StreamOneDataForbidsSparse) {
  Make(1 << 20);
  DiskCacheEntry* entry = Create("k");
  ASSERT_EQ(5, Write(entry, 1, 0, 5));
  EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED, WriteSparse(entry, 0, 1));
  EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED,
            entry->GetAvailableRange(0, 1, {}).net_error);
  EXPECT_FALSE(entry->SupportsSparse());
  entry->CloseEntry();
}

// The memory coordinator is faked through the registration's test hooks.
TEST_F(MemBackendImplTest, MemoryPressureShrinksTheStore) {
  struct Case {
    bool stateful;
    int32_t limit;
    int64_t expected_size_at_most;
  };
  const Case kCases[] = {
      {false, 0, 1000},     // to a tenth
      {false, 40, 5000},    // to a half
      {false, 80, 10000},   // nothing
      {true, 80, 8000},     // the limit itself
      {true, 25, 3000},     // halfway between a tenth and a half
  };
  for (const Case& c : kCases) {
    Make(10000);
    backend_->SetStatefulMemoryPressureForTesting(c.stateful);
    for (int i = 0; i < 10; ++i) {
      DiskCacheEntry* entry = Create(std::to_string(i));
      ASSERT_EQ(899, Write(entry, 1, 0, 899));  // 900 bytes with the key
      entry->CloseEntry();
    }
    ASSERT_EQ(9000, Size());
    backend_->memory_registration_for_testing().SimulateMemoryLimitForTesting(
        c.limit);
    backend_->memory_registration_for_testing()
        .SimulateReleaseMemoryForTesting();
    env_.RunUntilIdle();
    EXPECT_EQ(c.limit, backend_->memory_limit());
    EXPECT_LE(Size(), std::min<int64_t>(c.expected_size_at_most, 9000))
        << c.stateful << " " << c.limit;
    EXPECT_GT(Size(), std::min<int64_t>(c.expected_size_at_most, 9000) - 900)
        << "evicts no more than needed: " << c.stateful << " " << c.limit;
  }
}

}  // namespace
}  // namespace disk_cache
