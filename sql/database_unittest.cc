/*
 * Exercises Database mainly against real files in a temporary directory: what the options turn
 * into, how Open fails and retries, checkpoints, razing, traces and memory dumps. Effects on a
 * file are often read back by a separate SQLite shell process, and internal steps are seen through
 * histograms, compared before and after an action. Failures come from garbage file contents, from
 * a file-system layer that fails chosen operations, or from a lock held by another process. A test
 * that lets the shell read while its own connection is open needs normal locking, because the
 * default exclusive lock shuts the shell out.
 */
#include "sql/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/process/run_tool_for_testing.h"
#include "gtest/gtest.h"
#include "base/trace_event/process_memory_dump.h"
#include "base/trace_event/trace_event.h"
#include "sql/database_memory_dump_provider.h"
#include "sql/statement.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/sqlite_shell.h"
#include "sql/test/test_helpers.h"
#include "sql/transaction.h"

namespace sql {
namespace {

using test::HistogramCount;
using test::HistogramTotal;
using test::RunSqliteShell;

// gtest builds a new fixture for each test, so a test starts with a directory of its own and no
// database file in it yet.
class DatabaseTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so a test never works with an empty
  // path.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("sql"));
    path_ = dir_.GetPath().value() + "/test.db";
  }

  // The shell's answer to `sql` on the test file, without the final newline.
  std::string Shell(const std::string& sql) {
    test::ShellResult result = RunSqliteShell(path_, sql);
    // A failing shell marks the test as failed but still returns its output, so the caller's
    // comparison shows the message as well. Tests that expect the shell to fail call
    // RunSqliteShell directly.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    if (!result.output.empty() && result.output.back() == '\n')
      result.output.pop_back();
    return result.output;
  }

  static DatabaseOptions SharedOptions() {
    DatabaseOptions options;
    options.exclusive_locking = false;  // So the shell may read meanwhile.
    return options;
  }

  base::ScopedTempDir dir_;
  std::string path_;
};

TEST_F(DatabaseTest, DefaultsAreWhatTheShellReadsBack) {
  {
    // The block ends the connection, and with it the exclusive lock, before the shell reads the
    // file further down.
    Database db(DatabaseOptions(), "Defaults");
    ASSERT_TRUE(db.Open(path_));
    ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
    Statement mmap(db.GetUniqueStatement("PRAGMA mmap_size"));
    ASSERT_TRUE(mmap.Step());
    EXPECT_EQ(mmap.ColumnInt64(0), 268435456);
    EXPECT_TRUE(db.mmap_active());
    Statement mode(db.GetUniqueStatement("PRAGMA journal_mode"));
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.ColumnString(0), "truncate");    // Exclusive locking by default: another process cannot read meanwhile.
    test::ShellResult other = RunSqliteShell(path_, "SELECT a FROM t;");
    EXPECT_NE(other.exit_code, 0);
    EXPECT_NE(other.output.find("locked"), std::string::npos) << other.output;
  }
  EXPECT_EQ(Shell("PRAGMA page_size;"), "4096");
  // A truncating journal stays behind empty after the commits.
  struct stat info;
  ASSERT_EQ(stat((path_ + "-journal").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(Shell("SELECT a FROM t;"), "1");
}

TEST_F(DatabaseTest, MmapDisabledAsksForNone) {
  DatabaseOptions options;
  options.mmap_enabled = false;
  Database db(options, "NoMmap");
  ASSERT_TRUE(db.Open(path_));
  EXPECT_FALSE(db.mmap_active());
  // This asks SQLite itself, since mmap_active only returns the connection's own flag.
  Statement mmap(db.GetUniqueStatement("PRAGMA mmap_size"));
  ASSERT_TRUE(mmap.Step());
  EXPECT_EQ(mmap.ColumnInt64(0), 0);
}

// Every statement each new connection steps, from the moment it opens.
std::vector<std::string>* g_traced = nullptr;

// Gets the prepared statement as its third argument for SQLITE_TRACE_STMT events. sqlite3_sql
// returns the text as it was prepared, with parameters left unexpanded. The hook stays on a
// connection after the test stops listening, so a null g_traced has to be accepted.
int TraceStatement(unsigned, void*, void* statement, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql && g_traced) g_traced->push_back(sql);
  return 0;
}

// Called by SQLite inside the opening of each new connection, before the opener can run a
// statement, so the trace misses nothing. Any result but SQLITE_OK would make that opening fail.
int InstallTrace(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, TraceStatement, nullptr);
  return SQLITE_OK;
}

using EntryPoint = void (*)();

