/*
 * Runs the store's maintenance work against a real database in a temporary directory and checks it
 * through results, histograms, trace events and the SQLite shell. The fixture opens stores on one
 * shard, creates entries of a chosen age and size, and drives a complete eviction pass from
 * selection to callback. Tests steer idleness through a flag the store reads by pointer. Several
 * close the store and open it again, to edit the file in between or to start with an empty page
 * cache. A derived fixture collects trace events and pairs each begin with its end.
 */
#include <map>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/disk_cache/sql/sql_store_database.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/sqlite_shell.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// All stores of a test share one directory and shard 0, so a store opened later sees the rows of
// an earlier one. A store must be destroyed before the fixture, whose idle flag and budget it
// uses.
class SqlStoreMaintenanceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlmaint")); }
  std::unique_ptr<SqlStoreDatabase> Open() {
    auto store = std::make_unique<SqlStoreDatabase>(0, dir_.GetPath(),
                                                    kDiskCacheKind, budget_);
    EXPECT_TRUE(store->Initialize(1 << 20, Now()).has_value());
    // The test reads the flag through a pointer, so changing idle_ takes effect at the store's
    // next check, even on a store that is already open.
    store->set_idle_test_for_testing(
        base::BindReusable([](const bool* idle) { return *idle; }, &idle_));
    return store;
  }
  static base::MonotonicTime Now() { return base::MonotonicNow(); }
  // Creates an entry last used `age` ago whose usage is `usage` bytes.
  ResId Create(SqlStoreDatabase& store, base::TimeDelta age, int usage) {
    return CreateAt(store, base::WallClockNow() - age, usage);
  }
  // Takes an absolute stamp for tests that bring their own clock. The entry has no body, so its
  // usage is the length of its key.
  ResId CreateAt(SqlStoreDatabase& store, base::WallTime last_used, int usage) {
    // The counter makes the key unique and the padding gives it its length: counter 3 with usage 5
    // becomes "3kkkk". The usage must be at least the number of digits, or the key is cut and may
    // collide with another.
    std::string key = std::to_string(counter_++);
    key.resize(static_cast<size_t>(usage), 'k');
    auto created = store.CreateEntry(SqlCacheKey(key), last_used, false, Now());
    EXPECT_TRUE(created.result.has_value());
    return created.result.value().res_id;
  }
  // Works on the database file behind the store's back, so the tests close their store before
  // calling it.
  std::string Shell(const std::string& script) {
    auto result = sql::test::RunSqliteShell(
        dir_.GetPath().Append("sqldb0").value(), script);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  // Runs one eviction pass over this single shard.
  EvictionResult Evict(SqlStoreDatabase& store, int64_t size, bool idle_pass,
                       std::vector<ResId> high_priority = {},
                       bool waiting = false, int64_t required = 0,
                       base::WallTime now = base::WallClockNow()) {
    // One runner, because a single shard takes part; the victims are chosen from this store's
    // candidates alone.
    base::TaskRunnerRef<EvictionCandidateAggregator> aggregator(
        new EvictionCandidateAggregator(
            size, {env_.runner()}));
    base::TaskRunnerRef<OperationsWaitingFlag> flag(new OperationsWaitingFlag);
    // With the flag set and no bytes required, the deletion loop stops before its first victim.
    flag->set_value(waiting);
    std::optional<EvictionResult> result;
    // The callback writes to a local through a raw pointer, so it has to run before this function
    // returns; draining the task queue below sees to that.
    store.StartEviction(
        size, {}, std::move(high_priority), idle_pass, now, aggregator, flag,
        base::TaskRunnerRef<RequiredBytes>(new RequiredBytes(required)),
        base::BindSingleUse(
            [](std::optional<EvictionResult>* out, EvictionResult r) {
              *out = std::move(r);
            },
            &result));
    env_.RunUntilIdle();
    EXPECT_TRUE(result.has_value());
    // If the callback never ran, the expectation above has failed already, and an empty result
    // lets the test carry on without reading an unset optional.
    return result ? std::move(*result) : EvictionResult();
  }

  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  base::TaskRunnerRef<SharedBufferBudget> budget_{new SharedBufferBudget(1 << 20)};
  bool idle_ = true;
  int counter_ = 0;
};

