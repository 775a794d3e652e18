/*
 * Checks SqlStoreDatabase from two sides: through its own calls, and through the SQLite shell,
 * which reads or edits the file while the store is closed. A test that needs stored state fills a
 * store in an inner scope, lets it close, changes the file or puts a failing file layer
 * underneath, and then opens a second store on the same path. Outcomes are judged by the returned
 * value or error, the running StoreStatus and the change in histogram counts.
 */
#include "net/disk_cache/sql/sql_store_database.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/sqlite_shell.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// The shell's .schema output is compared with this byte for byte, so spacing and the order of
// creation both count. sqlite_sequence is SQLite's own table: it appears when the first
// AUTOINCREMENT table is made, hence its place between resources and blobs.
constexpr char kExpectedSchema[] =
    "CREATE TABLE resources(res_id INTEGER NOT NULL PRIMARY KEY "
    "AUTOINCREMENT,last_used INTEGER NOT NULL,hints INTEGER NOT NULL,body_end "
    "INTEGER NOT NULL,bytes_usage INTEGER NOT NULL,doomed INTEGER NOT "
    "NULL,check_sum INTEGER NOT NULL,cache_key_hash INTEGER NOT NULL,cache_key "
    "TEXT NOT NULL,head BLOB);\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    "CREATE TABLE blobs(blob_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "res_id INTEGER NOT NULL,start INTEGER NOT NULL,end INTEGER NOT "
    "NULL,check_sum INTEGER NOT NULL,blob BLOB NOT NULL);\n"
    "CREATE INDEX index_resources_cache_key_hash_doomed ON "
    "resources(cache_key_hash, doomed);\n"
    "CREATE INDEX index_live_resources_last_used_bytes_usage ON "
    "resources(last_used, bytes_usage) WHERE doomed=0;\n"
    "CREATE INDEX index_live_resources_hints ON resources(hints) WHERE "
    "hints!=0 AND doomed=0;\n"
    "CREATE UNIQUE INDEX index_blobs_res_id_start ON blobs(res_id, start);\n"
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
    "LONGVARCHAR);\n";

class SqlStoreDatabaseTest : public testing::Test {
 protected:
  // Only the path of the cache directory is set here; creating the directory is left to the store.
  // OperationsBeforeInitializeTouchNothing relies on its absence, and a test that plants a file
  // beforehand has to call mkdir itself.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlstore"));
    cache_dir_ = dir_.GetPath().Append("cache");
  }

  std::unique_ptr<SqlStoreDatabase> MakeStore(ShardId shard = 0) {
    return std::make_unique<SqlStoreDatabase>(shard, cache_dir_,
                                              kDiskCacheKind, read_budget_);
  }
  // Uses EXPECT because gtest's fatal assertions return void and so can't stand in a function with
  // a result. After a failure the caller still gets the store, and its later checks run too.
  std::unique_ptr<SqlStoreDatabase> OpenStore(ShardId shard = 0) {
    auto store = MakeStore(shard);
    auto result = store->Initialize(1 << 20, base::MonotonicNow());
    EXPECT_TRUE(result.has_value()) << static_cast<int>(result.error());
    return store;
  }
  // Each shard has its own file: shard 3 lives in cache/sqldb3.
  std::string DbPath(ShardId shard = 0) {
    return cache_dir_.Append("sqldb" + std::to_string(shard)).value();
  }
  // The shell's answer; the store must be closed (it locks its file).
  std::string Shell(const std::string& script, ShardId shard = 0) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(DbPath(shard),
                                                              script);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  static base::MonotonicTime Now() { return base::MonotonicNow(); }
  static base::WallTime At(int64_t us) {
    return base::WallTime::FromMicroseconds(us);
  }

  base::ScopedTempDir dir_;
  base::FilePath cache_dir_;
  base::TaskRunnerRef<SharedBufferBudget> read_budget_{
      new SharedBufferBudget(1 << 20)};
};

TEST_F(SqlStoreDatabaseTest, InitializeCreatesTheSchemaTheShellReads) {
  {
    auto store = MakeStore(3);
    auto result = store->Initialize(0, Now());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result.value().max_bytes.has_value());  // Shard 0 only.
    EXPECT_EQ(result.value().status, StoreStatus());
    EXPECT_GT(result.value().database_size, 0);
  }
  EXPECT_EQ(Shell(".schema", 3), kExpectedSchema);
  // ORDER BY key compares bytes, so the capitalised keys come before the lower-case ones. Both
  // counters are already stored as 0 in a new database, which matters because a missing EntryCount
  // makes the next open recount the rows.
  EXPECT_EQ(Shell("SELECT key, value FROM meta ORDER BY key;", 3),
            "EntryCount|0\nTotalSize|0\nlast_compatible_version|8\n"
            "mmap_status|-1\nversion|8\n");
}

