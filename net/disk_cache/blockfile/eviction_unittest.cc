// How the block-file store empties its lists: a trim to size against
// emptying the store, the stamp of the first eviction, and where an
// evicted entry lands when it is fetched again.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_file_test_util.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/blockfile/eviction.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::ResultWaiter;

// A disk cache other than the HTTP one: its store keeps a single list.
constexpr CacheKind kSingleListKind = 2;

class EvictionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    backend_ = BackendImpl::CreateWithOwnThread(dir_.GetPath(), kDiskCacheKind);
    // At 1 MiB the eviction target is 0 bytes: every idle entry goes.
    ASSERT_TRUE(backend_->SetMaxSize(1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()),
                                  [](int v) { return v == net::ERR_IO_PENDING; }));
  }
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
    // What eviction leaves behind still reads as whole, unless the test
    // damaged the store itself.
    if (!damaged_) test::ExpectBlockFileReaderAccepts(dir_.GetPath(), {"--clean"});
  }
  EntryOpenResult Get(bool create, const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    auto pending = [](const EntryOpenResult& e) {
      return e.net_error() == net::ERR_IO_PENDING;
    };
    return create ? waiter.Get(backend_->CreateEntry(key, {}, waiter.callback()), pending)
                  : waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()), pending);
  }
  // Starts over on an empty directory with a store of `kind`: kind 0 keeps
  // several lists, the others one.
  void Restart(CacheKind kind) {
    backend_.reset();
    env_.RunUntilIdle();
    ASSERT_TRUE(dir_.Delete());
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    backend_ = BackendImpl::CreateWithOwnThread(dir_.GetPath(), kind);
    ASSERT_TRUE(backend_->SetMaxSize(1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()),
                                  [](int v) { return v == net::ERR_IO_PENDING; }));
  }
  int Write(DiskCacheEntry* entry, int size) {
    auto buffer = net::SizedNetBuffer::Create(size);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(1, 0, buffer.get(), size, waiter.callback(), false),
                      [](int v) { return v == net::ERR_IO_PENDING; });
  }
  template <typename F>
  void OnCacheThread(F task) {
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([b = backend_.get(), task] { task(b); }));
  }
  // The sizes of lists 0, 1, 2 and 4.
  std::string Sizes() {
    std::string sizes;
    OnCacheThread([&sizes](BackendImpl* b) {
      for (int list : {0, 1, 2, 4}) {
        sizes += std::to_string(b->header().lru_size(list)) + (list == 4 ? "" : " ");
      }
    });
    return sizes;
  }
  void Trim(bool empty) {
    OnCacheThread([empty](BackendImpl* b) { b->eviction()->TrimCache(empty); });
    env_.RunUntilIdle();
  }

  static int64_t Samples(const char* histogram, int64_t bucket) {
    auto samples = base::GetHistogramSamplesForTesting(histogram);
    auto found = samples.find(bucket);
    return found == samples.end() ? 0 : found->second;
  }
  static int64_t Total(const char* histogram) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(histogram))
      total += n;
    return total;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  // Outlives the backend, which may be handed it.
  test::ManualWallClock clock_{base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000)};
  std::unique_ptr<BackendImpl> backend_;
  bool damaged_ = false;
};