// Unwraps the deleted ids. An error fails the test but still yields an empty list, so the caller's
// comparison runs and prints.
std::vector<ResId> Evicted(const EvictionResult& result) {
  EXPECT_TRUE(result.evicted.has_value());
  return result.evicted.has_value() ? result.evicted.value()
                                    : std::vector<ResId>();
}

TEST_F(SqlStoreMaintenanceTest, OldestFirstStopsOnceTheSizeIsCovered) {
  auto store = Open();
  // Turns scoring off, so selection follows last use alone.
  store->set_size_and_priority_aware_eviction_for_testing(false);
  // The newest is the largest: by score it would go first.
  ResId a = Create(*store, base::TimeDelta::FromSeconds(300), 100);
  ResId b = Create(*store, base::TimeDelta::FromSeconds(200), 200);
  Create(*store, base::TimeDelta::FromSeconds(100), 3000);
  // 100 + 300 = 400 after the first, 900 after the second.
  EvictionResult result = Evict(*store, 500, false);
  EXPECT_EQ(Evicted(result), (std::vector<ResId>{a, b}));
  // The status counts bare usage without the overhead of 300, so the remaining entry shows as 3000
  // bytes, not 3300.
  EXPECT_EQ(result.status, (StoreStatus{1, 3000}));
}

TEST_F(SqlStoreMaintenanceTest, ScoresWeighAgeBySizeAndFavourHighPriority) {
  auto store = Open();
  // The extra half second keeps the age at 7,200 whole seconds or just above. The time that passes
  // between creating and evicting is added to it, and up to 500 ms of that is cut off by the
  // rounding.
  const base::TimeDelta two_hours = base::TimeDelta::FromSeconds(7200) +
                                    base::TimeDelta::FromMilliseconds(500);
  // The first two entries are equal in age and size, so the high-priority list is all that
  // separates them.
  ResId plain = Create(*store, two_hours, 700);
  ResId favoured = Create(*store, two_hours, 700);
  ResId young = Create(*store, base::TimeDelta::FromSeconds(60), 700);
  // Scores 7,200 × 1,000 for the plain one, a tenth for the favoured one,
  // 60 × 1,000 for the young one: asking for one entry takes the plain one,
  // asking for two adds the favoured one.
  EXPECT_EQ(Evicted(Evict(*store, 1, false, {favoured})),
            std::vector<ResId>{plain});
  // The plain entry is gone by now. The favoured one brings 1,000 bytes, short of 1,500, so the
  // young one is taken as well.
  EXPECT_EQ(Evicted(Evict(*store, 1500, false, {favoured})),
            (std::vector<ResId>{favoured, young}));
}

// An entry stamped far in the future has a negative age whose score, past
// the 64-bit range, stays the lowest: it goes last, not first.
TEST_F(SqlStoreMaintenanceTest, AFutureStampedEntryScoresLowest) {
  auto store = Open();
  const base::WallTime now = base::WallClockNow();
  // Scores 3,600 × 400 = 1,440,000, a modest number that any score wrapped round to a large
  // positive value would beat.
  ResId old_one = CreateAt(*store, now - base::TimeDelta::FromSeconds(3600), 100);
  // The age is about −9.2 × 10^12 seconds. Times 2,000,300 bytes that is about −1.8 × 10^19, below
  // the 64-bit minimum of about −9.2 × 10^18, so the multiplication has to clamp.
  CreateAt(*store,
           base::WallTime::FromMicroseconds(
               std::numeric_limits<int64_t>::max() - 10),
           2000000);
  EXPECT_EQ(Evicted(Evict(*store, 1, false, {}, false, 0, now)),
            std::vector<ResId>{old_one});
}

