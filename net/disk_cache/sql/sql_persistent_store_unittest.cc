#include "net/disk_cache/sql/sql_persistent_store.h"

#include <sys/stat.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/sqlite_shell.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

class SqlPersistentStoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlstore")); }
  // Destroyed stores post their databases' destruction: let it run.
  void TearDown() override { env_.RunUntilIdle(); }
  std::unique_ptr<SqlPersistentStore> Make(int64_t max_bytes,
                                           size_t shards = 3) {
    std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners(
        shards, env_.runner());
    return std::make_unique<SqlPersistentStore>(
        dir_.GetPath(), max_bytes, kDiskCacheKind, std::move(runners), &tasks_);
  }
  Error Init(SqlPersistentStore& store) {
    std::optional<Error> result;
    store.Initialize(base::BindSingleUse(
        [](std::optional<Error>* out, Error e) { *out = e; }, &result));
    env_.RunUntilIdle();
    EXPECT_TRUE(result.has_value());
    return result.value_or(Error::kReservedMax);
  }
  // A key of the given text whose shard is `shard`.
  static std::string KeyInShard(const SqlPersistentStore& store, ShardId shard,
                                int n) {
    for (int i = 0;; ++i) {
      std::string key = "key" + std::to_string(n) + "-" + std::to_string(i);
      if (store.ShardIdForHash(SqlCacheKey(key).hash()) == shard) return key;
    }
  }

  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  SqlAsyncTaskManager tasks_;
};

TEST_F(SqlPersistentStoreTest, ShardsBySignExtendedHash) {
  auto store = Make(0);
  EXPECT_EQ(store->ShardIdForHash(-1), 0);
  EXPECT_EQ(store->ShardIdForHash(4), 1);
  EXPECT_EQ(store->ShardIdForHash(5), 2);
}

TEST_F(SqlPersistentStoreTest, SizesFollowTheMaximum) {
  struct Case {
    int64_t max;
    int64_t high, idle, low, entry;
  } cases[] = {
      {1000000000, 950000000, 925000000, 900000000, 125000000},
      {10000000, 9500000, 9250000, 9000000, 5242880},
      // Past 2^63 / 950 the products would overflow.
      {INT64_MAX, 8762203435012037016, 8531619134090667621,
       8301034833169298226, INT64_MAX / 8},
      {9708812670373449, 9223372036854776, 8980651720095440,
       8737931403336104, 1213601583796681},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    auto store = Make(c.max);
    EXPECT_EQ(store->max_bytes(), 0);  // Until initialised.
    ASSERT_EQ(Init(*store), Error::kOk);
    EXPECT_EQ(store->max_bytes(), c.max);
    EXPECT_EQ(store->high_watermark(), c.high);
    EXPECT_EQ(store->idle_time_high_watermark(), c.idle);
    EXPECT_EQ(store->low_watermark(), c.low);
    EXPECT_EQ(store->max_entry_size(), c.entry);
    store.reset();
    env_.RunUntilIdle();
  }
}

TEST_F(SqlPersistentStoreTest, SerialInitializationStopsAtTheFirstFailure) {
  // A directory where shard 0's database file belongs cannot be opened.
  ASSERT_EQ(mkdir(dir_.GetPath().Append("sqldb0").value().c_str(), 0700), 0);
  auto store = Make(1 << 20);
  store->set_serial_initialize_for_testing(true);
  EXPECT_EQ(Init(*store), Error::kFailedToOpenDatabase);
  struct stat info;
  EXPECT_NE(stat(dir_.GetPath().Append("sqldb1").value().c_str(), &info), 0);
  EXPECT_EQ(store->max_bytes(), 0);
}

TEST_F(SqlPersistentStoreTest, OneIndexLoadForManyCallersInOrder) {
  auto store = Make(1 << 20);
  ASSERT_EQ(Init(*store), Error::kOk);
  EXPECT_EQ(store->GetIndexStateForHash(7), IndexState::kUnknown);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    store->LoadInMemoryIndex(base::BindSingleUse(
        [](std::vector<int>* out, int i, Error e) {
          EXPECT_EQ(e, Error::kOk);
          out->push_back(i);
        },
        &order, i));
  }
  EXPECT_EQ(env_.runner()->GetPendingTaskCount(), 3u);  // One per shard.
  env_.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  store->LoadInMemoryIndex(base::BindSingleUse(
      [](std::vector<int>* out, Error) { out->push_back(3); }, &order));
  EXPECT_EQ(order.size(), 4u);  // At once.
  EXPECT_EQ(store->GetIndexStateForHash(7), IndexState::kAbsent);
  std::optional<Error> cleaned;
  EXPECT_FALSE(store->MaybeRunCleanupDoomedEntries(base::BindSingleUse(
      [](std::optional<Error>* out, Error e) { *out = e; }, &cleaned)));
  env_.RunUntilIdle();
  EXPECT_FALSE(cleaned.has_value());
}