TEST_F(SqlStoreDatabaseTest, ShardZeroReportsTheMaximumSize) {
  auto store = MakeStore(0);
  auto given = store->Initialize(12345, Now());
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given.value().max_bytes, std::optional<int64_t>(12345));
  auto other = MakeStore(1);
  auto suggested = other->Initialize(0, Now());
  ASSERT_TRUE(suggested.has_value());
  EXPECT_FALSE(suggested.value().max_bytes.has_value());
}

TEST_F(SqlStoreDatabaseTest, ReopeningKeepsRowsAndCounts) {
  {
    auto store = OpenStore();
    EXPECT_TRUE(store->CreateEntry(SqlCacheKey("a"), At(10), false, Now())
                    .result.has_value());
    EXPECT_TRUE(store->CreateEntry(SqlCacheKey("bcd"), At(20), false, Now())
                    .result.has_value());
  }
  auto store = OpenStore();
  // Two entries, and a size of 1 byte for "a" plus 3 for "bcd": with no head or body written, only
  // the key lengths count.
  EXPECT_EQ(store->store_status(), (StoreStatus{2, 4}));
  auto found = store->OpenEntry(SqlCacheKey("bcd"), Now());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->last_used, At(20));
}

// Each case opens a store whose meta table was edited while it was closed, and checks the counts
// it starts with. {0, 0} means that the rows were thrown away; {2, 4} means that they survived,
// with 1 byte for "a" and 3 for "xyz".
TEST_F(SqlStoreDatabaseTest, StoredMetaStatesOnOpen) {
  // corruption says whether the open must also add a sample to the ResultWithCorruption histogram.
  // A stored count that can't be true does so; a version mismatch or a missing count doesn't.
  struct Case {
    const char* edit;  // Shell script run on a store with two entries.
    StoreStatus status;
    bool corruption;
  } cases[] = {
      // Incompatible versions raze.
      {"UPDATE meta SET value=7 WHERE key='version';", {0, 0}, false},
      {"UPDATE meta SET value=9 WHERE key='last_compatible_version';",
       {0, 0}, false},
      // An impossible count is recounted from the rows.
      {"UPDATE meta SET value=3000000000 WHERE key='EntryCount';", {2, 4},
       true},
      {"UPDATE meta SET value=-5 WHERE key='TotalSize';", {2, 4}, true},
      // A missing count is recounted too, not taken as zero.
      {"DELETE FROM meta WHERE key='EntryCount';", {2, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    ASSERT_TRUE(dir_.Delete());
    ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlstore"));
    cache_dir_ = dir_.GetPath().Append("cache");
    {
      auto store = OpenStore();
      ASSERT_TRUE(store->CreateEntry(SqlCacheKey("a"), At(1), false, Now())
                      .result.has_value());
      ASSERT_TRUE(store->CreateEntry(SqlCacheKey("xyz"), At(2), false, Now())
                      .result.has_value());
    }
    Shell(c.edit);
    const char* with_corruption =
        "Net.SqlDiskCache.Backend.Initialize.ResultWithCorruption";
    // Histogram counts add up over the whole process, so only the difference across the second
    // open says anything.
    int64_t before = sql::test::HistogramCount(with_corruption, 0);
    auto store = OpenStore();
    EXPECT_EQ(store->store_status(), c.status);
    EXPECT_EQ(sql::test::HistogramCount(with_corruption, 0),
              before + (c.corruption ? 1 : 0));
  }
}

TEST_F(SqlStoreDatabaseTest, OperationsBeforeInitializeTouchNothing) {
  auto store = MakeStore();
  EXPECT_EQ(store->OpenEntry(SqlCacheKey("a"), Now()).error(),
            Error::kNotInitialized);
  EXPECT_EQ(store->DeleteAllEntries(Now()).result, Error::kNotInitialized);
  struct stat info;
  EXPECT_NE(stat(cache_dir_.value().c_str(), &info), 0);
}

// Follows one key through its rows, with the status as entry count and total key bytes: {1, 3}
// after the first create, {2, 6} after the second, {1, 3} once the first row is doomed, still {1,
// 3} when that row is deleted, and {0, 0} after the live delete.
TEST_F(SqlStoreDatabaseTest, EntryLifecycle) {
  auto store = OpenStore();
  SqlCacheKey key("key");
  auto created = store->CreateEntry(key, At(100), /*may_exist=*/true, Now());
  ASSERT_TRUE(created.result.has_value());
  EXPECT_FALSE(created.result.value().opened);
  EXPECT_EQ(created.status, (StoreStatus{1, 3}));
  const ResId first = created.result.value().res_id;

  EXPECT_EQ(store->CreateEntry(key, At(101), true, Now()).result.error(),
            Error::kAlreadyExists);
  // With may_exist false the database skips the lookup that refused the create above, and a second
  // live row for the same key goes in. Here that is done on purpose, to get two rows.
  auto second = store->CreateEntry(key, At(102), false, Now());
  ASSERT_TRUE(second.result.has_value());
  EXPECT_GT(second.result.value().res_id, first);
  EXPECT_EQ(second.status, (StoreStatus{2, 6}));
  // Lookups return the newer of two live rows.
  auto opened = store->OpenOrCreateEntry(key, At(103), Now());
  ASSERT_TRUE(opened.result.has_value());
  EXPECT_TRUE(opened.result.value().opened);
  EXPECT_EQ(opened.result.value().res_id, second.result.value().res_id);

  EXPECT_EQ(store->DeleteDoomedEntry(key, first, Now()).result,
            Error::kNotFound);  // Still live.
  auto doomed = store->DoomEntry(key, first, Now());
  EXPECT_EQ(doomed.result, Error::kOk);
  EXPECT_EQ(doomed.status, (StoreStatus{1, 3}));
  EXPECT_EQ(store->DoomEntry(key, first, Now()).result, Error::kNotFound);
  // The counts were lowered when the row was doomed; deleting it now must not lower them again.
  auto removed = store->DeleteDoomedEntry(key, first, Now());
  EXPECT_EQ(removed.result, Error::kOk);
  EXPECT_EQ(removed.status, (StoreStatus{1, 3}));

  EXPECT_EQ(store->UpdateEntryLastUsedByKey(key, At(500), Now()), Error::kOk);
  EXPECT_EQ(store->UpdateEntryLastUsedByKey(SqlCacheKey("none"), At(1), Now()),
            Error::kNotFound);
  // The result lists the ids of the removed rows. The first row is already gone, so only the
  // second id may appear. SqlStoreShard uses such a list to bring its index up to date.
  auto deleted = store->DeleteLiveEntry(key, Now());
  ASSERT_TRUE(deleted.result.has_value());
  EXPECT_EQ(deleted.result.value(),
            std::vector<ResId>{second.result.value().res_id});
  EXPECT_EQ(deleted.status, StoreStatus());
  EXPECT_EQ(store->DeleteLiveEntry(key, Now()).result.error(),
            Error::kNotFound);
}

// A row made by open-or-create carries the caller's time, not the system
// clock's, like one made by create.
TEST_F(SqlStoreDatabaseTest, OpenOrCreateStampsTheGivenTime) {
  auto store = OpenStore();
  SqlCacheKey key("fresh");
  auto made = store->OpenOrCreateEntry(key, At(77), Now());
  ASSERT_TRUE(made.result.has_value());
  EXPECT_FALSE(made.result.value().opened);
  EXPECT_EQ(made.result.value().last_used, At(77));
  auto found = store->OpenEntry(key, Now());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->last_used, At(77));
  // An existing row keeps its time.
  auto again = store->OpenOrCreateEntry(key, At(900), Now());
  ASSERT_TRUE(again.result.has_value());
  EXPECT_TRUE(again.result.value().opened);
  EXPECT_EQ(again.result.value().last_used, At(77));
}

// Four entries with keys of 3 bytes at times 10, 20, 30 and 40. The start of a range is included
// and the end is not, so [20, 40) covers 20 and 30.
TEST_F(SqlStoreDatabaseTest, TimeRangesAreHalfOpen) {
  auto store = OpenStore();
  std::vector<ResId> ids;
  for (int64_t t : {10, 20, 30, 40}) {
    auto created =
        store->CreateEntry(SqlCacheKey("k" + std::to_string(t)), At(t), false,
                           Now());
    ASSERT_TRUE(created.result.has_value());
    ids.push_back(created.result.value().res_id);
  }
  const char* ran =
      "Net.SqlDiskCache.Backend.CalculateSizeOfEntriesBetween2.Result";
  const int64_t ran_before = sql::test::HistogramCount(ran, 0);
  // Each entry counts as its 3 key bytes plus a fixed 300: two entries give 606, and the whole
  // range below gives 4 * 303 = 1212.
  EXPECT_EQ(store->CalculateSizeOfEntriesBetween(At(20), At(40), Now()).value(),
            2 * (3 + 300));
  EXPECT_EQ(sql::test::HistogramCount(ran, 0), ran_before + 1);
  // The whole time range is answered from the store status, not a query.
  EXPECT_EQ(store
                ->CalculateSizeOfEntriesBetween(base::WallTime::Min(),
                                                base::WallTime::Max(), Now())
                .value(),
            4 * (3 + 300));
  EXPECT_EQ(sql::test::HistogramCount(ran, 0), ran_before + 1);
  auto none = store->DeleteLiveEntriesBetween(At(50), At(60), {}, Now());
  ASSERT_TRUE(none.result.has_value());
  EXPECT_TRUE(none.result.value().empty());
  // [20, 40) without the excluded 30.
  auto deleted =
      store->DeleteLiveEntriesBetween(At(20), At(40), {ids[2]}, Now());
  ASSERT_TRUE(deleted.result.has_value());
  EXPECT_EQ(deleted.result.value(), std::vector<ResId>{ids[1]});
  // Only the entry at 20 went: 30 is excluded by its id, and 40 lies on the open end. Three remain
  // with 9 key bytes; the fixed 300 per entry isn't part of the status.
  EXPECT_EQ(deleted.status, (StoreStatus{3, 9}));
}

// The three rows share one last_used, so the order of iteration below can't come from the time. It
// follows the order in which the rows were made, backwards.
TEST_F(SqlStoreDatabaseTest, ChangedHeadFailsItsChecksum) {
  {
    auto store = OpenStore();
    for (const char* key : {"old", "changed", "new"}) {
      ASSERT_TRUE(store->CreateEntry(SqlCacheKey(key), At(1), false, Now())
                      .result.has_value());
    }
  }
  // The edit replaces head but leaves check_sum as it was, so the two no longer agree.
  Shell("UPDATE resources SET head=x'00' WHERE cache_key='changed';");
  auto store = OpenStore();
  EXPECT_EQ(store->OpenEntry(SqlCacheKey("changed"), Now()).error(),
            Error::kCheckSumError);
  // Iteration skips the damaged row, newest first.
  std::vector<std::string> keys;
  ResIdAndShardId cursor;
  const char* corrupt = "Net.SqlDiskCache.Backend.OpenNextEntry.ResultWithCorruption";
  int64_t before = sql::test::HistogramCount(corrupt, 0);
  while (true) {
    auto next = store->OpenNextEntry(cursor, Now());
    ASSERT_TRUE(next.has_value());
    if (!next.value()) break;
    keys.push_back(next.value()->key.string());
    cursor = next.value()->position;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(sql::test::HistogramCount(corrupt, 0), before + 1);
}

// Two keys of one hash: the hash only narrows the lookup, the key decides.
TEST_F(SqlStoreDatabaseTest, KeysSharingAHashStaySeparate) {
  // Searches for a colliding pair instead of hard-coding one, so the test doesn't depend on
  // particular hash values. With 32-bit hashes spread evenly, a first collision is likely after
  // about 77,000 keys, and a million keys hold some 116 colliding pairs.
  std::unordered_map<int32_t, std::string> seen;
  std::optional<std::pair<std::string, std::string>> pair;
  for (int i = 0; i < 1000000 && !pair; ++i) {
    std::string text = "k" + std::to_string(i);
    auto [it, inserted] = seen.emplace(SqlCacheKey(text).hash(), text);
    if (!inserted) pair.emplace(it->second, text);
  }
  ASSERT_TRUE(pair.has_value());
  SqlCacheKey first(pair->first);
  SqlCacheKey second(pair->second);
  ASSERT_EQ(first.hash(), second.hash());
  auto store = OpenStore();
  auto made_first = store->CreateEntry(first, At(1), true, Now());
  auto made_second = store->CreateEntry(second, At(2), true, Now());
  ASSERT_TRUE(made_first.result.has_value());
  ASSERT_TRUE(made_second.result.has_value());  // Not kAlreadyExists.
  for (const auto& [key, made] :
       {std::pair(first, made_first.result.value().res_id),
        std::pair(second, made_second.result.value().res_id)}) {
    auto found = store->OpenEntry(key, Now());
    ASSERT_TRUE(found.has_value() && found.value().has_value());
    EXPECT_EQ(found.value()->res_id, made);
  }
  // Both rows are in the index under one hash. Contains can only say that some row has it, and
  // GetResId gives no id because there isn't a single answer. That is why the shard takes a hit as
  // a maybe and leaves the decision to the database.
  auto loaded = store->LoadInMemoryIndex();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded.value().index.Contains(first.hash()));
  EXPECT_EQ(loaded.value().index.GetResId(first.hash()), std::nullopt);
  EXPECT_EQ(loaded.value().index.size(), 2u);
  auto deleted = store->DeleteLiveEntry(first, Now());
  ASSERT_TRUE(deleted.result.has_value());
  EXPECT_EQ(deleted.result.value(),
            std::vector<ResId>{made_first.result.value().res_id});
  auto kept = store->OpenEntry(second, Now());
  ASSERT_TRUE(kept.has_value() && kept.value().has_value());
}

// A commit that fails leaves the running counts as they were, and the
// store goes on.
TEST_F(SqlStoreDatabaseTest, AFailedCommitKeepsTheStatus) {
  {
    auto first = OpenStore();
    ASSERT_TRUE(first->CreateEntry(SqlCacheKey("kept"), At(1), false, Now())
                    .result.has_value());
  }
  // Installed before the store is opened, because a SQLite connection keeps the VFS it was opened
  // with. The entry above was written through the ordinary one.
  sql::test::ScopedFailingVfsAsDefault failing;
  auto store = OpenStore();
  const StoreStatus before = store->store_status();
  // The log is written at the commit only: its first write fails.
  sql::test::FailNthFileOp(sql::test::FileOp::kWrite, 1);
  auto failed = store->CreateEntry(SqlCacheKey("lost"), At(2), false, Now());
  EXPECT_EQ(failed.result.error(), Error::kFailedToCommitTransaction);
  // The status stays at one entry and 4 bytes for "kept"; had the insert been counted before the
  // commit, it would read {2, 8}.
  EXPECT_EQ(failed.status, before);
  EXPECT_EQ(store->store_status(), before);
  // A failed commit isn't handled like corruption: the connection stays open, so work can go on
  // once the failure is cleared.
  EXPECT_TRUE(store->database_for_testing().is_open());
  sql::test::ResetFailingVfs();
  auto found = store->OpenEntry(SqlCacheKey("lost"), Now());
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found.value().has_value()) << "nothing was committed";
  auto made = store->CreateEntry(SqlCacheKey("next"), At(3), false, Now());
  ASSERT_TRUE(made.result.has_value());
  EXPECT_EQ(made.status,
            (StoreStatus{before.entry_count + 1, before.total_size + 4}));
}