TEST_F(SqlStoreMaintenanceTest, AgesAreMeasuredOnTheClockThatStampedTheEntries) {
  auto store = Open();
  // A cache clock far behind the system's: measured against the system
  // clock both entries would be decades old, and the one byte more of the
  // younger entry would outweigh the older one's extra age.
  const base::WallTime start =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(1000000);
  ResId older = CreateAt(*store, start, 100);
  // If ages were taken from a clock T seconds past this stamp, the scores would be 401 × T here
  // and 400 × (T + 39) for the older entry. This one would win as soon as T exceeds 15,600
  // seconds.
  CreateAt(*store, start + base::TimeDelta::FromSeconds(39), 101);
  // Passed to the eviction explicitly, in place of the helper's default of the system clock.
  const base::WallTime now = start + base::TimeDelta::FromSeconds(40);
  // Scores 40 × 400 against 1 × 401.
  EXPECT_EQ(Evicted(Evict(*store, 1, false, {}, false, 0, now)),
            std::vector<ResId>{older});
}

TEST_F(SqlStoreMaintenanceTest, IdleSelectionAbortsWhenTheProcessIsBusy) {
  auto store = Open();
  Create(*store, base::TimeDelta::FromSeconds(10), 10);
  // Set after the entry exists and before the pass, so the very first idle check of the selection
  // fails.
  idle_ = false;
  const char* abort =
      "Net.SqlDiskCache.Backend.RunEvictionOnIdleTime.TimeToSelectEntries.Abort";
  int64_t before = sql::test::HistogramTotal(abort);
  // An aborted selection is no error for the caller: the pass still completes, with an empty list
  // of deleted ids.
  EvictionResult result = Evict(*store, 1000, true);
  EXPECT_TRUE(Evicted(result).empty());
  // Histogram totals outlive a single test, so the tests compare with a count taken beforehand
  // instead of an absolute number.
  EXPECT_EQ(sql::test::HistogramTotal(abort), before + 1);
  EXPECT_EQ(store->GetEntryCount(), 1);
}

TEST_F(SqlStoreMaintenanceTest, WaitingOperationsStopTheDeletions) {
  auto store = Open();
  Create(*store, base::TimeDelta::FromSeconds(20), 10);
  Create(*store, base::TimeDelta::FromSeconds(10), 10);
  // The target of 10,000 is more than both entries hold together, 2 × 310 = 620, so both become
  // victims. The waiting flag then holds both back.
  EvictionResult held = Evict(*store, 10000, false, {}, /*waiting=*/true, 0);
  EXPECT_TRUE(Evicted(held).empty());
  EXPECT_EQ(held.pending.size(), 2u);
  // Resume with nothing waiting; a victim doomed meanwhile is skipped.
  ASSERT_EQ(store->DoomEntry(SqlCacheKey(""), held.pending.front().res_id,
                             Now()).result,
            Error::kOk);
  EvictionResult resumed = store->ResumePendingEviction(
      held.pending, {}, false,
      base::TaskRunnerRef<OperationsWaitingFlag>(new OperationsWaitingFlag),
      base::TaskRunnerRef<RequiredBytes>(new RequiredBytes(0)), Now());
  // Just the entry still live is reported as deleted; the doomed one is neither deleted here nor
  // left pending.
  EXPECT_EQ(Evicted(resumed), std::vector<ResId>{held.pending.back().res_id});
  EXPECT_TRUE(resumed.pending.empty());
  // Both count and size are back to zero: dooming had already taken the first entry out of the
  // totals, so the resumed pass must subtract the second one only.
  EXPECT_EQ(resumed.status, StoreStatus());
}