// A failed index load is final for the store: later callers get the
// failure at once, and nothing is loaded again.
TEST_F(SqlPersistentStoreTest, AFailedIndexLoadIsFinal) {
  {
    auto store = Make(1 << 20);
    ASSERT_EQ(Init(*store), Error::kOk);
    for (ShardId shard : {0, 1, 2}) {
      const SqlCacheKey key(KeyInShard(*store, shard, shard));
      store->ShardForKey(key).CreateEntry(
          key, base::WallClockNow(),
          base::BindSingleUse([](ResultWithStatus<SqlStoreResult<EntryInfo>> r) {
            EXPECT_TRUE(r.result.has_value());
          }));
    }
    env_.RunUntilIdle();
  }
  env_.RunUntilIdle();
  // Reopened, the rows are read from the files again: the first read fails.
  sql::test::ScopedFailingVfsAsDefault failing;
  auto store = Make(1 << 20);
  ASSERT_EQ(Init(*store), Error::kOk);
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 1);
  std::vector<Error> results;
  auto record = [&results] {
    return base::BindSingleUse([](std::vector<Error>* out, Error e) { out->push_back(e); },
                               &results);
  };
  store->LoadInMemoryIndex(record());
  env_.RunUntilIdle();
  ASSERT_EQ(results, std::vector<Error>{Error::kFailedToExecute});
  store->LoadInMemoryIndex(record());
  EXPECT_EQ(results, (std::vector<Error>{Error::kFailedToExecute, Error::kFailedToExecute}))
      << "answered at once";
  EXPECT_EQ(env_.runner()->GetPendingTaskCount(), 0u) << "no second load";
}

