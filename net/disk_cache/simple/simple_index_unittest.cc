// The in-memory index: readiness, the merge of a loaded file with what
// happened meanwhile, sizes, time ranges, deferred writes and eviction.

#include "net/disk_cache/simple/simple_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

// Stands in for the cache behind the index and notes which hashes an eviction picked. Each call
// replaces the list, so loops clear it between passes. The callback runs inside the call, so an
// eviction pass is complete when UpdateEntrySize returns.
class RecordingDelegate : public SimpleIndexDelegate {
 public:
  void DoomEntries(std::vector<uint64_t>* hashes,
                   net::NetCompletionCallback callback) override {
    doomed = *hashes;
    std::move(callback).Run(net::OK);
  }
  std::vector<uint64_t> doomed;
};

class SimpleIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }
  // The index is not loaded yet, so a test can act on it before Load. Each call creates a new file
  // sequence, so only draining the environment orders one index's file work after another's.
  std::unique_ptr<SimpleIndex> Make(int cache_type = 0) {
    auto index_runner = base::CreateThreadPoolSequencedTaskRunner(
        base::TaskTraits(base::MayBlock(), base::TaskShutdownBehavior::BLOCK_SHUTDOWN));
    auto file = std::make_unique<SimpleIndexFile>(
        index_runner, MakeDefaultCacheFileOperationsFactory(), cache_type,
        dir_.GetPath());
    return std::make_unique<SimpleIndex>(base::GetCurrentSequencedTaskRunner(),
                                         nullptr, &delegate_, cache_type,
                                         std::move(file), &clock_);
  }
  void Load(SimpleIndex* index) {
    index->Initialize(base::WallTime());
    env_.RunUntilIdle();
    ASSERT_TRUE(index->initialized());
  }
  base::FilePath IndexPath() const {
    return dir_.GetPath().Append("index-dir").Append("the-real-index");
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  // Starting 20000 days after the epoch leaves room for last-used times far in the past, such as
  // the 2^26 seconds (about 777 days) used below.
  test::ManualWallClock clock_{base::WallTime::UnixEpoch() +
                               base::TimeDelta::FromDays(20000)};
  RecordingDelegate delegate_;
};

// The watermarks sit at 95% and 90% of the maximum: eviction starts above the high one and works
// down to the low one.
TEST_F(SimpleIndexTest, WatermarksFollowTheMaximum) {
  auto index = Make();
  index->SetMaxSize(100);
  EXPECT_EQ(95u, index->high_watermark());
  EXPECT_EQ(90u, index->low_watermark());
  index->SetMaxSize(0);
  EXPECT_EQ(100u, index->max_size()) << "0 is ignored";
}