TEST_F(SqlStoreMaintenanceTest, DoomedRowsAndTheIndex) {
  ResId doomed, hinted, plain;
  {
    // The inner scope closes the store, so that the shell can change the file and the next store
    // loads those changes from disk.
    auto store = Open();
    doomed = Create(*store, base::TimeDelta(), 5);
    hinted = Create(*store, base::TimeDelta(), 6);
    plain = Create(*store, base::TimeDelta(), 7);
    ASSERT_EQ(store->DoomEntry(SqlCacheKey(""), doomed, Now()).result,
              Error::kOk);
  }
  // A hinted row, and a row the shell inserts with a res id past 32 bits.
  Shell("UPDATE resources SET hints=4 WHERE res_id=" + std::to_string(hinted) +
        ";INSERT INTO resources(res_id,last_used,hints,body_end,bytes_usage,"
        "doomed,check_sum,cache_key_hash,cache_key) VALUES(4294967301,0,0,0,1,"
        "0,0,77,'w');");
  // A new store, whose index is built from the rows on disk, including those the shell wrote.
  auto store = Open();
  auto loaded = store->LoadInMemoryIndex();
  ASSERT_TRUE(loaded.has_value());
  const IndexLoadResult& result = loaded.value();
  EXPECT_EQ(result.doomed_res_ids, std::vector<ResId>{doomed});
  // The hinted, the plain and the shell's row; the doomed one is reported separately and not
  // indexed.
  EXPECT_EQ(result.index.size(), 3u);
  EXPECT_EQ(result.index.GetHints(hinted), std::optional<uint8_t>(4));
  // A row whose hints are 0 has no entry among the hints, which differs from having the value 0.
  EXPECT_EQ(result.index.GetHints(plain), std::nullopt);
  // 4294967301 is 2^32 + 5. Cut to 32 bits it would read 5, so the index must switch to tables
  // that hold wide ids, and the lookup below has to return the full number.
  EXPECT_TRUE(result.index.has_wide_tables_for_testing());
  EXPECT_EQ(result.index.GetResId(77), std::optional<ResId>(4294967301));

  const char* count = "Net.SqlDiskCache.DeleteDoomedEntriesCount";
  int64_t zero = sql::test::HistogramCount(count, 0);
  // Deleting nothing succeeds and is still recorded, as a sample of 0.
  EXPECT_EQ(store->DeleteDoomedEntries({}, Now()), Error::kOk);
  EXPECT_EQ(sql::test::HistogramCount(count, 0), zero + 1);
  EXPECT_EQ(store->DeleteDoomedEntries(result.doomed_res_ids, Now()),
            Error::kOk);
  // Closes the store before the shell counts what is left in the file.
  store.reset();
  EXPECT_EQ(Shell("SELECT count(*) FROM resources WHERE doomed=1;"), "0\n");
}

TEST_F(SqlStoreMaintenanceTest, AFailedIndexLoadIsAFailure) {
  {
    auto store = Open();
    // Enough rows to spread over several pages, so the load after reopening has to read from the
    // file.
    for (int i = 0; i < 300; ++i) Create(*store, base::TimeDelta(), 20);
  }
  // Must be in place before the store is opened, because SQLite picks the file system layer when
  // it opens a file.
  sql::test::ScopedFailingVfsAsDefault failing;
  auto store = Open();
  // The first read the load makes (its index pages are not cached yet).
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 1);
  EXPECT_EQ(store->LoadInMemoryIndex().error(), Error::kFailedToExecute);
  // Nothing was razed: the next load sees every row.
  auto loaded = store->LoadInMemoryIndex();
  // The injected failure applies to one read, so the same store can load again without being
  // reopened.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded.value().index.size(), 300u);
}

