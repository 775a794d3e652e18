/*
 * Exercises Statement against a real in-memory SQLite connection: sharing through the cache,
 * binding and buffer lifetime, behaviour after the connection closes, metrics, tracing and error
 * reports. The fixture gives its tests an open database with an empty table t(a, b). Several tests
 * put a Statement in an inner block because its destructor does the work under test: it resets the
 * handle, clears the bindings and reports the execution.
 */
#include "sql/statement.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_reader.h"
#include "gtest/gtest.h"
#include "sql/database.h"
#include "sql/test/test_helpers.h"

namespace sql {
namespace {

class StatementTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.OpenInMemory());
    ASSERT_TRUE(db_.Execute("CREATE TABLE t(a, b)"));
  }
  // The second argument is the tag that ends the histogram names in StepMetricsOncePerExecution.
  Database db_{DatabaseOptions(), "StatementTest"};
};

// The first run inserts (1, 'x'). The second binds nothing, so it inserts (NULL, NULL) only if the
// first user's bindings were cleared; had they survived, the count at the end would be 0 instead
// of 1.
TEST_F(StatementTest, CachedStatementIsSharedAndHandedOutClean) {
  constexpr StatementID kId("statement_unittest#insert", 1);
  sqlite3_stmt* first_handle;
  {
    Statement insert(db_.GetCachedStatement(kId, "INSERT INTO t VALUES(?, ?)"));
    ASSERT_TRUE(insert.is_valid());
    // Given null, sqlite3_next_stmt returns the first handle on the connection's list, which
    // serves here as the identity of the cached statement.
    first_handle = sqlite3_next_stmt(db_.sqlite_handle(), nullptr);
    insert.BindInt(0, 1);
    insert.BindString(1, "x");
    ASSERT_TRUE(insert.Run());
    // Left with bindings, as a caller that forgets to reset would.
    insert.BindInt(0, 2);
  }
  Statement again(db_.GetCachedStatement(kId, "INSERT INTO t VALUES(?, ?)"));
  EXPECT_EQ(sqlite3_next_stmt(db_.sqlite_handle(), nullptr), first_handle);
  ASSERT_TRUE(again.Run());  // Unbound parameters are NULL.
  Statement check(db_.GetUniqueStatement(
      "SELECT count(*) FROM t WHERE a IS NULL AND b IS NULL"));
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(check.ColumnInt(0), 1);
}

// Asks twice under one id with different texts. The second request gets the handle prepared for
// "SELECT 1", so both its SQL text and its result are those of the first.
TEST_F(StatementTest, CallSiteIsTheKeyNotTheText) {
  constexpr StatementID kId("statement_unittest#two-texts", 1);
  sqlite3_stmt* first_handle;
  {
    Statement first(db_.GetCachedStatement(kId, "SELECT 1"));
    ASSERT_TRUE(first.Step());
    EXPECT_EQ(first.ColumnInt(0), 1);
    first_handle = sqlite3_next_stmt(db_.sqlite_handle(), nullptr);
  }
  Statement second(db_.GetCachedStatement(kId, "SELECT 2"));
  EXPECT_EQ(sqlite3_next_stmt(db_.sqlite_handle(), nullptr), first_handle);
  EXPECT_EQ(second.GetSQLStatement(), "SELECT 1");
  ASSERT_TRUE(second.Step());
  EXPECT_EQ(second.ColumnInt(0), 1);
}

// The one error comes from the failed preparation. Run and Step on the invalid statement return
// before they reach the error report, so the count stays at 1.
TEST_F(StatementTest, FailedPreparationIsNotCached) {
  constexpr StatementID kId("statement_unittest#bad", 1);
  int errors = 0;
  db_.set_error_callback(base::BindReusable(
      [](int* count, int, Statement*) { ++*count; }, &errors));
  {
    Statement bad(db_.GetCachedStatement(kId, "SELECT * FROM later"));
    EXPECT_FALSE(bad.is_valid());
    EXPECT_FALSE(bad.Run());
    EXPECT_FALSE(bad.Step());
    EXPECT_FALSE(bad.Succeeded());
  }
  EXPECT_EQ(errors, 1);
  ASSERT_TRUE(db_.Execute("CREATE TABLE later(x)"));
  // The same id is prepared afresh now that the table exists; a remembered failure would leave
  // this statement invalid.
  Statement good(db_.GetCachedStatement(kId, "SELECT * FROM later"));
  EXPECT_TRUE(good.is_valid());
}

// typeof is the check that matters: the length of NULL is NULL, which ColumnInt would also read as
// 0.
TEST_F(StatementTest, EmptyValuesAreNotNull) {
  {
    Statement insert(db_.GetUniqueStatement("INSERT INTO t VALUES(?, ?)"));
    insert.BindString(0, "");
    insert.BindBlob(1, std::vector<uint8_t>());
    ASSERT_TRUE(insert.Run());
  }
  Statement read(db_.GetUniqueStatement("SELECT typeof(a), typeof(b), "
                                        "length(a), length(b) FROM t"));
  ASSERT_TRUE(read.Step());
  EXPECT_EQ(read.ColumnString(0), "text");
  EXPECT_EQ(read.ColumnString(1), "blob");
  EXPECT_EQ(read.ColumnInt(2), 0);
  EXPECT_EQ(read.ColumnInt(3), 0);
}

// A buffer that notes its destruction.
class TrackedBytes : public base::RefCountedBytes {
 public:
  // `destroyed` must outlive the buffer, whose destructor writes through it.
  TrackedBytes(std::vector<uint8_t> bytes, bool* destroyed)
      : RefCountedBytes(std::move(bytes)), destroyed_(destroyed) {}