TEST_F(SimpleIndexTest, ReadinessAndWhatHappensBeforeTheMerge) {
  // A file on disk with hashes 1 and 2.
  {
    auto index = Make();
    Load(index.get());
    index->Insert(1);
    index->Insert(2);
    index->WriteToDisk(IndexWriteReason::kShutdown);
    // The write must reach the disk before the next index, which has its own file sequence, reads
    // the directory.
    env_.RunUntilIdle();
  }
  test::ExpectReaderAccepts(dir_.GetPath());
  auto index = Make();
  EXPECT_TRUE(index->Contains(99)) << "maybe, before the load";
  // Both changes come before the load and must win over the file: hash 1 is in it but stays gone,
  // hash 3 is not in it but survives.
  index->Remove(1);
  index->Insert(3);
  std::vector<int> order;
  index->ExecuteWhenReady(base::BindSingleUse([&](int rv) { order.push_back(rv); }));
  // Adding 10 tells the callbacks apart: net::OK is 0, so running in order of registration gives
  // 0, then 10.
  index->ExecuteWhenReady(base::BindSingleUse([&](int rv) { order.push_back(10 + rv); }));
  Load(index.get());
  EXPECT_EQ((std::vector<int>{0, 10}), order);
  EXPECT_FALSE(index->Contains(1)) << "removed before the merge";
  EXPECT_TRUE(index->Contains(2));
  EXPECT_TRUE(index->Contains(3));
  EXPECT_FALSE(index->Contains(99));
  EXPECT_EQ(IndexInitMethod::kLoaded, index->init_method());

  bool ran = false;
  index->ExecuteWhenReady(base::BindSingleUse([&](int) { ran = true; }));
  EXPECT_FALSE(ran) << "never synchronously";
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(SimpleIndexTest, WaitingCallbacksAbortWhenTheIndexGoes) {
  auto index = Make();
  int result = 0;
  index->ExecuteWhenReady(base::BindSingleUse([&](int rv) { result = rv; }));
  // Load was not called, so the callback is still waiting. The explicit reset runs it while
  // result, which it writes by reference, is alive; at the end of the scope result would go first.
  index.reset();
  EXPECT_EQ(net::ERR_ABORTED, result);
}

TEST_F(SimpleIndexTest, ChangesWriteTheFileAfterADelay) {
  auto index = Make();
  Load(index.get());
  EXPECT_FALSE(index->HasPendingWrite());
  index->Insert(5);
  EXPECT_TRUE(index->HasPendingWrite());
  // Sizes are kept in steps of 256 bytes, rounded up: 1000 becomes 4 * 256 = 1024.
  EXPECT_TRUE(index->UpdateEntrySize(5, 1000));
  EXPECT_EQ(1024u, index->CacheSize());
  // The new cache was written once at the merge.
  EXPECT_EQ(48, base::GetFileSize(IndexPath()).value_or(-1));
  // Firing by hand replaces waiting for the delay, and the drain lets the file sequence finish.
  // One entry adds 24 bytes to the 48 of an empty index.
  index->write_timer_for_testing()->FireNow();
  env_.RunUntilIdle();
  EXPECT_EQ(48 + 24, base::GetFileSize(IndexPath()).value_or(-1));
  EXPECT_FALSE(index->HasPendingWrite());
  // Sizes that do not fit leave the old one.
  EXPECT_TRUE(index->UpdateEntrySize(5, 274877906689ull));
  EXPECT_EQ(1024u, index->CacheSize());
  index->Remove(5);
  EXPECT_EQ(0u, index->CacheSize());
}

TEST_F(SimpleIndexTest, TimeRangesIncludeOneSecondBeforeTheStart) {
  auto index = Make();
  Load(index.get());
  const base::WallTime t = clock_.Now();
  for (uint64_t hash : {1, 2, 3}) index->Insert(hash);
  index->SetLastUsedTime(1, t - base::TimeDelta::FromSeconds(10));
  index->SetLastUsedTime(2, t);
  index->SetLastUsedTime(3, t + base::TimeDelta::FromSeconds(10));
  for (uint64_t hash : {1, 2, 3}) index->UpdateEntrySize(hash, 256 * hash);
  auto sorted = [](std::vector<uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The start, t + 0.5 s, is moved back one second to t - 0.5 s, which takes in entry 2 at t but
  // not entry 1 at t - 10 s. A null end leaves the range open.
  EXPECT_EQ((std::vector<uint64_t>{2, 3}),
            sorted(index->HashesUsedBetween(t + base::TimeDelta::FromMilliseconds(500),
                                            base::WallTime())));
  // The end is exclusive: entry 2, used exactly at t, is left out.
  EXPECT_EQ((std::vector<uint64_t>{1}), sorted(index->HashesUsedBetween(base::WallTime(), t)));
  EXPECT_EQ(3u, index->AllHashes().size());
  EXPECT_EQ(256u * 5, index->SizeUsedBetween(t, base::WallTime()));
}

// A score is (size + 512) * age in seconds, and the highest scores go first. Dooming 3 and 2
// leaves 7424 - 256 - 2048 = 5120, below the low watermark of 6300, so 1 and 4 stay.
TEST_F(SimpleIndexTest, EvictionScoresAgeSizeAndHints) {
  auto index = Make();
  Load(index.get());
  index->SetMaxSize(7000);
  const base::WallTime t = clock_.Now();
  // Equally old: the largest goes first. One used "in the future" is the
  // oldest of all. A hint of 2 divides a recent entry's score by ten.
  const struct {
    uint64_t hash;
    int64_t age_seconds;
    uint64_t size;
    uint8_t hints;
  } kEntries[] = {{1, 100, 1024, 0}, {2, 100, 2048, 0}, {3, -50, 256, 0},
                  {4, 100, 4096, 2}};
  for (const auto& e : kEntries) {
    index->Insert(e.hash);
    index->SetLastUsedTime(e.hash, t - base::TimeDelta::FromSeconds(e.age_seconds));
    index->SetEntryHints(e.hash, e.hints);
  }
  for (const auto& e : kEntries) {
    // Entry 4 gets its size last, so the total crosses the high watermark only once everything
    // else is in place.
    if (e.hash != 4) index->UpdateEntrySize(e.hash, e.size);
  }
  EXPECT_TRUE(delegate_.doomed.empty());
  // 3328 bytes, then 7424: above 6650, evicting down to 6300.
  index->UpdateEntrySize(4, 4096);
  // Scores: 3 wraps to a huge age; 2 = 2560 * 100; 1 = 1536 * 100;
  // 4 = 4608 * 100 / 10.
  EXPECT_EQ((std::vector<uint64_t>{3, 2}), delegate_.doomed);
}

TEST_F(SimpleIndexTest, AHugeOldEntryScoresHighestInsteadOfWrapping) {
  auto index = Make();
  Load(index.get());
  const uint64_t kHuge = EntryMetadata::kMaxEntrySize;  // + 512 = 2^38 + 256
  // The high watermark is then about 1.43 * kHuge: entry 1 alone fits, and adding the half-sized
  // entry 2 starts an eviction.
  index->SetMaxSize(kHuge + kHuge / 2);
  const base::WallTime t = clock_.Now();
  index->Insert(1);
  index->Insert(2);
  // (2^38 + 256) * 2^26 = 2^64 + 2^34 would wrap to 2^34, below the
  // small entry's 2^37.
  index->SetLastUsedTime(1, t - base::TimeDelta::FromSeconds(int64_t{1} << 26));
  index->SetLastUsedTime(2, t - base::TimeDelta::FromSeconds(1));
  ASSERT_TRUE(index->UpdateEntrySize(1, kHuge));
  EXPECT_TRUE(delegate_.doomed.empty());
  // This size rounds up to 2^37 - 512; with the 512 that the score adds and an age of one second,
  // the score is exactly 2^37.
  ASSERT_TRUE(index->UpdateEntrySize(2, kHuge / 2 - 512));
  EXPECT_EQ((std::vector<uint64_t>{1}), delegate_.doomed);
}

TEST_F(SimpleIndexTest, APrioritizationFactorBelowOneCountsAsOne) {
  // Declared before the index, so the parameter is in place for the index's whole life. The factor
  // is a divisor, so 0 cannot be used as it stands.
  base::ScopedFeatureParamsForTesting params(
      kSimpleCachePrioritizedCaching,
      {{"SimpleCachePrioritizedCachingPrioritizationFactor", "0"}});
  auto index = Make();
  Load(index.get());
  index->SetMaxSize(3000);
  const base::WallTime t = clock_.Now();
  for (uint64_t hash : {1, 2}) {
    index->Insert(hash);
    index->SetLastUsedTime(hash, t - base::TimeDelta::FromSeconds(100));
  }
  index->SetEntryHints(1, 2);
  // 1024 bytes alone start no eviction. With a factor of 1 the scores will be 2560 * 100 for entry
  // 1 and 1536 * 100 for entry 2; a factor of 10 would spare entry 1.
  index->UpdateEntrySize(2, 1024);
  // 2048 more: above 2850. Unscaled, the larger hinted entry goes first.
  index->UpdateEntrySize(1, 2048);
  EXPECT_EQ((std::vector<uint64_t>{1}), delegate_.doomed);
}


// Adds up all buckets of a histogram. Samples from earlier tests or passes may be included, so
// callers compare counts before and after.
int64_t SampleCount(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name)) {
    total += count;
  }
  return total;
}