// A selection records how long it took and how many rows it looked at
// under its outcome; a scan the database fails also records SQLite's code
// and hands no candidates on. An index load records its time.
TEST_F(SqlStoreMaintenanceTest, SelectionAndIndexLoadRecordTheirWork) {
  const std::string prefix = "Net.SqlDiskCache.Backend.RunEviction.";
  auto total = [](const std::string& name) { return sql::test::HistogramTotal(name); };
  {
    auto store = Open();
    for (int i = 0; i < 300; ++i) Create(*store, base::TimeDelta::FromSeconds(10), 20);
    // Counts are taken after the entries exist and before the pass, so the differences below
    // belong to this one selection.
    const int64_t time = total(prefix + "TimeToSelectEntries.Success");
    const int64_t scanned = total(prefix + "ScannedEntriesCount.Success");
    // A target of 1 byte is covered by a single entry, which leaves 299 of the 300 rows for the
    // check at the end.
    EXPECT_EQ(Evicted(Evict(*store, 1, false)).size(), 1u);
    EXPECT_EQ(total(prefix + "TimeToSelectEntries.Success"), time + 1);
    EXPECT_EQ(total(prefix + "ScannedEntriesCount.Success"), scanned + 1);
    const int64_t loads = total("Net.SqlDiskCache.Backend.LoadInMemoryIndexTime");
    ASSERT_TRUE(store->LoadInMemoryIndex().has_value());
    EXPECT_EQ(total("Net.SqlDiskCache.Backend.LoadInMemoryIndexTime"), loads + 1);
  }
  sql::test::ScopedFailingVfsAsDefault failing;
  // A fresh store starts with an empty page cache; in the earlier one the scan might never have
  // touched the file.
  auto store = Open();
  const int64_t failures = total(prefix + "TimeToSelectEntries.Failure");
  const int64_t failed_scans = total(prefix + "ScannedEntriesCount.Failure");
  const int64_t sql_errors = total(prefix + "SelectEntriesSqlError");
  const int64_t reported = total("Net.SqlDiskCache.Backend.SqliteError");
  // The first read of the scan (its pages are not cached yet).
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 1);
  // The failed selection passes on an empty candidate list, so the pass ends with a value and no
  // deletions rather than with an error.
  EXPECT_TRUE(Evicted(Evict(*store, 1, false)).empty());
  EXPECT_EQ(total(prefix + "TimeToSelectEntries.Failure"), failures + 1);
  EXPECT_EQ(total(prefix + "ScannedEntriesCount.Failure"), failed_scans + 1);
  // Two records are expected for one failure: the code under the selection's own name here, and
  // the general SQLite error histogram below.
  EXPECT_EQ(total(prefix + "SelectEntriesSqlError"), sql_errors + 1);
  EXPECT_EQ(total("Net.SqlDiskCache.Backend.SqliteError"), reported + 1);
  // A read error razes nothing: every row is still there.
  EXPECT_EQ(store->GetEntryCount(), 299);
}