// The page size has to come before the switch to WAL, because SQLite does not change the page size
// of a database that is already in WAL mode.
TEST_F(DatabaseTest, PragmaOrderOfWalModes) {
  struct Case {
    bool synchronous_off;
    std::vector<std::string> expected;
  } cases[] = {
      {false,
       {"PRAGMA page_size=4096", "PRAGMA synchronous=NORMAL",
        "PRAGMA journal_mode=WAL"}},
      {true,
       {"PRAGMA page_size=4096", "PRAGMA synchronous=OFF",
        "PRAGMA journal_mode=WAL"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synchronous_off);
    DatabaseOptions options;
    options.wal_mode = true;
    options.synchronous_off = c.synchronous_off;
    std::vector<std::string> traced;
    g_traced = &traced;
    // sqlite3_auto_extension takes a pointer to a function without parameters, though SQLite calls
    // it with the three that InstallTrace declares; hence the cast.
    auto entry = reinterpret_cast<EntryPoint>(&InstallTrace);
    ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
    Database db(options, "Wal");
    // Each case gets a file of its own, test.db0 and then test.db1. WAL mode is stored in the
    // file, so a shared one would start the second case in WAL already.
    bool opened = db.Open(path_ + std::to_string(n++));
    // The registration is global to the process and g_traced points at a local vector. Both are
    // undone before the assertion, which would otherwise leave them behind when it returns early.
    sqlite3_cancel_auto_extension(entry);
    g_traced = nullptr;
    ASSERT_TRUE(opened);
    std::vector<std::string> pragmas;
    for (const std::string& sql : traced) {
      if (sql.starts_with("PRAGMA page_size") ||
          sql.starts_with("PRAGMA synchronous") ||
          sql.starts_with("PRAGMA journal_mode")) {
        pragmas.push_back(sql);
      }
    }
    EXPECT_EQ(pragmas, c.expected);
  }
}

TEST_F(DatabaseTest, ReadOnlyFileGivesReasonTwoAndNoHandle) {
  ASSERT_EQ(RunSqliteShell(path_, "CREATE TABLE t(a);").exit_code, 0);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  // Root ignores the mode; an immutable file stops it too.
  struct Immutable {
    std::string path;
    bool set = false;
    // Runs on every way out of the test body, also a skip or a failed assertion, and before the
    // fixture removes its directory. An immutable file could not be deleted then.
    ~Immutable() {
      // A destructor cannot fail the test; an undeletable file stays behind
      // under the test's temporary directory.
      if (set)
        (void)base::RunToolForTesting({"chattr", "-i", path},
                                      base::FilePath());
    }
  } immutable{path_};
  if (access(path_.c_str(), W_OK) == 0) {
    immutable.set =
        base::RunToolForTesting({"chattr", "+i", path_}, base::FilePath()) == 0;
    // Not every file system supports the immutable flag, and setting it needs privileges, so
    // failing to set it skips the test.
    if (!immutable.set) GTEST_SKIP() << "cannot make the file read-only";
  }
  Database db(DatabaseOptions(), "ReadOnlyFile");
  std::vector<int> errors;
  db.set_error_callback(base::BindReusable(
      [](std::vector<int>* seen, int code, Statement*) { seen->push_back(code); },
      &errors));
  int64_t before = HistogramCount("Sql.Database.Open.FailureReason.ReadOnlyFile", 2);
  EXPECT_FALSE(db.Open(path_));
  // The whole list is compared, so a second report for the same failed open would fail the test
  // too.
  EXPECT_EQ(errors, std::vector<int>{SQLITE_READONLY});
  EXPECT_EQ(db.sqlite_handle(), nullptr);
  EXPECT_EQ(HistogramCount("Sql.Database.Open.FailureReason.ReadOnlyFile", 2),
            before + 1);
}

TEST_F(DatabaseTest, OpeningAnOpenConnectionFailsAndKeepsIt) {
  Database db(DatabaseOptions(), "Twice");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a)"));
  int64_t before = HistogramCount("Sql.Database.Open.FailureReason.Twice", 0);
  EXPECT_FALSE(db.Open(path_));
  EXPECT_EQ(HistogramCount("Sql.Database.Open.FailureReason.Twice", 0),
            before + 1);
  // The refused call must not have closed or replaced the handle in a way that leaves the
  // connection unusable.
  EXPECT_TRUE(db.Execute("INSERT INTO t VALUES(1)"));
}

// The statements before a NUL run; the text after it cannot, which is an
// error, not a silent success (nor a loop that never ends).
TEST_F(DatabaseTest, ExecuteStopsAtAnEmbeddedNul) {
  Database db(DatabaseOptions(), "Nul");
  ASSERT_TRUE(db.Open(path_));
  // The length is given because a view made from the literal alone would end at the first NUL. It
  // is 18 characters, the NUL, 17 characters and the literal's terminator, 37 in all. The first
  // statement runs; the loop then stands at offset 18, where prepare yields no statement and a
  // tail that has not moved, and this becomes SQLITE_ERROR.
  EXPECT_FALSE(db.Execute(
      std::string_view("CREATE TABLE c(x);\0CREATE TABLE d(y)", 37)));
  EXPECT_TRUE(db.Execute("INSERT INTO c VALUES(1)"));
  EXPECT_FALSE(db.Execute("INSERT INTO d VALUES(1)"));
}