// A damaged table is a catastrophic error: the store razes and closes its
// database at once, every later operation finds it closed, and the next
// store on the file starts empty.
TEST_F(SqlStoreDatabaseTest, ACorruptTableRazesAndClosesTheDatabase) {
  {
    auto store = OpenStore();
    // Keys of over 3000 bytes make 200 rows take more than 600,000 bytes, so the table reaches far
    // beyond the pages that are spared below.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(store->CreateEntry(SqlCacheKey(std::string(3000, 'k') + std::to_string(i)),
                                     At(i), false, Now())
                      .result.has_value());
    }
  }
  {
    // Everything past the first pages (schema and meta) becomes garbage.
    std::fstream file(DbPath(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // 64 pages of 4096 bytes are 262,144. The check also keeps the length of the garbage, size
    // minus 65,536, well above zero.
    ASSERT_GT(size, 64 * 4096);
    file.seekp(16 * 4096);
    const std::string garbage(static_cast<size_t>(size - 16 * 4096), '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const int64_t corrupt_reports = sql::test::HistogramCount(
      "Net.SqlDiskCache.Backend.SqliteError", 9);  // SQLITE_CORRUPT's bucket.
  // Opening still succeeds, because what it reads lies in the spared first 65,536 bytes; the
  // damage shows only when the delete walks the rows.
  auto store = OpenStore();
  auto deleted = store->DeleteLiveEntriesBetween(At(0), At(1000), {}, Now());
  EXPECT_FALSE(deleted.result.has_value());
  EXPECT_GE(sql::test::HistogramCount("Net.SqlDiskCache.Backend.SqliteError", 9),
            corrupt_reports + 1);
  EXPECT_FALSE(store->database_for_testing().is_open());
  EXPECT_EQ(store->store_status(), StoreStatus());
  // kDatabaseClosed and not kNotInitialized: the store was initialized and has since given up its
  // database.
  EXPECT_EQ(store->OpenEntry(SqlCacheKey("a"), Now()).error(), Error::kDatabaseClosed);
  store.reset();
  auto reopened = OpenStore();
  EXPECT_EQ(reopened->store_status(), StoreStatus());
  reopened.reset();
  EXPECT_EQ(Shell("SELECT count(*) FROM resources;"), "0\n");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
}

// A shard file that is no database at all is razed where it lies, under
// the store's exclusive lock, and the store starts empty on it.
TEST_F(SqlStoreDatabaseTest, AShardFileOfRandomBytesIsRazedInPlace) {
  ASSERT_EQ(mkdir(cache_dir_.value().c_str(), 0700), 0);
  {
    std::ofstream file(DbPath(), std::ios::binary);
    // The pattern starts with the bytes 7, 138 and 13, so the file lacks the "SQLite format 3"
    // header by which SQLite knows its files.
    for (int i = 0; i < 20000; ++i) file.put(static_cast<char>(i * 131 + 7));
  }
  const char* razes = "Sql.Database.RazeTime.HttpCacheDiskCache";
  const char* failures = "Sql.Database.Raze.FailureReason.HttpCacheDiskCache";
  const int64_t razes_before = sql::test::HistogramTotal(razes);
  const int64_t failures_before = sql::test::HistogramTotal(failures);
  {
    auto store = OpenStore();
    EXPECT_EQ(sql::test::HistogramTotal(razes), razes_before + 1);
    EXPECT_EQ(sql::test::HistogramTotal(failures), failures_before);
    EXPECT_EQ(store->store_status(), StoreStatus());
    EXPECT_TRUE(store->CreateEntry(SqlCacheKey("a"), At(10), false, Now())
                    .result.has_value());
  }
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM resources;"), "1\n");
}

// Failures in the middle of reading rows: each must be an error and leave
// the database and the status as they were.
TEST_F(SqlStoreDatabaseTest, ReadFailuresAreErrorsNotShortAnswers) {
  {
    auto store = OpenStore();
    for (int i = 0; i < 200; ++i) {
      std::string key = std::string(3000, 'k') + std::to_string(i);
      ASSERT_TRUE(
          store->CreateEntry(SqlCacheKey(key), At(i), false, Now())
              .result.has_value());
    }
  }
  sql::test::ScopedFailingVfsAsDefault failing;
  // A new connection starts with an empty page cache, so its queries have to read from the file,
  // where the failures are planted.
  auto store = OpenStore();
  const StoreStatus before = store->store_status();
  ASSERT_EQ(before.entry_count, 200);
  // The range query reads the time index first: fail that read, so the
  // query stops before its first row.
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 1);
  auto deleted = store->DeleteLiveEntriesBetween(At(0), At(1000), {}, Now());
  // Success with an empty list would tell the caller that no row matched; the error says that the
  // answer is unknown.
  EXPECT_EQ(deleted.result.error(), Error::kFailedToExecute);
  EXPECT_EQ(deleted.status, before);
  EXPECT_TRUE(store->database_for_testing().is_open());
  sql::test::ResetFailingVfs();
  // The times 0 to 199 all lie in the range, so the size summed from the rows has to equal the one
  // derived from the status.
  EXPECT_EQ(store->CalculateSizeOfEntriesBetween(At(0), At(1000), Now()).value(),
            before.GetEstimatedDiskUsage());

  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 20, /*sticky=*/true);
  ResIdAndShardId cursor;
  bool failed = false;
  int seen = 0;
  // 300 steps are more than the 200 rows, so the loop ends with an error or at the end of the
  // iteration. Reaching the end would mean that a failed read passed for the last row; failed then
  // stays false and the check below reports it.
  for (int i = 0; i < 300 && !failed; ++i) {
    auto next = store->OpenNextEntry(cursor, Now());
    if (!next.has_value()) {
      EXPECT_EQ(next.error(), Error::kFailedToExecute);
      failed = true;
    } else if (!next.value()) {
      break;
    } else {
      cursor = next.value()->position;
      ++seen;
    }
  }
  EXPECT_TRUE(failed) << seen;
}

}  // namespace
}  // namespace disk_cache