TEST_F(EvictionTest, EmptyingClearsEveryListButKeepsEntriesInUse) {
  ASSERT_EQ(net::OK, Get(true, "never").net_error());
  ASSERT_EQ(net::OK, Get(true, "once").net_error());
  ASSERT_EQ(net::OK, Get(false, "once").net_error());
  ASSERT_EQ(net::OK, Get(true, "often").net_error());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(net::OK, Get(false, "often").net_error());
  ASSERT_EQ(net::OK, Get(true, "gone").net_error());
  ResultWaiter<int> doom;
  ASSERT_EQ(net::OK, doom.Get(backend_->DoomEntry("gone", {}, doom.callback()),
                              [](int v) { return v == net::ERR_IO_PENDING; }));
  EntryOpenResult held = Get(true, "held");
  ASSERT_EQ(net::OK, held.net_error());
  env_.RunUntilIdle();
  ASSERT_EQ("2 1 1 0", Sizes()) << "the doomed entry left at once";

  Trim(false);
  EXPECT_EQ("1 1 1 1", Sizes())
      << "a trim to size works on one list and passes over the open entry";
  Trim(true);
  EXPECT_EQ("0 0 0 1", Sizes())
      << "emptying takes the open entry too; its node goes with its last user";
  held = EntryOpenResult();
  env_.RunUntilIdle();
  EXPECT_EQ("0 0 0 0", Sizes());
  for (const char* key : {"never", "once", "often", "held"}) {
    EXPECT_EQ(net::ERR_FAILED, Get(false, key).net_error()) << key;
  }
}

TEST_F(EvictionTest, TheFirstEvictionOfAStoreWithoutBirthTimeStampsIt) {
  OnCacheThread([](BackendImpl* b) {
    b->header().set_create_time(base::WallTime());
    b->header().set_lru_filled(0);
  });
  ASSERT_EQ(net::OK, Get(true, "old").net_error());
  env_.RunUntilIdle();
  Trim(false);
  OnCacheThread([](BackendImpl* b) {
    EXPECT_EQ(1, b->header().lru_filled());
    // 2012-07-01 00:00 UTC in microseconds since 1601.
    EXPECT_EQ(12985574400000000, b->header().create_time().ToMicroseconds());
  });
}

// The nodes on `list`, walked from its tail (a single-list store keeps no
// list sizes).
int NodesOn(BackendImpl* b, int list) {
  int nodes = 0;
  std::unique_ptr<RankingsBlock> node = b->rankings()->PreviousNode(nullptr, list);
  while (node && nodes < 100) {
    ++nodes;
    std::unique_ptr<RankingsBlock> previous = b->rankings()->PreviousNode(node.get(), list);
    b->rankings()->ReleaseBlock(node.get());
    node = std::move(previous);
  }
  if (node) b->rankings()->ReleaseBlock(node.get());
  return nodes;
}

// The counts of the record of the tail entry of `list`, "reuse refetch".
std::string TailCounts(BackendImpl* b, int list) {
  std::unique_ptr<RankingsBlock> tail = b->rankings()->PreviousNode(nullptr, list);
  if (!tail) return "none";
  EntryImpl* entry = b->GetEnumeratedEntryForEviction(tail.get(), list);
  b->rankings()->ReleaseBlock(tail.get());
  if (!entry) return "none";
  const std::string counts = std::to_string(entry->record().reuse_count()) + " " +
                             std::to_string(entry->record().refetch_count());
  entry->Release();
  return counts;
}