TEST_F(SqlStoreMaintenanceTest, CheckpointPolicy) {
  auto store = Open();
  // Each row is one commit report. 1,500 pages lie between the two thresholds, where idleness
  // decides; 2,000 force a checkpoint either way, and the idle state then only picks the
  // histogram; 999 are too few even when idle.
  struct Case {
    int pages;
    bool idle;
    const char* histogram;  // Nullptr: no checkpoint.
  } cases[] = {
      {1500, false, nullptr},
      {1500, true, "Net.SqlDiskCache.Backend.IdleCheckpoint.SuccessPages"},
      {2000, false, "Net.SqlDiskCache.Backend.ForceCheckpoint.SuccessPages"},
      {2000, true, "Net.SqlDiskCache.Backend.IdleCheckpoint.SuccessPages"},
      {999, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    idle_ = c.idle;
    // Re-reads the histogram on each call, so it serves both before and after the commit.
    auto samples = [&]() -> int64_t {
      return c.histogram ? sql::test::HistogramTotal(c.histogram) : 0;
    };
    const int64_t before = samples();
    store->OnCommitCallback(c.pages);
    if (c.histogram) {
      EXPECT_EQ(samples(), before + 1);
      // The counter goes back to zero after a checkpoint; without one it keeps the reported
      // number, which is what MaybeRunCheckpoint looks at later.
      EXPECT_EQ(store->pages_since_checkpoint(), 0);
    } else {
      EXPECT_EQ(store->pages_since_checkpoint(), c.pages);
    }
  }
  // The idle hook checkpoints what the commits left behind.
  idle_ = false;
  // Enough pages for an idle checkpoint, but reported while busy, so they are merely remembered.
  store->OnCommitCallback(1200);
  EXPECT_FALSE(store->MaybeRunCheckpoint());
  idle_ = true;
  const int64_t idle_event_before = sql::test::HistogramTotal(
      "Net.SqlDiskCache.Backend.IdleEventCheckpoint.SuccessPages");
  EXPECT_TRUE(store->MaybeRunCheckpoint());
  EXPECT_EQ(sql::test::HistogramTotal(
                "Net.SqlDiskCache.Backend.IdleEventCheckpoint.SuccessPages"),
            idle_event_before + 1);
  EXPECT_EQ(store->pages_since_checkpoint(), 0);
  // The counter was reset by the checkpoint just made, so a second idle event finds nothing to do.
  EXPECT_FALSE(store->MaybeRunCheckpoint());
}

// The begin and end events of the operations, read back from the trace.
class SqlStoreTraceTest : public SqlStoreMaintenanceTest {
 protected:
  // Clears old events before switching the category on, so the slices a test counts come from its
  // own operations.
  void SetUp() override {
    SqlStoreMaintenanceTest::SetUp();
    base::trace_event::ClearTraceEventsForTesting();
    base::trace_event::SetCategoryEnabledForTesting("disk_cache", true);
  }
  // The trace state is global to the process; leaving the category on would affect tests that run
  // later.
  void TearDown() override {
    base::trace_event::SetCategoryEnabledForTesting("disk_cache", false);
    base::trace_event::ClearTraceEventsForTesting();
  }
  // The arguments of every begin event named `name` and of the end event
  // that closes it, as "arg=value" lists.
  struct Slice {
    // Arguments of the begin event, which show the state before the operation.
    std::map<std::string, std::string> data;
    // Arguments of the end event; stays empty if the slice was never closed.
    std::map<std::string, std::string> result;
  };
  // Pairs events with a stack, as slices nest. For begin A, begin B, end, end and the name A, the
  // stack holds true, false: the first end pops B and is ignored, the second pops A and supplies
  // its result. This relies on slices of the same name not nesting inside one another.
  static std::vector<Slice> Slices(const std::string& name) {
    std::vector<Slice> slices;
    std::vector<bool> open;  // Whether each open slice is `name`.
    for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
      if (event.category != "disk_cache") continue;
      using base::trace_event::TracePhase;
      if (event.phase == TracePhase::kBegin) {
        open.push_back(event.name == name);
        if (event.name != name) continue;
        slices.emplace_back();
        for (const auto& [k, v] : event.args.entries()) slices.back().data[k] = v;
      } else if (event.phase == TracePhase::kEnd && !open.empty()) {
        // Popped for every end event, wanted or not, since the stack has to stay level with the
        // nesting.
        bool mine = open.back();
        open.pop_back();
        if (!mine) continue;
        for (const auto& [k, v] : event.args.entries())
          slices.back().result[k] = v;
      }
    }
    return slices;
  }
};