// SQLite opens a file without reading it, so an attempt on garbage still adds a sample to the
// open-time histogram. That makes its total a count of attempts: two when the callback razes, one
// when it does not.
TEST_F(DatabaseTest, RazeInFirstAttemptGivesExactlyOneSecondAttempt) {
  const char* attempts = "Sql.Database.Success.SqliteOpenTime.Retry";
  struct Case {
    bool raze;
    bool opens;
    int64_t attempts;
  } cases[] = {{true, true, 2}, {false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raze);
    {
      // The file must not be empty, because SQLite takes an empty file for a valid empty database.
      // Truncating on open also replaces what the previous case left.
      std::ofstream garbage(path_, std::ios::binary | std::ios::trunc);
      garbage << std::string(8192, 'x');
    }
    Database db(DatabaseOptions(), "Retry");
    int calls = 0;
    db.set_error_callback(base::BindReusable(
        [](Database* db, int* calls, bool raze, int code, Statement*) {
          ++*calls;
          EXPECT_EQ(code, SQLITE_NOTADB);
          // The raze's own result is checked elsewhere; what counts here
          // is the second attempt it leads to, checked below.
          if (raze) (void)db->RazeAndPoison();
        },
        &db, &calls, c.raze));
    int64_t before = HistogramTotal(attempts);
    int64_t first_before = HistogramCount(
        "Sql.Database.Open.FirstAttempt.Error.Retry", SQLITE_NOTADB);
    int64_t second_before =
        HistogramTotal("Sql.Database.Open.SecondAttempt.Error.Retry");
    EXPECT_EQ(db.Open(path_), c.opens);
    // The count spans the whole Open, so neither the raze's own statements nor the second attempt
    // may report anything more.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(HistogramTotal(attempts), before + c.attempts);
    // The damaged file fails the first attempt; the razed one opens.
    EXPECT_EQ(HistogramCount("Sql.Database.Open.FirstAttempt.Error.Retry",
                             SQLITE_NOTADB),
              first_before + 1);
    EXPECT_EQ(HistogramTotal("Sql.Database.Open.SecondAttempt.Error.Retry"),
              second_before);
  }
}

TEST_F(DatabaseTest, FailedSetUpClosesTheHandle) {
  // A write failure during the journal-mode pragma fails the open; the
  // handle must not stay open behind the owner's back.
  test::ResetFailingVfs();
  DatabaseOptions options;
  options.vfs_name = test::kFailingVfsName;
  Database db(options, "SetUpFailure");
  {
    // The table gives the file contents that the later open has to read. The block closes this
    // connection, whose exclusive lock would otherwise keep the other one out.
    Database prepare(DatabaseOptions(), "Prepare");
    ASSERT_TRUE(prepare.Open(path_));
    ASSERT_TRUE(prepare.Execute("CREATE TABLE t(a)"));
  }
  // Reads fail from the first one on and keep failing, so no repeated read can rescue the open.
  test::FailNthFileOp(test::FileOp::kRead, 1, /*sticky=*/true);
  EXPECT_FALSE(db.Open(path_));
  EXPECT_EQ(db.sqlite_handle(), nullptr);
  test::ResetFailingVfs();
  // The same object is opened again: a failed open must leave nothing behind that makes the next
  // one refuse.
  EXPECT_TRUE(db.Open(path_));
  EXPECT_TRUE(db.DoesTableExist("t"));
}

// The pages in the log after creating a table and inserting a blob of
// `size` bytes into a fresh WAL database, as the commit hook sees them.
int LogPagesAfterInsert(const std::string& path, int size) {
  // The callback replaces the automatic checkpoint, so nothing empties the log between the two
  // commits and the count covers both. Each commit overwrites the last value, which leaves the
  // insert's count in the result. The counter is declared before the connection because the
  // callback writes to it.
  DatabaseOptions options;
  options.wal_mode = true;
  int pages = 0;
  options.wal_commit_callback =
      base::BindReusable([](int* last, int count) { *last = count; }, &pages);
  Database db(options, "CheckpointProbe");
  EXPECT_TRUE(db.Open(path));
  EXPECT_TRUE(db.Execute("CREATE TABLE t(a BLOB)"));
  Statement insert(db.GetUniqueStatement("INSERT INTO t VALUES(zeroblob(?))"));
  insert.BindInt(0, size);
  EXPECT_TRUE(insert.Run());
  return pages;
}

