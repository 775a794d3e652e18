/*
 * Drives a real shard, backed by a database in a temporary directory, through a runner that the
 * test steps by hand. A test queues operations, looks at what was answered before anything ran,
 * then drains the runner and checks the captured results. Alongside the results it compares the
 * shard's in-memory index, its status, the mismatch histogram and the number of tasks in flight.
 * Many tests first create entries and then load the index, because the shard answers differently
 * with and without one.
 */
#include "net/disk_cache/sql/sql_store_shard.h"

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// Makes a callback that stores its result in `out`, which must outlive the callback. An empty
// `out` means the callback has not run. A second result replaces the first, so a test may reuse
// one variable, but it must then check the value, since having one no longer proves that the later
// call answered.
template <typename T>
base::SingleUseCallback<void(T)> Capture(std::optional<T>* out) {
  return base::BindSingleUse([](std::optional<T>* out, T value) {
    out->emplace(std::move(value));
  }, out);
}

class SqlStoreShardTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlshard"));
    MakeShard();
  }
  // Opens a shard on the fixture's directory. A test that calls this again gets the same database
  // files, so it first resets the old shard and drains the runner.
  void MakeShard() {
    // The database runs on the test's own runner, so every step is ordered
    // by RunUntilIdle.
    shard_ = std::make_unique<SqlStoreShard>(0, dir_.GetPath(), kDiskCacheKind,
                                             budget_, env_.runner(), &tasks_);
    std::optional<SqlStoreResult<InitResult>> init;
    shard_->Initialize(1 << 20, Capture(&init));
    env_.RunUntilIdle();
    ASSERT_TRUE(init && init->has_value());
  }
  // Creates an entry and waits for the database's answer, so the id returned is that of a stored
  // row and the shard has already handled the result.
  ResId Create(const std::string& key) {
    std::optional<ResultWithStatus<SqlStoreResult<EntryInfo>>> created;
    shard_->CreateEntry(SqlCacheKey(key), base::WallClockNow(),
                        Capture(&created));
    env_.RunUntilIdle();
    EXPECT_TRUE(created && created->result.has_value());
    return created->result.value().res_id;
  }
  void LoadIndex() {
    std::optional<SqlStoreError> loaded;
    shard_->LoadInMemoryIndex(Capture(&loaded));
    env_.RunUntilIdle();
    ASSERT_EQ(loaded, std::optional<SqlStoreError>(Error::kOk));
  }

  // Members are destroyed in reverse order: the shard goes first, while the task manager it points
  // to and the runner it posts to still exist.
  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  base::TaskRunnerRef<SharedBufferBudget> budget_{new SharedBufferBudget(1024)};
  SqlAsyncTaskManager tasks_;
  std::unique_ptr<SqlStoreShard> shard_;
};

TEST_F(SqlStoreShardTest, ALoadedIndexAnswersAbsentKeysWithoutTheDatabase) {
  Create("present");
  LoadIndex();
  std::optional<ResultWithStatus<SqlStoreError>> deleted;
  shard_->DeleteLiveEntry(SqlCacheKey("absent"), Capture(&deleted));
  ASSERT_TRUE(deleted.has_value());  // Before anything ran.
  EXPECT_EQ(deleted->result, Error::kNotFound);
  // Nothing was posted either, so the answer came from the index alone.
  EXPECT_FALSE(env_.runner()->HasPendingTask());
  std::optional<SqlStoreError> touched;
  shard_->UpdateEntryLastUsedByKey(SqlCacheKey("absent"), base::WallClockNow(),
                                   Capture(&touched));
  EXPECT_EQ(touched, std::optional<SqlStoreError>(Error::kNotFound));
  // A created entry joins the index, a deleted one leaves it.
  ResId made = Create("made");
  // The index is looked up by the key's hash, not by the key itself.
  EXPECT_EQ(shard_->index()->GetResId(SqlCacheKey("made").hash()),
            std::optional<ResId>(made));
  shard_->DeleteLiveEntry(SqlCacheKey("made"), Capture(&deleted));
  env_.RunUntilIdle();
  // The variable still held kNotFound from the first delete, so kOk shows that the second one
  // answered.
  EXPECT_EQ(deleted->result, Error::kOk);
  EXPECT_FALSE(shard_->index()->Contains(SqlCacheKey("made").hash()));
  // Two entries were created and one deleted, which leaves "present": 2 - 1 = 1.
  EXPECT_EQ(shard_->status().entry_count, 1);
  EXPECT_EQ(tasks_.in_flight_count(), 0);
}