TEST_F(SqlStoreTraceTest, OperationsTraceTheirArgumentsAndResults) {
  auto store = Open();
  store->set_size_and_priority_aware_eviction_for_testing(false);
  ResId a = Create(*store, base::TimeDelta::FromSeconds(300), 100);
  Create(*store, base::TimeDelta::FromSeconds(200), 200);

  auto created = Slices("SqlBackend.CreateEntry");
  ASSERT_EQ(created.size(), 2u);
  // The second creation begins with the first entry in place, 1 entry of 100 bytes, and ends with
  // 2.
  EXPECT_EQ(created[1].data["entry_count"], "1");
  EXPECT_EQ(created[1].data["total_size"], "100");
  EXPECT_EQ(created[1].data.count("key"), 0u) << "keys stay out of traces";
  EXPECT_EQ(created[0].result["res_id"], std::to_string(a));
  EXPECT_EQ(created[0].result["opened"], "false");
  EXPECT_EQ(created[0].result["head_size"], "0");
  EXPECT_EQ(created[1].result["entry_count"], "2");
  // An operation that returns a value on success writes no error argument, so its absence marks
  // success.
  EXPECT_EQ(created[1].result.count("error"), 0u);

  // A plain-result operation always writes its error; a missing row is one.
  EXPECT_EQ(store->DoomEntry(SqlCacheKey("none"), 999, Now()).result,
            Error::kNotFound);
  auto doomed = Slices("SqlBackend.DoomEntry");
  ASSERT_EQ(doomed.size(), 1u);
  EXPECT_EQ(doomed[0].data["res_id"], "999");
  EXPECT_EQ(doomed[0].result["error"],
            std::to_string(static_cast<int>(Error::kNotFound)));
  EXPECT_EQ(doomed[0].result["corruption_detected"], "false");

  auto opened = store->OpenEntry(SqlCacheKey("absent"), Now());
  // A missing entry is an ordinary answer when opening, not an error, so the result has a value
  // and the trace says "not found".
  ASSERT_TRUE(opened.has_value());
  auto open_slices = Slices("SqlBackend.OpenEntry");
  ASSERT_EQ(open_slices.size(), 1u);
  EXPECT_EQ(open_slices[0].result["entry_info"], "not found");

  // 100 + 300 covers 350: one victim of one candidate.
  EvictionResult evicted = Evict(*store, 350, false);
  EXPECT_EQ(Evicted(evicted), (std::vector<ResId>{a}));
  auto start = Slices("SqlBackend.StartEviction");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].data["size_to_be_removed"], "350");
  EXPECT_EQ(start[0].result["candidates_size"], "1");
  auto evict = Slices("SqlBackend.EvictEntries");
  ASSERT_EQ(evict.size(), 1u);
  EXPECT_EQ(evict[0].data["target_size"], "1");
  EXPECT_EQ(evict[0].result["deleted"], "1");
  EXPECT_EQ(evict[0].result["pending"], "0");
  EXPECT_EQ(evict[0].result["entry_count"], "1");
  // Victims of a first pass are deleted through the helper with its own slice, once for the row
  // and once for the blobs.
  EXPECT_EQ(Slices("SqlBackend.DeleteResourceByResId").size(), 1u);
  EXPECT_EQ(Slices("SqlBackend.DeleteBlobsByResId").size(), 1u);

  const int64_t size_before = sql::test::HistogramTotal(
      "Net.SqlDiskCache.Backend.CalculateSizeOfEntriesBetween2.Result");
  auto size = store->CalculateSizeOfEntriesBetween(
      base::WallTime::FromMicroseconds(0), base::WallClockNow(), Now());
  ASSERT_TRUE(size.has_value());
  // The first entry was evicted, so the range holds just the second: 200 bytes of usage plus 300
  // of overhead.
  EXPECT_EQ(size.value(), 200 + 300);
  EXPECT_EQ(sql::test::HistogramTotal(
                "Net.SqlDiskCache.Backend.CalculateSizeOfEntriesBetween2.Result"),
            size_before + 1);
  auto sized = Slices("SqlBackend.CalculateSizeOfEntriesBetween");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].result["result"], "500");
}

TEST_F(SqlStoreTraceTest, AFailedOperationTracesItsError) {
  // Built by hand because Open() would initialise it.
  auto store = std::make_unique<SqlStoreDatabase>(0, dir_.GetPath(),
                                                  kDiskCacheKind, budget_);
  // Not initialised: every operation fails before touching the file.
  auto result = store->DeleteLiveEntry(SqlCacheKey("k"), Now());
  EXPECT_FALSE(result.result.has_value());
  auto slices = Slices("SqlBackend.DeleteLiveEntry");
  ASSERT_EQ(slices.size(), 1u);
  // The begin and end events are written even though the operation is refused, so the refusal
  // shows up in the trace.
  EXPECT_EQ(slices[0].result["error"],
            std::to_string(static_cast<int>(Error::kNotInitialized)));
  // The failed result carries no such count, and the trace leaves the argument out instead of
  // writing 0.
  EXPECT_EQ(slices[0].result.count("doomed_entry_count"), 0u);
}

}  // namespace
}  // namespace disk_cache