TEST_F(DatabaseTest, AutomaticCheckpointStartsAtAThousandPages) {
  // SQLite is deterministic: find the blob sizes that leave 999 and 1000
  // pages in the log on scratch files, then repeat them without the probe.
  constexpr int kPerPage = 4096 - 4;  // An overflow page's payload.
  int base_size = 500 * kPerPage;
  int base_pages = LogPagesAfterInsert(path_ + ".probe0", base_size);
  // Each further 4092 bytes fill one more overflow page and so add one page to the log. If the
  // first probe left 505 pages, for example, 999 - 505 = 494 pages are lacking and the blob grows
  // by 494 * 4092 bytes.
  int size_999 = base_size + (999 - base_pages) * kPerPage;
  // Both computed sizes are tried out first, so a wrong estimate stops the test here and is not
  // mistaken for a checkpoint at the wrong moment.
  ASSERT_EQ(LogPagesAfterInsert(path_ + ".probe1", size_999), 999);
  ASSERT_EQ(LogPagesAfterInsert(path_ + ".probe2", size_999 + kPerPage), 1000);

  const char* histogram = "Sql.Database.AutoCheckpoint.Time.Checkpoint";
  // The two sizes lie one page apart on either side of the limit: 999 pages must not start a
  // checkpoint, 1000 must.
  struct Case {
    int size;
    int64_t checkpoints;
  } cases[] = {{size_999, 0}, {size_999 + kPerPage, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    DatabaseOptions options;
    options.wal_mode = true;
    Database db(options, "Checkpoint");
    ASSERT_TRUE(db.Open(path_ + std::to_string(n++)));
    ASSERT_TRUE(db.Execute("CREATE TABLE t(a BLOB)"));
    // Taken after the table's commit, so that only the insert can change the difference.
    int64_t before = HistogramTotal(histogram);
    Statement insert(
        db.GetUniqueStatement("INSERT INTO t VALUES(zeroblob(?))"));
    insert.BindInt(0, c.size);
    ASSERT_TRUE(insert.Run());
    EXPECT_EQ(HistogramTotal(histogram), before + c.checkpoints);
  }
}

TEST_F(DatabaseTest, WalCommitCallbackReplacesTheAutomaticCheckpoint) {
  DatabaseOptions options;
  options.wal_mode = true;
  std::vector<int> pages;
  options.wal_commit_callback = base::BindReusable(
      [](std::vector<int>* seen, int count) { seen->push_back(count); },
      &pages);
  Database db(options, "OwnCheckpoint");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a BLOB)"));
  const char* histogram = "Sql.Database.AutoCheckpoint.Time.OwnCheckpoint";
  int64_t before = HistogramTotal(histogram);
  Statement insert(db.GetUniqueStatement("INSERT INTO t VALUES(zeroblob(?))"));
  // So many bytes cannot fit in fewer than 1100 pages of 4096, which puts the log well beyond the
  // thousand pages that start the automatic checkpoint elsewhere.
  insert.BindInt(0, 1100 * 4096);
  ASSERT_TRUE(insert.Run());
  ASSERT_FALSE(pages.empty());
  EXPECT_GE(pages.back(), 1000);
  EXPECT_EQ(HistogramTotal(histogram), before);
}

TEST_F(DatabaseTest, ManualCheckpointRecordsItsTimeAndFrames) {
  DatabaseOptions options;
  options.wal_mode = true;
  // No automatic checkpoint: the log keeps its frames for the manual one.
  options.wal_commit_callback = base::BindReusable([](int) {});
  Database db(options, "Manual");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a BLOB)"));
  // The blob alone fills almost ten pages, 40000 / 4096 = 9.8. With the schema and table pages
  // that the two commits write, the log holds more than ten frames.
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES(zeroblob(40000))"));
  const int64_t time_before =
      HistogramTotal("Sql.Database.ManualCheckpoint.Time.Manual");
  const int64_t frames_before =
      HistogramTotal("Sql.Database.ManualCheckpoint.FrameCount.Manual");
  base::trace_event::ClearTraceEventsForTesting();
  // Tracing is on for the one call only, which keeps the setup statements out of the events
  // searched below.
  base::trace_event::SetCategoryEnabledForTesting("sql", true);
  EXPECT_TRUE(db.CheckpointDatabase(/*truncate=*/false));
  base::trace_event::SetCategoryEnabledForTesting("sql", false);
  EXPECT_EQ(HistogramTotal("Sql.Database.ManualCheckpoint.Time.Manual"),
            time_before + 1);
  EXPECT_EQ(HistogramTotal("Sql.Database.ManualCheckpoint.FrameCount.Manual"),
            frames_before + 1);
  bool in_checkpoint = false;
  const std::string* log_frames = nullptr;
  const std::string* checkpointed = nullptr;
  // log_frames and checkpointed will point into these events, so the container has to outlive the
  // checks after the loop.
  auto events = base::trace_event::GetTraceEventsForTesting();
  for (const auto& event : events) {
    using base::trace_event::TracePhase;
    // The end event is not matched by name: the first one of the category after the checkpoint's
    // begin is taken for its end. This works as long as no other slice of the category is nested
    // inside the checkpoint.
    if (event.phase == TracePhase::kBegin && event.name == "Checkpoint") {
      in_checkpoint = true;
      EXPECT_EQ(*event.args.Find("is_auto_checkpoint"), "false");
    } else if (event.phase == TracePhase::kEnd && in_checkpoint &&
               event.category == "sql") {
      log_frames = event.args.Find("log_frame_count");
      checkpointed = event.args.Find("checkpointed_frame_count");
      EXPECT_EQ(*event.args.Find("result"), "0");
      in_checkpoint = false;
    }
  }
  // Stays null when no matching pair of events was found, and the conversions below would then
  // dereference it.
  ASSERT_NE(log_frames, nullptr);
  ASSERT_NE(checkpointed, nullptr);
  // A passive checkpoint with no reader copies the whole log.
  EXPECT_GT(std::stoi(*log_frames), 10);
  EXPECT_EQ(*checkpointed, *log_frames);
  base::trace_event::ClearTraceEventsForTesting();
}