// A size that does not fit is logged and leaves the entry and the cache
// size as they were.
TEST_F(SimpleIndexTest, AnOversizedEntryIsLoggedAndKeepsItsSize) {
  auto index = Make();
  Load(index.get());
  index->Insert(7);
  ASSERT_TRUE(index->UpdateEntrySize(7, 300));
  // Capturing starts after the accepted update, so the one expected line can only come from the
  // rejected one.
  net::ScopedLogCapture capture;
  // The size is kMaxEntrySize + 1, that is 2^38 - 256 + 1. The result tells whether the entry
  // exists, not whether the size was taken.
  EXPECT_TRUE(index->UpdateEntrySize(7, 274877906689ull)) << "present";
  EXPECT_EQ(512u, index->CacheSize());
  const auto lines = capture.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(base::LOGGING_ERROR, lines[0].severity);
  EXPECT_EQ("Could not set the given entry size as it is too large: 274877906689",
            lines[0].message);
  EXPECT_FALSE(index->UpdateEntrySize(8, 10)) << "absent";
}

// The merge and each eviction pass are recorded under the cache type's
// family; the types without one record nothing.
TEST_F(SimpleIndexTest, MergeAndEvictionAreRecordedPerCacheType) {
  const struct {
    int cache_type;
    const char* prefix;
  } kCases[] = {{0, "SimpleCache.Http."}, {5, "SimpleCache.Code."}, {6, nullptr}};
  const char* kNames[] = {"IndexNumEntriesOnInit2", "CacheSizeOnInit2",
                          "MaxCacheSizeOnInit2", "Eviction.EntryCount",
                          "Eviction.TimeToSelectEntries", "Eviction.TimeToDone"};
  const char* kFamilies[] = {"SimpleCache.Http.", "SimpleCache.Code."};
  for (const auto& c : kCases) {
    std::map<std::string, int64_t> before;
    for (const char* family : kFamilies) {
      for (const char* name : kNames) {
        const std::string full = std::string(family) + name;
        // Both families are counted for each cache type, so a sample filed under the wrong one
        // shows up too.
        before[full] = SampleCount(full);
      }
    }
    // A fresh directory keeps the previous pass's index file from being loaded into this one.
    ASSERT_TRUE(dir_.Delete());
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    delegate_.doomed.clear();
    auto index = Make(c.cache_type);
    // Set before the load, since the merge records the maximum. The high watermark is 2.85 MiB:
    // the first entry's 2 MiB stay below it, and the second's 1 MiB goes over.
    index->SetMaxSize(3 << 20);
    Load(index.get());
    index->Insert(1);
    index->Insert(2);
    index->UpdateEntrySize(1, 2 << 20);
    EXPECT_TRUE(delegate_.doomed.empty());
    index->UpdateEntrySize(2, 1 << 20);
    EXPECT_FALSE(delegate_.doomed.empty()) << c.cache_type;
    for (const char* family : kFamilies) {
      // The null check comes first because a std::string must not be built from a null pointer.
      const bool ours = c.prefix && std::string(c.prefix) == family;
      for (const char* name : kNames) {
        const std::string full = std::string(family) + name;
        EXPECT_EQ(ours ? 1 : 0, SampleCount(full) - before[full])
            << c.cache_type << " " << full;
      }
    }
  }
}