// Until an index is loaded the shard cannot tell that a key is absent, so even this delete has to
// be posted and answers only once the runner has run.
TEST_F(SqlStoreShardTest, WithoutAnIndexEveryLookupReachesTheDatabase) {
  Create("present");
  std::optional<ResultWithStatus<SqlStoreError>> deleted;
  shard_->DeleteLiveEntry(SqlCacheKey("absent"), Capture(&deleted));
  EXPECT_FALSE(deleted.has_value());
  EXPECT_TRUE(env_.runner()->HasPendingTask());
  env_.RunUntilIdle();
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->result, Error::kNotFound);
}

TEST_F(SqlStoreShardTest, OpeningAnExistingEntryLeavesTheIndexAlone) {
  ResId id = Create("kept");
  LoadIndex();
  const char* mismatch = "Net.SqlDiskCache.Backend.IndexMismatch";
  // Sample 0 is kOpenOrCreateEntry. The count is taken beforehand and compared later, so samples
  // recorded earlier do not matter.
  const int64_t before = sql::test::HistogramCount(mismatch, 0);
  std::optional<ResultWithStatus<SqlStoreResult<EntryInfo>>> opened;
  shard_->OpenOrCreateEntry(SqlCacheKey("kept"), base::WallClockNow(),
                            Capture(&opened));
  env_.RunUntilIdle();
  ASSERT_TRUE(opened && opened->result.has_value());
  EXPECT_TRUE(opened->result.value().opened);
  EXPECT_EQ(opened->result.value().res_id, id);
  EXPECT_EQ(shard_->index()->size(), 1u);
  EXPECT_EQ(sql::test::HistogramCount(mismatch, 0), before);
  // A created one joins it.
  shard_->OpenOrCreateEntry(SqlCacheKey("fresh"), base::WallClockNow(),
                            Capture(&opened));
  env_.RunUntilIdle();
  ASSERT_TRUE(opened && opened->result.has_value());
  // False here also shows that the second result replaced the first, whose flag was true.
  EXPECT_FALSE(opened->result.value().opened);
  EXPECT_EQ(shard_->index()->GetResId(SqlCacheKey("fresh").hash()),
            std::optional<ResId>(opened->result.value().res_id));
  EXPECT_EQ(sql::test::HistogramCount(mismatch, 0), before);
}

// Each shard answers from its own sequence: one whose database is busy
// does not hold back another's results.
// An operation's posting delay counts its wait in the database
// sequence's queue.
TEST_F(SqlStoreShardTest, ThePostingDelayIncludesTheQueue) {
  // A recorder of its own keeps samples from other tests out, so the single sample below belongs
  // to this OpenEntry.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  // Runs before the operation: the database sequence is busy for 50 ms of
  // real time, which is what the store's clock reads.
  env_.runner()->PostTask(FROM_HERE, base::BindSingleUse([] {
                            std::this_thread::sleep_for(
                                std::chrono::milliseconds(50));
                          }));
  std::optional<SqlStoreResult<std::optional<EntryInfo>>> opened;
  shard_->OpenEntry(SqlCacheKey("k"), Capture(&opened));
  env_.RunUntilIdle();
  ASSERT_TRUE(opened.has_value());
  const auto samples = base::GetHistogramSamplesForTesting(
      "Net.SqlDiskCache.Backend.OpenEntry.PostingDelay");
  ASSERT_EQ(1u, samples.size());
  // The bucket that holds 50 ms starts above 30 ms.
  EXPECT_GE(samples.begin()->first, 30'000);
}

TEST_F(SqlStoreShardTest, ASlowShardDoesNotHoldBackAnother) {
  base::Thread slow_thread("SlowShard");
  ASSERT_TRUE(slow_thread.Start());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Posted before the slow shard exists, so everything that shard sends to its database queues
  // behind this wait.
  slow_thread.GetTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse([](std::shared_future<void> wait) { wait.wait(); },
                          released));
  base::ScopedTempDir slow_dir;
  ASSERT_TRUE(slow_dir.CreateUniqueTempDir("slowshard"));
  auto slow = std::make_unique<SqlStoreShard>(1, slow_dir.GetPath(),
                                              kDiskCacheKind, budget_,
                                              slow_thread.GetTaskRunner(),
                                              &tasks_);
  std::optional<SqlStoreResult<InitResult>> slow_init;
  slow->Initialize(1 << 20, Capture(&slow_init));
  std::optional<int32_t> count;
  shard_->GetEntryCountAsync(Capture(&count));
  // Drains only the test's runner. The slow thread stays blocked until the release, so the missing
  // init result below does not depend on timing.
  env_.RunUntilIdle();
  EXPECT_EQ(count, std::optional<int32_t>(0));
  EXPECT_FALSE(slow_init.has_value());
  // Counted before the release, so that a reply posted at once counts.
  const auto posts = env_.GetPostCount();
  release.set_value();
  // The slow thread posts its reply from outside, so the test waits for that post to arrive before
  // it drains the runner.
  env_.WaitForPostCount(posts + 1);
  env_.RunUntilIdle();
  ASSERT_TRUE(slow_init.has_value());
  EXPECT_TRUE(slow_init->has_value());
  // The shard's database is freed on the slow thread, so the shard must go while that thread still
  // takes tasks.
  slow.reset();
  slow_thread.Stop();
  EXPECT_EQ(tasks_.in_flight_count(), 0);
}