TEST_F(DatabaseTest, EachConnectionTracesOnItsOwnTrackUnderSqlDatabases) {
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("sql", true);
  uint64_t first_track = 0;
  uint64_t second_track = 0;
  {
    // The block destroys both connections while the category is still on, so slices that end
    // during closing are recorded too. The track ids are copied out because they are needed
    // afterwards.
    Database first(DatabaseOptions(), "TrackOne");
    Database second(DatabaseOptions(), "");
    first_track = first.trace_track().uuid;
    second_track = second.trace_track().uuid;
    ASSERT_TRUE(first.Open(path_));
    ASSERT_TRUE(second.OpenInMemory());
  }
  base::trace_event::SetCategoryEnabledForTesting("sql", false);
  const base::trace_event::ParsedTrace trace =
      base::trace_event::GetParsedTraceForTesting();
  base::trace_event::ClearTraceEventsForTesting();
  ASSERT_TRUE(trace.ok);
  EXPECT_NE(first_track, second_track);
  ASSERT_EQ(1u, trace.track_names.count(first_track));
  EXPECT_EQ("TrackOne", trace.track_names.at(first_track));
  // A track needs a visible name, so a connection with an empty tag shows up under a placeholder.
  EXPECT_EQ("Unknown", trace.track_names.at(second_track));
  ASSERT_EQ(1u, trace.track_parents.count(first_track));
  const uint64_t parent = trace.track_parents.at(first_track);
  EXPECT_EQ(parent, trace.track_parents.at(second_track));
  EXPECT_EQ("Sql Databases", trace.track_names.at(parent));
  // The open's slice begins and ends on the connection's track.
  int open_slices = 0;
  int depth = 0;
  for (const auto& event : trace.events) {
    // Only the first connection's track is followed, so its begins and ends must balance without
    // help from the other track.
    if (event.track_uuid != first_track) continue;
    using base::trace_event::TracePhase;
    if (event.phase == TracePhase::kBegin) {
      ++depth;
      if (event.name == "Database::Open") ++open_slices;
    } else if (event.phase == TracePhase::kEnd) {
      --depth;
      // A negative depth would mean that a slice begun on another track ended on this one.
      EXPECT_GE(depth, 0);
    }
  }
  EXPECT_EQ(1, open_slices);
  EXPECT_EQ(0, depth) << "every slice ends on the track it began on";
}

TEST(PreloadTest, OnlyRotationalOrRemovableDrivesArePreloaded) {
  // One property known to be true is enough, and an unknown one counts like false: unknown seek
  // penalty with a removable drive is wanted, while two unknowns are not.
  struct Case {
    std::optional<bool> seek_penalty;
    std::optional<bool> removable;
    bool wanted;
  } cases[] = {
      {true, false, true},           {false, true, true},
      {false, false, false},         {std::nullopt, std::nullopt, false},
      {std::nullopt, true, true},    {true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    base::StorageDeviceInfo device;
    device.has_seek_penalty = c.seek_penalty;
    device.is_removable = c.removable;
    EXPECT_EQ(PreloadWantedOnDevice(device), c.wanted)
        << c.seek_penalty.value_or(-1) << c.removable.value_or(-1);
  }
  // A drive the probe cannot describe is not preloaded.
  EXPECT_FALSE(PreloadWantedOnDevice(std::nullopt));
}

// An I/O error inside a transaction can make SQLite roll it back by
// itself; rolling back afterwards must not report an error of its own.
TEST_F(DatabaseTest, RollbackAfterSqlitesOwnRollbackReportsNothing) {
  {
    Database prepare(DatabaseOptions(), "Prepare");
    ASSERT_TRUE(prepare.Open(path_));
    ASSERT_TRUE(prepare.Execute("CREATE TABLE t(a)"));
    for (int i = 0; i < 200; ++i) {
      // A page of 4096 bytes holds just one such row, so the table spreads over some 200 pages and
      // a full scan goes far beyond ten reads. Random bytes also give the rows real contents to
      // store.
      ASSERT_TRUE(prepare.Execute("INSERT INTO t VALUES(randomblob(3000))"));
    }
  }
  test::ResetFailingVfs();
  DatabaseOptions options;
  options.vfs_name = test::kFailingVfsName;
  Database db(options, "OwnRollback");
  ASSERT_TRUE(db.Open(path_));
  std::vector<int> errors;
  db.set_error_callback(base::BindReusable(
      [](std::vector<int>* seen, int code, Statement*) { seen->push_back(code); },
      &errors));
  ASSERT_TRUE(db.BeginTransaction());
  // BEGIN alone takes no write lock. The insert makes this a write transaction, with a change that
  // the rollback has to undo.
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES(1)"));
  // The tenth read and those after it fail, so the scan breaks off in the middle of the table.
  test::FailNthFileOp(test::FileOp::kRead, 10, /*sticky=*/true);
  EXPECT_FALSE(db.Execute("SELECT count(*) FROM t WHERE length(a) > 5"));
  // The file layer works again before the rollback, so an error reported from here on would come
  // from the rollback itself.
  test::ResetFailingVfs();
  // DoRollback finds SQLite back in autocommit mode and leaves out the ROLLBACK statement. That
  // statement would fail for want of a transaction and add a second entry to the errors.
  db.RollbackTransaction();
  EXPECT_EQ(errors, std::vector<int>{SQLITE_IOERR_READ});
  Statement count(db.GetUniqueStatement("SELECT count(*) FROM t"));
  ASSERT_TRUE(count.Step());
  // 200 and not 201: the row inserted inside the transaction is gone.
  EXPECT_EQ(count.ColumnInt(0), 200);
}

TEST_F(DatabaseTest, RazeOfRandomBytesPassesTheShellsIntegrityCheck) {
  {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(37);
    std::ofstream garbage(path_, std::ios::binary);
    for (int i = 0; i < 3 * 4096; ++i)
      garbage.put(static_cast<char>(random()));
  }
  DatabaseOptions options = SharedOptions();
  // Differs from the default 4096, so the page size read back below shows that the raze and the
  // reopening kept the configured value.
  options.page_size = 8192;
  // The schema probe finds no database; the owner razes from its error
  // callback (truncation, then the copy) and the open's second attempt
  // succeeds on the empty file.
  Database db(options, "RazeGarbage");
  db.set_error_callback(base::BindReusable(
      [](Database* db, int code, Statement*) {
        // Errors that do not mean a damaged file, such as a busy one, must not cost the owner its
        // data.
        if (IsErrorCatastrophic(code)) {
          EXPECT_TRUE(db->RazeAndPoison());
        }
      },
      &db));
  ASSERT_TRUE(db.Open(path_));
  EXPECT_FALSE(db.DoesTableExist("t"));
  Statement page_size(db.GetUniqueStatement("PRAGMA page_size"));
  ASSERT_TRUE(page_size.Step());
  EXPECT_EQ(page_size.ColumnInt(0), 8192);
  page_size.Clear();
  db.Close();
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Shell("SELECT count(*) FROM sqlite_schema;"), "0");
}