// The merge samples: the entry count and the sizes in MiB.
TEST_F(SimpleIndexTest, TheMergeRecordsCountAndSizes) {
  {
    auto index = Make();
    Load(index.get());
    for (uint64_t hash : {1, 2, 3}) {
      index->Insert(hash);
      index->UpdateEntrySize(hash, 1 << 20);
    }
    index->WriteToDisk(IndexWriteReason::kShutdown);
    env_.RunUntilIdle();
  }
  using Samples = std::map<int64_t, int64_t>;
  auto samples = [](const char* name) {
    return base::GetHistogramSamplesForTesting(std::string("SimpleCache.Http.") + name);
  };
  // What one more merge adds, bucket by bucket.
  auto added = [](const Samples& before, const Samples& after) {
    Samples delta;
    for (const auto& [bucket, count] : after) {
      const auto found = before.find(bucket);
      const int64_t more = count - (found == before.end() ? 0 : found->second);
      if (more) delta[bucket] = more;
    }
    return delta;
  };
  // Taken after the first index is done, because its own merge added samples too.
  const Samples entries = samples("IndexNumEntriesOnInit2");
  const Samples size = samples("CacheSizeOnInit2");
  const Samples max = samples("MaxCacheSizeOnInit2");
  auto index = Make();
  index->SetMaxSize(int64_t{40} << 20);
  Load(index.get());
  EXPECT_EQ((Samples{{3, 1}}), added(entries, samples("IndexNumEntriesOnInit2")));
  EXPECT_EQ((Samples{{3, 1}}), added(size, samples("CacheSizeOnInit2")));
  const Samples max_added = added(max, samples("MaxCacheSizeOnInit2"));
  ASSERT_EQ(1u, max_added.size());
  // A bucket can cover several values and is listed by its lower bound, so 40 may appear as
  // something smaller. Staying above 3 tells it apart from the cache size.
  EXPECT_LE(max_added.begin()->first, 40);
  EXPECT_GT(max_added.begin()->first, 3);
  EXPECT_EQ(1, max_added.begin()->second);
}