TEST_F(EvictionTest, AnEntryFetchedMoreThanTenTimesComesBackOnTheOftenReusedList) {
  struct Case {
    int32_t refetch, reuse;  // Set on the evicted record before the re-fetch.
    std::string sizes;       // Lists 0, 1, 2 and 4 after the re-fetch.
    int list;
    std::string counts;      // Reuse and refetch counts after the re-fetch.
  };
  const Case cases[] = {
      {9, 0, "3 1 0 0", 1, "1 10"},    // Ten re-fetches are not enough.
      {10, 0, "3 0 1 0", 2, "10 11"},  // The eleventh lifts the reuse count.
      {10, 3, "3 0 1 0", 2, "10 11"},
      {10, 12, "3 0 1 0", 2, "13 11"},  // Already often reused: counted up.
      {2147483647, 0, "3 0 1 0", 2, "10 2147483647"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "refetch " << c.refetch << " reuse " << c.reuse);
    const std::string key = "refetched" + std::to_string(n++);
    ASSERT_EQ(net::OK, Get(true, key).net_error());
    // Open entries survive the trim and keep the deleted list short enough
    // (with a lone entry its limit is 0 and it would be emptied at once).
    std::vector<EntryOpenResult> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(Get(true, key + "-held" + std::to_string(i)));
      ASSERT_EQ(net::OK, held.back().net_error());
    }
    env_.RunUntilIdle();
    const int64_t ranks = Samples("DiskCache.0.EvictedRank", 0);
    const int64_t ages = Total("DiskCache.0.EvictedAge");
    Trim(false);
    ASSERT_EQ("3 0 0 1", Sizes()) << "the evicted entry keeps its record";
    // Evicted from list 0 a moment after its last use.
    EXPECT_EQ(ranks + 1, Samples("DiskCache.0.EvictedRank", 0));
    EXPECT_EQ(ages + 1, Total("DiskCache.0.EvictedAge"));
    OnCacheThread([&c](BackendImpl* b) {
      ASSERT_EQ("0 0", TailCounts(b, 4));
      std::unique_ptr<RankingsBlock> tail = b->rankings()->PreviousNode(nullptr, 4);
      ASSERT_TRUE(tail);
      EntryImpl* entry = b->GetEnumeratedEntryForEviction(tail.get(), 4);
      b->rankings()->ReleaseBlock(tail.get());
      ASSERT_TRUE(entry);
      EXPECT_EQ(kEntryEvicted, entry->record().state());
      entry->record().set_refetch_count(c.refetch);
      entry->record().set_reuse_count(c.reuse);
      entry->entry()->Store();
      entry->Release();
    });
    EXPECT_EQ(net::ERR_FAILED, Get(false, key).net_error()) << "evicted entries do not open";
    {
      EntryOpenResult again = Get(true, key);
      ASSERT_EQ(net::OK, again.net_error());
      env_.RunUntilIdle();
      EXPECT_EQ(c.sizes, Sizes());
      std::string counts;
      OnCacheThread([&](BackendImpl* b) { counts = TailCounts(b, c.list); });
      EXPECT_EQ(c.counts, counts);
    }
    held.clear();
    env_.RunUntilIdle();
    Trim(true);
    ASSERT_EQ("0 0 0 0", Sizes());
  }
}

TEST_F(EvictionTest, TrimmingTheDeletedListCountsWhatItRemoved) {
  std::vector<EntryOpenResult> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Get(true, "held" + std::to_string(i)));
    ASSERT_EQ(net::OK, held.back().net_error());
  }
  ASSERT_EQ(net::OK, Get(true, "evicted").net_error());
  env_.RunUntilIdle();
  Trim(false);
  ASSERT_EQ("3 0 0 1", Sizes());
  const int64_t ones =
      Samples("DiskCache.0.TrimmedDeletedRankingEntries", 1);
  OnCacheThread([](BackendImpl* b) { b->eviction()->TrimDeleted(false); });
  env_.RunUntilIdle();
  EXPECT_EQ("3 0 0 0", Sizes());
  EXPECT_EQ(ones + 1, Samples("DiskCache.0.TrimmedDeletedRankingEntries", 1));
  held.clear();
}

// A trim to size starts with the first list whose oldest entry is past
// that list's age (168 hours, doubled per list), before looking at the
// lengths; each eviction is counted as a trimmed entry.
TEST_F(EvictionTest, AnOldTailOfAReuseListIsTrimmedBeforeAYoungerFirstList) {
  backend_->SetClockForTesting(&clock_);
  ASSERT_EQ(net::OK, Get(true, "reused").net_error());
  ASSERT_EQ(net::OK, Get(false, "reused").net_error());
  clock_.Advance(base::TimeDelta::FromHours(337));
  ASSERT_EQ(net::OK, Get(true, "young").net_error());
  env_.RunUntilIdle();
  ASSERT_EQ("1 1 0 0", Sizes());
  const int64_t ranks = Samples("DiskCache.0.EvictedRank", 1);
  int64_t trimmed_before = 0;
  OnCacheThread([&](BackendImpl* b) {
    trimmed_before = b->stats().CounterValue(BlockFileStats::TRIM_ENTRY);
  });
  Trim(false);
  // The evicted node went to list 4, which two entries are too few to
  // keep. By length alone list 0 would have gone first: "0 1 0 0".
  EXPECT_EQ("1 0 0 0", Sizes());
  EXPECT_EQ(ranks + 1, Samples("DiskCache.0.EvictedRank", 1));
  OnCacheThread([&](BackendImpl* b) {
    EXPECT_EQ(trimmed_before + 1, b->stats().CounterValue(BlockFileStats::TRIM_ENTRY));
  });
  EXPECT_EQ(net::ERR_FAILED, Get(false, "reused").net_error());
  EXPECT_EQ(net::OK, Get(false, "young").net_error());
}