// The owner razes from its error callback, as the disk cache does, under
// each locking mode with and without WAL. In exclusive mode the connection
// never lets go of its lock, so the copy after the truncation must not
// trust what the connection read of the garbage before it.
TEST_F(DatabaseTest, RazeOfRandomBytesSucceedsUnderEitherLockingMode) {
  struct Case {
    bool exclusive_locking;
    bool wal_mode;
    const char* tag;
    const char* locking_mode;
  } cases[] = {
      {true, false, "RazeGarbageExclusive", "exclusive"},
      {true, true, "RazeGarbageExclusiveWal", "exclusive"},
      {false, false, "RazeGarbageNormal", "normal"},
      {false, true, "RazeGarbageNormalWal", "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    {
      std::mt19937 random(37);
      std::ofstream garbage(path_, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 3 * 4096; ++i)
        garbage.put(static_cast<char>(random()));
    }
    DatabaseOptions options;
    options.exclusive_locking = c.exclusive_locking;
    options.wal_mode = c.wal_mode;
    Database db(options, c.tag);
    std::vector<bool> razes;
    db.set_error_callback(base::BindReusable(
        [](Database* db, std::vector<bool>* results, int code, Statement*) {
          if (IsErrorCatastrophic(code) && db->is_open() && !db->razing())
            results->push_back(db->RazeAndPoison());
        },
        &db, &razes));
    const std::string reasons =
        std::string("Sql.Database.Raze.FailureReason.") + c.tag;
    const int64_t failures_before = HistogramTotal(reasons.c_str());
    ASSERT_TRUE(db.Open(path_));
    // Exactly one raze, and a successful one; the unchanged failure histogram below confirms that
    // no step of it gave up.
    EXPECT_EQ(razes, std::vector<bool>{true});
    EXPECT_EQ(HistogramTotal(reasons.c_str()), failures_before);

    // Empty, with the configured page size and locking mode, and usable.
    Statement schema(
        db.GetUniqueStatement("SELECT count(*) FROM sqlite_schema"));
    ASSERT_TRUE(schema.Step());
    EXPECT_EQ(schema.ColumnInt(0), 0);
    schema.Clear();
    Statement page_size(db.GetUniqueStatement("PRAGMA page_size"));
    ASSERT_TRUE(page_size.Step());
    EXPECT_EQ(page_size.ColumnInt(0), 4096);
    page_size.Clear();
    // RazeAndPoison closed the razed handle, so this answer comes from the connection of the
    // second attempt, which must have the configured mode again.
    Statement locking(db.GetUniqueStatement("PRAGMA locking_mode"));
    ASSERT_TRUE(locking.Step());
    EXPECT_EQ(locking.ColumnString(0), c.locking_mode);
    locking.Clear();
    ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(42)"));
    Statement read(db.GetUniqueStatement("SELECT a FROM t"));
    ASSERT_TRUE(read.Step());
    EXPECT_EQ(read.ColumnInt(0), 42);
    read.Clear();
    db.Close();
    EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
    // Works in the exclusive cases only because Close has released the lock.
    EXPECT_EQ(Shell("SELECT a FROM t;"), "42");
  }
}