// The application cache keeps a trailer prefetch size where others keep
// a time: a use changes nothing, and only a changed size is written.
TEST_F(SimpleIndexTest, TheApplicationCacheKeepsTrailerSizesNotTimes) {
  auto index = Make(/*cache_type=*/3);
  Load(index.get());
  index->Insert(4);
  EXPECT_EQ(-1, index->TrailerPrefetchSize(4));
  EXPECT_EQ(-1, index->TrailerPrefetchSize(5)) << "absent";
  // Writes out the insertion, so that a pending write seen later can only come from the calls that
  // follow.
  index->write_timer_for_testing()->FireNow();
  env_.RunUntilIdle();
  EXPECT_TRUE(index->MarkUsedIfPresent(4));
  EXPECT_FALSE(index->HasPendingWrite()) << "a use is not tracked";
  EXPECT_EQ(-1, index->TrailerPrefetchSize(4));
  index->SetTrailerPrefetchSize(4, 0);
  EXPECT_EQ(-1, index->TrailerPrefetchSize(4)) << "0 is ignored";
  EXPECT_FALSE(index->HasPendingWrite());
  index->SetTrailerPrefetchSize(4, 2048);
  EXPECT_EQ(2048, index->TrailerPrefetchSize(4));
  EXPECT_TRUE(index->HasPendingWrite());
  index->write_timer_for_testing()->FireNow();
  env_.RunUntilIdle();
  index->SetTrailerPrefetchSize(4, 2048);
  EXPECT_FALSE(index->HasPendingWrite()) << "unchanged";
  EXPECT_FALSE(index->MarkUsedIfPresent(5));
}

// With prioritized caching switched off a hint does not lower a score.
TEST_F(SimpleIndexTest, WithoutPrioritizedCachingHintsDoNotSpare) {
  for (const bool enabled : {true, false}) {
    // Declared ahead of the index, so each index lives wholly under one setting.
    base::ScopedFeatureStateForTesting feature("SimpleCachePrioritizedCaching", enabled);
    delegate_.doomed.clear();
    auto index = Make();
    Load(index.get());
    index->SetMaxSize(3000);
    const base::WallTime t = clock_.Now();
    for (uint64_t hash : {1, 2}) {
      index->Insert(hash);
      index->SetLastUsedTime(hash, t - base::TimeDelta::FromSeconds(100));
    }
    index->SetEntryHints(1, 2);
    index->UpdateEntrySize(2, 1024);
    // The total reaches 3072, over the high watermark of 2850. Dooming either entry brings it
    // below 2700, so exactly one goes and shows which scored higher.
    index->UpdateEntrySize(1, 2048);
    // Hinted and recent, 1 scores 2560 * 100 / 10 with the switch on,
    // below 2's 1536 * 100.
    EXPECT_EQ((std::vector<uint64_t>{enabled ? 2u : 1u}), delegate_.doomed) << enabled;
  }
}

}  // namespace
}  // namespace disk_cache