// The whole-cache figures add the shards' own, read from their files: two
// damaged files near the type's bound must give the bound, not a wrapped
// (negative) figure that callers would read as an error.
TEST_F(SqlPersistentStoreTest, WholeCacheSumsStickAtTheBound) {
  {
    auto store = Make(1 << 20, /*shards=*/2);
    ASSERT_EQ(Init(*store), Error::kOk);
  }
  env_.RunUntilIdle();
  for (const char* file : {"sqldb0", "sqldb1"}) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(
        dir_.GetPath().Append(file).value(),
        "UPDATE meta SET value=9000000000000000000 WHERE key='TotalSize';"
        "UPDATE meta SET value=2147483647 WHERE key='EntryCount';");
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  auto store = Make(1 << 20, /*shards=*/2);
  ASSERT_EQ(Init(*store), Error::kOk);
  std::optional<SqlStoreResult<int64_t>> size;
  store->CalculateSizeOfEntriesBetween(
      base::WallTime::Min(), base::WallTime::Max(),
      base::BindSingleUse(
          [](std::optional<SqlStoreResult<int64_t>>* out,
             SqlStoreResult<int64_t> r) { out->emplace(std::move(r)); },
          &size));
  std::optional<int32_t> count;
  store->GetEntryCountAsync(base::BindSingleUse(
      [](std::optional<int32_t>* out, int32_t n) { *out = n; }, &count));
  env_.RunUntilIdle();
  ASSERT_TRUE(size.has_value());
  ASSERT_TRUE(size->has_value());
  EXPECT_EQ(size->value(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(count, std::optional<int32_t>(std::numeric_limits<int32_t>::max()));
  EXPECT_EQ(store->GetSizeOfAllEntries(), std::numeric_limits<int64_t>::max());
}

TEST_F(SqlPersistentStoreTest, IterationWalksTheShardsInOrder) {
  auto store = Make(1 << 20);
  ASSERT_EQ(Init(*store), Error::kOk);
  std::vector<std::string> made;
  for (ShardId shard : {2, 0, 1, 0}) {
    std::string key = KeyInShard(*store, shard, static_cast<int>(made.size()));
    store->ShardForKey(SqlCacheKey(key))
        .CreateEntry(SqlCacheKey(key), base::WallClockNow(),
                     base::BindSingleUse(
                         [](ResultWithStatus<SqlStoreResult<EntryInfo>> r) {
                           EXPECT_TRUE(r.result.has_value());
                         }));
    made.push_back(key);
  }
  env_.RunUntilIdle();
  std::vector<std::string> seen;
  ResIdAndShardId cursor;
  while (true) {
    std::optional<std::optional<OpenNextEntryResult>> next;
    store->OpenNextEntry(
        cursor, base::BindSingleUse(
                    [](std::optional<std::optional<OpenNextEntryResult>>* out,
                       std::optional<OpenNextEntryResult> r) {
                      out->emplace(std::move(r));
                    },
                    &next));
    env_.RunUntilIdle();
    ASSERT_TRUE(next.has_value());
    if (!*next) break;
    seen.push_back((*next)->key.string());
    cursor = (*next)->position;
  }
  // Shard 0 newest first, then shard 1, then shard 2.
  EXPECT_EQ(seen, (std::vector<std::string>{made[3], made[1], made[2], made[0]}));
  std::optional<int32_t> count;
  store->GetEntryCountAsync(base::BindSingleUse(
      [](std::optional<int32_t>* out, int32_t n) { *out = n; }, &count));
  env_.RunUntilIdle();
  EXPECT_EQ(count, std::optional<int32_t>(4));
  EXPECT_GT(store->GetSizeOfAllEntries(), 4 * 300);
}

// Entries of 300 + `key_size` bytes each, in one shard of a 1,000-byte cache.
class SqlPersistentStoreEvictionTest : public SqlPersistentStoreTest {
 protected:
  void Fill(int count, size_t key_size, int64_t max_bytes = 1000) {
    store_ = Make(max_bytes, 1);
    ASSERT_EQ(Init(*store_), Error::kOk);
    for (int i = 0; i < count; ++i) {
      std::string key = std::to_string(i);
      key.resize(key_size, 'k');
      store_->ShardForKey(SqlCacheKey(key)).CreateEntry(
          SqlCacheKey(key), base::WallClockNow(),
          base::BindSingleUse(
              [](ResultWithStatus<SqlStoreResult<EntryInfo>> r) {
                EXPECT_TRUE(r.result.has_value());
              }));
    }
    env_.RunUntilIdle();
  }
  Error Pass(bool idle, bool operations_waiting = false) {
    std::optional<Error> result;
    base::TaskRunnerRef<OperationsWaitingFlag> waiting(new OperationsWaitingFlag);
    waiting->set_value(operations_waiting);
    store_->StartEviction(
        {}, idle, waiting,
        base::BindSingleUse([](std::optional<Error>* out, Error e) { *out = e; },
                            &result));
    // A pass that is not over at once runs, and asks for no other.
    if (!result) {
      EXPECT_TRUE(store_->eviction_running());
      EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNotNeeded);
    }
    env_.RunUntilIdle();
    EXPECT_FALSE(store_->eviction_running());
    return result.value_or(Error::kReservedMax);
  }
  void TearDown() override {
    store_.reset();
    SqlPersistentStoreTest::TearDown();
  }
  std::unique_ptr<SqlPersistentStore> store_;
};

TEST_F(SqlPersistentStoreEvictionTest, AboveTheIdleWatermarkOnlyIdlePassesEvict) {
  Fill(3, 10);  // 930 bytes.
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 930);
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kIdleTime);
  EXPECT_EQ(Pass(false), Error::kOk);
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 930);
  EXPECT_EQ(Pass(true), Error::kOk);  // 30 bytes to free: one entry.
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 620);
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNotNeeded);
}

TEST_F(SqlPersistentStoreEvictionTest, AboveTheHighWatermarkEveryPassEvicts) {
  Fill(3, 20);  // 960 bytes.
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNeeded);
  const char* count = "Net.SqlDiskCache.Backend.RunNewEviction.EntryCount";
  int64_t before = sql::test::HistogramCount(count, 1);
  EXPECT_EQ(Pass(false), Error::kOk);  // 60 bytes to free: one entry.
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 640);
  EXPECT_EQ(sql::test::HistogramCount(count, 1), before + 1);
}

TEST_F(SqlPersistentStoreEvictionTest, TheHighWatermarkItselfIsNotAbove) {
  Fill(1, 650);  // 950 bytes.
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kIdleTime);
}