// A file overwritten by another writer while an exclusive connection holds
// it: once the connection rereads it, the header is garbage. The raze must
// leave the connection open, empty and still holding its lock alone.
TEST_F(DatabaseTest, RazeOfAFileDamagedWhileOpenKeepsTheExclusiveLock) {
  DatabaseOptions options;
  options.mmap_enabled = false;  // Page reads then go through the file.
  Database db(options, "RazeDamagedWhileOpen");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  {
    std::mt19937 random(37);
    // Opened for reading and writing without truncation, so the bytes land in place in the file
    // the connection has open. Two pages of 4096 bytes cover the schema page and the page of table
    // t.
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < 2 * 4096; ++i) file.put(static_cast<char>(random()));
  }
  // The cached pages go, so the copy reads the garbage header from the file.
  sqlite3_db_release_memory(db.sqlite_handle());
  const char* reasons = "Sql.Database.Raze.FailureReason.RazeDamagedWhileOpen";
  const int64_t failures_before = HistogramTotal(reasons);
  // Raze without poisoning keeps this same handle in use. The copy fails on the garbage header,
  // the file is cut to nothing, and the copy is repeated under normal locking.
  EXPECT_TRUE(db.Raze());
  EXPECT_EQ(HistogramTotal(reasons), failures_before);
  ASSERT_TRUE(db.is_open());
  EXPECT_FALSE(db.DoesTableExist("t"));
  Statement locking(db.GetUniqueStatement("PRAGMA locking_mode"));
  ASSERT_TRUE(locking.Step());
  // Shows that the mode was put back after the repeated copy.
  EXPECT_EQ(locking.ColumnString(0), "exclusive");
  locking.Clear();
  // Setting the mode takes no lock by itself; this write does, and keeps it for the shell's
  // attempt below.
  ASSERT_TRUE(db.Execute("CREATE TABLE u(b); INSERT INTO u VALUES(7)"));
  // Another process is kept out until the connection closes.
  test::ShellResult outside = RunSqliteShell(path_, "SELECT b FROM u;");
  EXPECT_NE(outside.exit_code, 0) << outside.output;
  EXPECT_NE(outside.output.find("locked"), std::string::npos) << outside.output;
  db.Close();
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Shell("SELECT b FROM u;"), "7");
}