// The load is queued first and reads the row while it is still live; the doom runs after it.
// Draining the runner between the two calls would lose the overlap being tested.
TEST_F(SqlStoreShardTest, DoomsDuringALoadStayOutOfTheLoadedIndex) {
  ResId id = Create("key");
  std::optional<SqlStoreError> loaded;
  shard_->LoadInMemoryIndex(Capture(&loaded));
  EXPECT_TRUE(shard_->index_loading());
  std::optional<ResultWithStatus<SqlStoreError>> doomed;
  shard_->DoomEntry(SqlCacheKey("key"), id, false, Capture(&doomed));
  env_.RunUntilIdle();
  EXPECT_EQ(loaded, std::optional<SqlStoreError>(Error::kOk));
  EXPECT_EQ(doomed->result, Error::kOk);
  EXPECT_FALSE(shard_->index()->Contains(SqlCacheKey("key").hash()));
}

TEST_F(SqlStoreShardTest, ADoomTheIndexDoesNotKnowIsRecordedOnce) {
  LoadIndex();
  // A row the index never saw: created behind the shard's back.
  std::optional<ResId> hidden;
  // Goes straight to the database, so the shard gets no result from which to update its index.
  shard_->RunOnDatabaseForTesting(base::BindSingleUse(
      [](std::optional<ResId>* out, SqlStoreDatabase& db) {
        auto made = db.CreateEntry(SqlCacheKey("hidden"), base::WallClockNow(),
                                   false, base::MonotonicNow());
        out->emplace(made.result.value().res_id);
      },
      &hidden));
  env_.RunUntilIdle();
  const char* mismatch = "Net.SqlDiskCache.Backend.IndexMismatch";
  // Sample 2 is kDoomEntry.
  int64_t before = sql::test::HistogramCount(mismatch, 2);
  std::optional<ResultWithStatus<SqlStoreError>> doomed;
  shard_->DoomEntry(SqlCacheKey("hidden"), *hidden, false, Capture(&doomed));
  env_.RunUntilIdle();
  EXPECT_EQ(doomed->result, Error::kOk);
  // The database doomed a row that the index did not hold, which counts as one mismatch.
  EXPECT_EQ(sql::test::HistogramCount(mismatch, 2), before + 1);
  // Tolerated: nothing recorded.
  shard_->DoomEntry(SqlCacheKey("hidden"), *hidden, true, Capture(&doomed));
  env_.RunUntilIdle();
  // The row is already doomed, so no live one is found. With `tolerate_absent` set, the count
  // stays at before + 1.
  EXPECT_EQ(doomed->result, Error::kNotFound);
  EXPECT_EQ(sql::test::HistogramCount(mismatch, 2), before + 1);
}