// Waiting operations stop a pass once its required bytes are freed; the
// victims left over make the next pass resume them before selecting anew.
TEST_F(SqlPersistentStoreEvictionTest, LeftOverVictimsAreResumedFirst) {
  Fill(31, 10, 10000);  // 31 x 310 = 9,610 bytes; high watermark 9,500.
  ASSERT_EQ(store_->GetSizeOfAllEntries(), 9610);
  // Size to remove 610 (two victims), required bytes 110 (one victim).
  EXPECT_EQ(Pass(false, /*operations_waiting=*/true), Error::kOk);
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 9300);
  ASSERT_TRUE(store_->ShardForKey(SqlCacheKey("0")).has_pending_eviction());
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNeeded);

  // Under the high watermark with operations waiting: done at once, and
  // nothing is recorded.
  const char* resumed = "Net.SqlDiskCache.Backend.ResumeEviction.Result";
  const int64_t before = sql::test::HistogramCount(resumed, 0);
  EXPECT_EQ(Pass(false, true), Error::kOk);
  EXPECT_EQ(sql::test::HistogramCount(resumed, 0), before);
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 9300);

  // Without waiting operations the left-over victim goes; no new selection
  // follows, the cache being under its threshold then.
  const char* fresh = "Net.SqlDiskCache.Backend.RunNewEviction.Result";
  const int64_t fresh_before = sql::test::HistogramCount(fresh, 0);
  EXPECT_EQ(Pass(false), Error::kOk);
  EXPECT_EQ(sql::test::HistogramCount(resumed, 0), before + 1);
  EXPECT_EQ(sql::test::HistogramCount(fresh, 0), fresh_before);
  EXPECT_EQ(store_->GetSizeOfAllEntries(), 8990);
  EXPECT_FALSE(store_->ShardForKey(SqlCacheKey("0")).has_pending_eviction());
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNotNeeded);
}


// With the index loaded during initialisation, a shard whose load failed
// there has none: eviction, which works from the indexes, loads the missing
// one first and reports its failure rather than running without it.
TEST_F(SqlPersistentStoreEvictionTest, AnIndexMissingAfterInitIsLoadedBeforeEviction) {
  {
    store_ = Make(1000, 2);
    ASSERT_EQ(Init(*store_), Error::kOk);
    // Three entries of 320 bytes in shard 0: above the high watermark.
    for (int n = 0, made = 0; made < 3; ++n) {
      std::string key = std::to_string(n);
      key.resize(20, 'k');
      const SqlCacheKey cache_key(key);
      if (store_->ShardIdForHash(cache_key.hash()) != 0) continue;
      ++made;
      store_->ShardForKey(cache_key).CreateEntry(
          cache_key, base::WallClockNow(),
          base::BindSingleUse([](ResultWithStatus<SqlStoreResult<EntryInfo>> r) {
            EXPECT_TRUE(r.result.has_value());
          }));
    }
    env_.RunUntilIdle();
    store_.reset();
  }
  env_.RunUntilIdle();
  // Shard 1's rows can no longer be read for its index.
  sql::test::ShellResult result = sql::test::RunSqliteShell(
      dir_.GetPath().Append("sqldb1").value(),
      "DROP INDEX index_live_resources_hints;"
      "ALTER TABLE resources DROP COLUMN hints;");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  base::ScopedFeatureStateForTesting experiment("DiskCacheBackendExperiment", true);
  base::ScopedFeatureParamsForTesting on_init(
      kDiskCacheBackendExperimentForTesting(),
      {{"SqlDiskCacheLoadIndexOnInit", "true"}});
  store_ = Make(1000, 2);
  ASSERT_EQ(Init(*store_), Error::kOk);
  const int32_t in_shard_0 = SqlCacheKey(KeyInShard(*store_, 0, 9)).hash();
  const int32_t in_shard_1 = SqlCacheKey(KeyInShard(*store_, 1, 9)).hash();
  EXPECT_EQ(store_->GetIndexStateForHash(in_shard_0), IndexState::kAbsent);
  EXPECT_EQ(store_->GetIndexStateForHash(in_shard_1), IndexState::kUnknown);
  EXPECT_EQ(store_->GetEvictionUrgency(), EvictionUrgency::kNeeded);
  // The shard's database closed itself on the failed read at
  // initialisation: the second load reports that.
  EXPECT_EQ(Pass(false), Error::kDatabaseClosed);
  EXPECT_EQ(store_->GetIndexStateForHash(in_shard_0), IndexState::kAbsent)
      << "the loaded shard kept its index";
}

}  // namespace
}  // namespace disk_cache