TEST_F(DatabaseTest, ARazeStartedByTheRazesOwnErrorsFailsAtOnce) {
  {
    Database prepare(DatabaseOptions(), "Prepare");
    ASSERT_TRUE(prepare.Open(path_));
    ASSERT_TRUE(prepare.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  }
  // A read-only connection cannot be razed: the raze's own statements fail
  // and report to the owner, who razes on every error.
  DatabaseOptions options;
  options.read_only = true;
  Database db(options, "NestedRaze");
  ASSERT_TRUE(db.Open(path_));
  std::vector<bool> nested;
  db.set_error_callback(base::BindReusable(
      [](Database* db, std::vector<bool>* results, int, Statement*) {
        // The limit turns endless recursion into a failed test, where it would otherwise exhaust
        // the stack.
        EXPECT_LT(results->size(), 50u) << "the razes must not recurse";
        if (results->size() >= 50) return;
        EXPECT_TRUE(db->razing());
        // The nested call returns before it closes or poisons anything, so the outer raze still
        // has its handle when the callback returns.
        results->push_back(db->RazeAndPoison());
      },
      &db, &nested));
  EXPECT_FALSE(db.Raze());
  // With no report at all the loop below would pass without checking anything.
  ASSERT_FALSE(nested.empty());
  for (bool result : nested) EXPECT_FALSE(result);
  // Only the outermost guard clears the flag. If a nested one did, the next error would find it
  // cleared and start a raze within the raze.
  EXPECT_FALSE(db.razing());
  EXPECT_FALSE(db.poisoned());
}

TEST_F(DatabaseTest, RazeEmptiesTheFileAndKeepsItUsable) {
  Database db(SharedOptions(), "Raze");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  EXPECT_TRUE(db.Raze());
  EXPECT_FALSE(db.DoesTableExist("t"));
  EXPECT_EQ(Shell("SELECT count(*) FROM sqlite_schema;"), "0");
  EXPECT_TRUE(db.Execute("CREATE TABLE u(b)"));
  // The shell sees u alone, so t has left the file itself and not just this connection's view of
  // it.
  EXPECT_EQ(Shell(".tables"), "u");
}

TEST_F(DatabaseTest, RazeInsideATransactionIsRefused) {
  Database db(DatabaseOptions(), "RazeInTransaction");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  const char* histogram = "Sql.Database.Raze.FailureReason.RazeInTransaction";
  int64_t before = HistogramCount(histogram, 1);
  ASSERT_TRUE(db.BeginTransaction());
  EXPECT_FALSE(db.Raze());
  // Reason 1 is the check for an open transaction. It comes before the raze runs any statement,
  // which is why table t survives.
  EXPECT_EQ(HistogramCount(histogram, 1), before + 1);
  db.RollbackTransaction();
  EXPECT_TRUE(db.DoesTableExist("t"));
}

TEST_F(DatabaseTest, ExclusiveLockOfAnotherProcessGivesBusy) {
  Database db(SharedOptions(), "Busy");
  // Normal locking lets go of the file after each statement; with the default the holder could not
  // get its lock.
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  std::vector<int> errors;
  db.set_error_callback(base::BindReusable(
      [](std::vector<int>* seen, int code, Statement*) { seen->push_back(code); },
      &errors));
  test::ExclusiveLockHolder holder(path_);
  ASSERT_TRUE(holder.Start());
  EXPECT_FALSE(db.Execute("INSERT INTO t VALUES(2)"));
  ASSERT_FALSE(errors.empty());
  // Extended codes keep the primary code in the low byte: 261, a busy variant, gives 261 & 255 =
  // 5, which is SQLITE_BUSY.
  EXPECT_EQ(errors.back() & 0xff, SQLITE_BUSY);
  const char* histogram = "Sql.Database.Raze.FailureReason.Busy";
  int64_t before = HistogramCount(histogram, 5);
  EXPECT_FALSE(db.Raze());
  // Reason 5 is recorded when the copy itself meets the lock. The raze gives up there without
  // truncating the file.
  EXPECT_EQ(HistogramCount(histogram, 5), before + 1);
}

TEST_F(DatabaseTest, RazeAndPoisonThenCloseThenOpen) {
  Database db(DatabaseOptions(), "Poison");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  // Prepared before the raze, to show that a statement already handed out becomes invalid along
  // with the connection.
  Statement held(db.GetCachedStatement(SQL_FROM_HERE, "SELECT a FROM t"));
  ASSERT_TRUE(held.is_valid());
  int reports = 0;
  db.set_error_callback(base::BindReusable(
      [](int* count, int, Statement*) { ++*count; }, &reports));
  EXPECT_TRUE(db.RazeAndPoison());
  EXPECT_FALSE(db.is_open());
  EXPECT_TRUE(db.poisoned());
  EXPECT_FALSE(held.is_valid());
  EXPECT_FALSE(held.Step());
  EXPECT_FALSE(db.Execute("CREATE TABLE u(b)"));
  Transaction transaction(&db);
  EXPECT_FALSE(transaction.Begin());
  // Execute turns back at the missing handle, ahead of the code that reports errors, so failures
  // of a poisoned connection stay silent.
  EXPECT_EQ(reports, 0);
  db.Close();
  // Close ends the poisoned state, and only then can the object be opened again.
  EXPECT_FALSE(db.poisoned());
  db.Close();  // Nothing left to close.
  ASSERT_TRUE(db.Open(path_));
  EXPECT_FALSE(db.DoesTableExist("t"));
}

TEST_F(DatabaseTest, EmptyTagUsesBarePrefixesAndNoTag) {
  Database db(DatabaseOptions(), "");
  int64_t open_time = HistogramTotal("Sql.Database.DatabaseOpenTime.");
  ASSERT_TRUE(db.Open(path_));
  EXPECT_EQ(HistogramTotal("Sql.Database.DatabaseOpenTime."), open_time + 1);
  int64_t errors = HistogramTotal("Sql.Database.Statement.Error.");
  EXPECT_FALSE(db.Execute("NOT SQL"));
  // Open times go under the bare prefix when the tag is empty, but statement errors leave that
  // name untouched.
  EXPECT_EQ(HistogramTotal("Sql.Database.Statement.Error."), errors);
}

TEST_F(DatabaseTest, MemoryDumpReportsTheConnection) {
  using base::trace_event::MemoryDumpArgs;
  using base::trace_event::MemoryDumpLevelOfDetail;
  using base::trace_event::ProcessMemoryDump;
  for (const char* tag : {"Dumped", ""}) {
    SCOPED_TRACE(tag);
    Database db(DatabaseOptions(), tag);
    ASSERT_TRUE(db.OpenInMemory());
    ASSERT_TRUE(db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
    DatabaseMemoryDumpProvider* provider = db.memory_dump_provider_for_testing();
    ASSERT_NE(provider, nullptr);
    MemoryDumpArgs light{MemoryDumpLevelOfDetail::kLight};
    ProcessMemoryDump light_dump(base::RandomToken(), light);
    EXPECT_TRUE(provider->OnMemoryDump(light, &light_dump));
    // Success with nothing added is the expected answer to a light dump.
    EXPECT_TRUE(light_dump.allocator_dumps().empty());

    MemoryDumpArgs detailed{MemoryDumpLevelOfDetail::kDetailed};
    ProcessMemoryDump dump(base::RandomToken(), detailed);
    EXPECT_TRUE(provider->OnMemoryDump(detailed, &dump));
    ASSERT_EQ(dump.allocator_dumps().size(), 1u);
    const std::string& name = dump.allocator_dumps().begin()->first;
    // Only the start of the name can be compared, as the rest is an address that differs from run
    // to run.
    EXPECT_TRUE(name.starts_with(std::string("sqlite/") +
                                 (tag[0] ? tag : "Unknown") + "_connection/0x"))
        << name;
    // Reset by hand, so that the provider can be asked once more while the connection that owns it
    // still exists.
    provider->ResetDatabase();
    ProcessMemoryDump after(base::RandomToken(), detailed);
    // Without a handle the provider returns false, where a light dump returned true.
    EXPECT_FALSE(provider->OnMemoryDump(detailed, &after));
  }
}

TEST_F(DatabaseTest, ErrorCallbackMayDestroyTheConnection) {
  auto db = std::make_unique<Database>(DatabaseOptions(), "Destroyed");
  ASSERT_TRUE(db->Open(path_));
  db->set_error_callback(base::BindReusable(
      [](std::unique_ptr<Database>* owner, int, Statement*) { owner->reset(); },
      &db));
  // The callback empties the unique_ptr while Execute is still running, so the call goes through a
  // plain pointer. On the way out of the callback no code may touch a member of the connection,
  // and the pointer must not be used again.
  Database* raw = db.get();
  EXPECT_FALSE(raw->Execute("NOT SQL"));
  EXPECT_EQ(db, nullptr);
}

}  // namespace
}  // namespace sql