 private:
  ~TrackedBytes() override { *destroyed_ = true; }
  bool* destroyed_;
};

// Follows two buffers through one parameter. Binding the second releases the first at once; the
// second survives Run, because the binding is still in place, and goes when the Statement's
// destructor clears the bindings.
TEST_F(StatementTest, BlobsAreKeptAliveUntilReboundOrCleared) {
  bool first_gone = false;
  bool second_gone = false;
  {
    Statement insert(db_.GetUniqueStatement("INSERT INTO t VALUES(?, 0)"));
    insert.BindBlob(0, base::RefCountedMemoryRef<>(
                           new TrackedBytes({1, 2, 3}, &first_gone)));
    EXPECT_FALSE(first_gone);
    insert.BindBlob(0, base::RefCountedMemoryRef<>(
                           new TrackedBytes({4, 5}, &second_gone)));
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
    ASSERT_TRUE(insert.Run());
    EXPECT_FALSE(second_gone);
  }
  EXPECT_TRUE(second_gone);
  Statement read(db_.GetUniqueStatement("SELECT a FROM t"));
  ASSERT_TRUE(read.Step());
  // Points into SQLite's memory, so the bytes are copied into a vector for the comparison.
  std::span<const uint8_t> blob = read.ColumnBlob(0);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()),
            (std::vector<uint8_t>{4, 5}));
}

// The handle outlives the connection's Close. BindInt then returns at its validity check, and the
// steps fail without reaching SQLite.
TEST_F(StatementTest, StatementsOfAClosedConnectionAreInert) {
  Statement held(db_.GetUniqueStatement("SELECT 1"));
  ASSERT_TRUE(held.is_valid());
  db_.Close();
  EXPECT_FALSE(held.is_valid());
  held.BindInt(0, 1);
  EXPECT_FALSE(held.Run());
  EXPECT_FALSE(held.Step());
}

TEST_F(StatementTest, StepMetricsOncePerExecution) {
  const char* steps = "Sql.Statement.StepTime.StatementTest";
  const char* executions = "Sql.Statement.ExecutionTime.StatementTest";
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES(1,1),(2,2)"));
  // The fixture's tests share one tag and so the same histograms, hence differences from earlier
  // totals rather than absolute counts.
  int64_t steps_before = test::HistogramTotal(steps);
  int64_t executions_before = test::HistogramTotal(executions);
  {
    Statement read(db_.GetUniqueStatement("SELECT a FROM t"));
    EXPECT_TRUE(read.Step());
    EXPECT_TRUE(read.Step());
    EXPECT_FALSE(read.Step());
    EXPECT_TRUE(read.Succeeded());
    EXPECT_EQ(read.last_result(), SQLITE_DONE);
    // Reports the execution. The destructor resets again, but the stepping time is already empty,
    // so the total still rises by one.
    read.Reset(true);
  }
  EXPECT_EQ(test::HistogramTotal(steps), steps_before + 3);
  EXPECT_EQ(test::HistogramTotal(executions), executions_before + 1);
}

// Two rows and the final step make three steps, yet one begin and one end event are expected. The
// end event is written when `read` is destroyed, so tracing has to stay enabled until the block
// closes.
TEST_F(StatementTest, OneExecutionIsOneSliceOnTheConnectionsTrack) {
  ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES(1,1),(2,2)"));
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("sql", true);
  {
    Statement read(db_.GetUniqueStatement("SELECT a FROM t"));
    EXPECT_TRUE(read.Step());
    EXPECT_TRUE(read.Step());
    EXPECT_FALSE(read.Step());
  }
  base::trace_event::SetCategoryEnabledForTesting("sql", false);
  const base::trace_event::ParsedTrace trace =
      base::trace_event::GetParsedTraceForTesting();
  base::trace_event::ClearTraceEventsForTesting();
  ASSERT_TRUE(trace.ok);
  const uint64_t track = db_.trace_track().uuid;
  int begins = 0;
  int ends = 0;
  for (const auto& event : trace.events) {
    using base::trace_event::TracePhase;
    if (event.phase == TracePhase::kBegin &&
        event.name == "Database::Statement") {
      ++begins;
      EXPECT_EQ(event.track_uuid, track);
      // Asserted rather than expected, because the next line dereferences the result.
      ASSERT_NE(event.args.Find("statement"), nullptr);
      EXPECT_EQ(*event.args.Find("statement"), "SELECT a FROM t");
    } else if (event.phase == TracePhase::kEnd &&
               event.args.Find("statement") != nullptr) {
      ++ends;
      EXPECT_EQ(event.track_uuid, track);
    }
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

// The second insert of 1 breaks the UNIQUE constraint. The callback must receive the extended
// code, SQLITE_CONSTRAINT_UNIQUE rather than plain SQLITE_CONSTRAINT, along with the statement,
// whose text can still be read at that point.
TEST_F(StatementTest, StepFailureIsReportedWithTheStatement) {
  ASSERT_TRUE(db_.Execute("CREATE TABLE u(a UNIQUE)"));
  ASSERT_TRUE(db_.Execute("INSERT INTO u VALUES(1)"));
  std::vector<std::pair<int, std::string>> errors;
  db_.set_error_callback(base::BindReusable(
      [](std::vector<std::pair<int, std::string>>* seen, int code,
         Statement* statement) {
        seen->emplace_back(code, statement ? std::string(
                                                 statement->GetSQLStatement())
                                           : "");
      },
      &errors));
  Statement insert(db_.GetUniqueStatement("INSERT INTO u VALUES(1)"));
  EXPECT_FALSE(insert.Run());
  EXPECT_FALSE(insert.Succeeded());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(errors[0].second, "INSERT INTO u VALUES(1)");
}

}  // namespace
}  // namespace sql