TEST_F(SqlStoreShardTest, CleanupAndEmptyResume) {
  std::optional<SqlStoreError> cleaned;
  EXPECT_FALSE(shard_->MaybeRunCleanupDoomedEntries(Capture(&cleaned)));
  ResId id = Create("doomed");
  std::optional<ResultWithStatus<SqlStoreError>> doomed;
  shard_->DoomEntry(SqlCacheKey("doomed"), id, true, Capture(&doomed));
  env_.RunUntilIdle();
  LoadIndex();  // Finds the doomed row.
  EXPECT_TRUE(shard_->MaybeRunCleanupDoomedEntries(Capture(&cleaned)));
  // The first call took the list of doomed rows when it posted the clean-up, so a second has
  // nothing left even before the first has run.
  EXPECT_FALSE(shard_->MaybeRunCleanupDoomedEntries(Capture(&cleaned)));
  env_.RunUntilIdle();
  EXPECT_EQ(cleaned, std::optional<SqlStoreError>(Error::kOk));

  std::optional<EvictionResult> resumed;
  shard_->ResumePendingEviction(
      {}, false, base::TaskRunnerRef<OperationsWaitingFlag>(new OperationsWaitingFlag),
      base::TaskRunnerRef<RequiredBytes>(new RequiredBytes(0)),
      Capture(&resumed));
  ASSERT_TRUE(resumed.has_value());  // At once.
  EXPECT_TRUE(resumed->evicted.value().empty());
  // With no victims pending, the answer carries a default-built status.
  EXPECT_EQ(resumed->status, StoreStatus());
}

// All three operations are still queued when the shard goes. OpenEntry's callback is dropped with
// it, while the entry count and the checkpoint still report. The tasks in flight must fall to zero
// in either case.
TEST_F(SqlStoreShardTest, LateResultsOfAGoneShardRunNoCallbacks) {
  std::optional<SqlStoreResult<std::optional<EntryInfo>>> opened;
  std::optional<int32_t> count;
  std::optional<bool> checkpointed;
  shard_->OpenEntry(SqlCacheKey("x"), Capture(&opened));
  shard_->GetEntryCountAsync(Capture(&count));
  shard_->MaybeRunCheckpoint(Capture(&checkpointed));
  shard_.reset();
  env_.RunUntilIdle();
  EXPECT_FALSE(opened.has_value());
  EXPECT_EQ(count, std::optional<int32_t>(0));
  EXPECT_TRUE(checkpointed.has_value());
  EXPECT_EQ(tasks_.in_flight_count(), 0);
}

TEST_F(SqlStoreShardTest, AFailedLoadCanBeTriedAgain) {
  Create("a");
  shard_.reset();
  env_.RunUntilIdle();
  // Installed before the shard is made, so that its database is opened through the failing file
  // system.
  sql::test::ScopedFailingVfsAsDefault failing;
  MakeShard();
  // Armed only after initialization, whose own reads would otherwise use up the failure meant for
  // the load.
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 1);
  std::optional<SqlStoreError> loaded;
  shard_->LoadInMemoryIndex(Capture(&loaded));
  env_.RunUntilIdle();
  EXPECT_EQ(loaded, std::optional<SqlStoreError>(Error::kFailedToExecute));
  // A failed load must clear this flag as well, so that the shard does not look busy loading for
  // ever.
  EXPECT_FALSE(shard_->index_loading());
  LoadIndex();
  EXPECT_TRUE(shard_->index()->Contains(SqlCacheKey("a").hash()));
}

TEST_F(SqlStoreShardTest, EvictionRemovesVictimsFromTheIndex) {
  Create("old");
  Create("new");
  LoadIndex();
  base::TaskRunnerRef<EvictionCandidateAggregator> aggregator(
      new EvictionCandidateAggregator(1, {env_.runner()}));
  std::optional<EvictionResult> evicted;
  // Asks for a single byte, which one entry is enough to cover, so one victim is expected. Of two
  // entries, 2 - 1 = 1 must remain in both the status and the index; which of them went is not
  // checked.
  shard_->StartEviction(
      1, {}, false, base::WallClockNow(), aggregator,
      base::TaskRunnerRef<OperationsWaitingFlag>(new OperationsWaitingFlag),
      base::TaskRunnerRef<RequiredBytes>(new RequiredBytes(1)),
      Capture(&evicted));
  env_.RunUntilIdle();
  ASSERT_TRUE(evicted && evicted->evicted.has_value());
  ASSERT_EQ(evicted->evicted.value().size(), 1u);
  EXPECT_EQ(shard_->status().entry_count, 1);
  EXPECT_EQ(shard_->index()->size(), 1u);
  EXPECT_EQ(tasks_.in_flight_count(), 0);
}

}  // namespace
}  // namespace disk_cache