// A node whose entry cannot be loaded is taken off its list by the trim
// that meets it, under either scheme, instead of being met and skipped by
// every trim after it.
TEST_F(EvictionTest, ATrimTakesOffItsListANodeWhoseEntryCannotBeLoaded) {
  for (CacheKind kind : {kDiskCacheKind, kSingleListKind}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    Restart(kind);
    damaged_ = true;
    for (const char* key : {"damaged", "sound"}) {
      EntryOpenResult entry = Get(true, key);
      ASSERT_EQ(net::OK, entry.net_error());
      ASSERT_EQ(1000, Write(entry.entry(), 1000));
    }
    env_.RunUntilIdle();
    OnCacheThread([](BackendImpl* b) {
      ASSERT_EQ(2, NodesOn(b, 0));
      std::unique_ptr<RankingsBlock> tail = b->rankings()->PreviousNode(nullptr, 0);
      ASSERT_TRUE(tail);
      tail->node().set_contents(CacheAddress(0xA0000001));
      ASSERT_TRUE(tail->Store());
      b->rankings()->ReleaseBlock(tail.get());
    });
    Trim(false);
    Trim(false);
    OnCacheThread([kind](BackendImpl* b) {
      EXPECT_EQ(0, NodesOn(b, 0)) << "a node is left";
      // Only the store with several lists counts their nodes.
      if (kind == kDiskCacheKind) {
        EXPECT_EQ(0, b->header().lru_size(0));
      }
    });
    EXPECT_EQ(net::ERR_FAILED, Get(false, "sound").net_error());
    // The record that lost its node is found by its key and goes then.
    EXPECT_EQ(net::ERR_FAILED, Get(false, "damaged").net_error());
  }
}

// Emptying the single list while an entry is open takes every entry,
// whatever the byte count says: nothing is left once the open entry closes.
TEST_F(EvictionTest, EmptyingOneListIgnoresTheByteCount) {
  Restart(kSingleListKind);
  ASSERT_EQ(net::OK, Get(true, "empty").net_error());
  EntryOpenResult held = Get(true, "held");
  ASSERT_EQ(net::OK, held.net_error());
  env_.RunUntilIdle();
  // A byte count that reads 0 with entries left, as one counted down past
  // damaged records does, does not end the emptying.
  OnCacheThread([](BackendImpl* b) { b->header().set_num_bytes(0); });
  ResultWaiter<int> doom;
  ASSERT_EQ(net::OK, doom.Get(backend_->DoomAllEntries(doom.callback()),
                              [](int v) { return v == net::ERR_IO_PENDING; }));
  held = EntryOpenResult();
  env_.RunUntilIdle();
  OnCacheThread([](BackendImpl* b) {
    EXPECT_EQ(0, NodesOn(b, 0));
    EXPECT_EQ(0, b->header().num_entries());
  });
  EXPECT_EQ(net::ERR_FAILED, Get(false, "empty").net_error());
}

// A trim to size works in slices of at most 21 evictions; the rest follow
// in the slices it posts.
TEST_F(EvictionTest, ATrimToSizeEvictsInSlices) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(net::OK, Get(true, "e" + std::to_string(i)).net_error());
  }
  env_.RunUntilIdle();
  int32_t left_by_first_slice = 0;
  OnCacheThread([&](BackendImpl* b) {
    b->eviction()->TrimCache(false);
    left_by_first_slice = b->header().lru_size(0);
  });
  EXPECT_GE(left_by_first_slice, 30 - 21);
  env_.RunUntilIdle();
  OnCacheThread([](BackendImpl* b) { EXPECT_EQ(0, b->header().lru_size(0)); });
}

// Trims to size, of the multi-list kind, and of the deleted list are slices
// of the disk-cache trace.
TEST_F(EvictionTest, TrimsAreTraced) {
  ASSERT_EQ(net::OK, Get(true, "a").net_error());
  env_.RunUntilIdle();
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", true);
  Trim(false);
  OnCacheThread([](BackendImpl* b) { b->eviction()->TrimDeleted(false); });
  env_.RunUntilIdle();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", false);
  std::set<std::string> begun;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.phase == base::trace_event::TracePhase::kBegin) begun.insert(event.name);
  }
  base::trace_event::ClearTraceEventsForTesting();
  for (const char* name :
       {"Eviction::TrimCache", "Eviction::TrimCacheV2", "Eviction::TrimDeleted"}) {
    EXPECT_TRUE(begun.count(name)) << name;
  }
}

// A trim waits while the store is busy and not falling behind: a second at
// a time, at most 60 times in a row, then it runs whatever the load.
TEST(EvictionDelayTest, BusyStoresDelayTrimsUpToSixtyTimes) {
  base::MockTimeEnvironment env;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const struct {
    int64_t max_size;
    int32_t delays_after_first_trim;
  } cases[] = {
      // 64 MiB with nothing stored: far from the limit, so the trim waits.
      {int64_t{64} << 20, 1},
      // At 1 MiB the target is 0 bytes and the store is always behind.
      {int64_t{1} << 20, 0},
  };
  for (const auto& c : cases) {
    auto backend = std::make_unique<BackendImpl>(
        dir.GetPath(), nullptr, env.runner(), kDiskCacheKind, nullptr);
    ASSERT_TRUE(backend->SetMaxSize(c.max_size));
    int init = 1;
    const int rv = backend->Init(
        base::BindSingleUse([](int* out, int v) { *out = v; }, &init));
    env.RunUntilIdle();
    ASSERT_EQ(net::OK, rv == net::ERR_IO_PENDING ? init : rv);
    Eviction* eviction = backend->eviction();
    backend->SetBusyForTesting(true);
    eviction->TrimCache(false);
    EXPECT_EQ(c.delays_after_first_trim, eviction->trim_delays_for_testing());
    if (c.delays_after_first_trim == 0) continue;
    // A second trim while one waits changes nothing.
    eviction->TrimCache(false);
    EXPECT_EQ(1, eviction->trim_delays_for_testing());
    env.FastForwardBy(base::TimeDelta::FromMicroseconds(999999));
    EXPECT_EQ(1, eviction->trim_delays_for_testing());
    env.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(2, eviction->trim_delays_for_testing()) << "still busy";
    env.FastForwardBy(base::TimeDelta::FromSeconds(57));
    EXPECT_EQ(59, eviction->trim_delays_for_testing());
    env.FastForwardBy(base::TimeDelta::FromSeconds(1));
    EXPECT_EQ(60, eviction->trim_delays_for_testing());
    env.FastForwardBy(base::TimeDelta::FromSeconds(1));
    EXPECT_EQ(0, eviction->trim_delays_for_testing())
        << "the sixtieth delay is the last";
    // Once idle, a waiting trim runs at its next second.
    eviction->TrimCache(false);
    EXPECT_EQ(1, eviction->trim_delays_for_testing());
    backend->SetBusyForTesting(false);
    env.FastForwardBy(base::TimeDelta::FromSeconds(1));
    EXPECT_EQ(0, eviction->trim_delays_for_testing());
    backend.reset();
    env.RunUntilIdle();
  }
}

}  // namespace
}  // namespace disk_cache
