/*
 * Checks nested and scoped transactions, poisoning and multi-statement Execute against a real
 * in-memory database. The fixture creates one table t, whose row count shows which inserts
 * survived. gtest builds a new fixture for each test, so no rows carry over between them.
 */
#include "sql/transaction.h"

#include <string>

#include "gtest/gtest.h"
#include "sql/database.h"
#include "sql/statement.h"

namespace sql {
namespace {

class TransactionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.OpenInMemory());
    ASSERT_TRUE(db_.Execute("CREATE TABLE t(a)"));
  }
  int Rows() {
    Statement count(db_.GetUniqueStatement("SELECT count(*) FROM t"));
    EXPECT_TRUE(count.Step());
    return count.ColumnInt(0);
  }
  Database db_{DatabaseOptions(), "TransactionTest"};
};

// Runs each step string on the connection itself, without Transaction, and compares the collected
// results, the rows left and the final depth. In "bbircc" the two begins succeed, the rollback
// closes the inner level, the next commit closes the doomed outer level with '0', and the last
// finds nothing open.
TEST_F(TransactionTest, NestingTable) {
  // Each step: 'b' begin, 'c' commit, 'r' rollback, 'i' insert a row.
  struct Case {
    std::string steps;
    std::string results;  // '1' true, '0' false, '-' no result.
    int rows;
  } cases[] = {
      {"bic", "1-1", 1},
      {"bir", "1--", 0},
      {"bbicc", "11-11", 1},
      {"bbircc", "11--00", 0},     // The inner rollback dooms the outer commit.
      {"bbirbc", "11--00", 0},     // And a begin between them fails.
      {"c", "0", 0},
      {"r", "-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    ASSERT_TRUE(db_.Execute("DELETE FROM t"));
    std::string results;
    for (char step : c.steps) {
      switch (step) {
        case 'b':
          results += db_.BeginTransaction() ? '1' : '0';
          break;
        case 'c':
          results += db_.CommitTransaction() ? '1' : '0';
          break;
        case 'r':
          db_.RollbackTransaction();
          results += '-';
          break;
        case 'i':
          EXPECT_TRUE(db_.Execute("INSERT INTO t VALUES(1)"));
          results += '-';
          break;
      }
    }
    // Closes whatever a failing case left open, so that the next one starts at depth 0.
    db_.RollbackAllTransactions();
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(db_.transaction_nesting(), 0);
  }
}

TEST_F(TransactionTest, ScopedTransactionRollsBackUnlessCommitted) {
  {
    Transaction transaction(&db_);
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES(1)"));
  }
  EXPECT_EQ(Rows(), 0);
  {
    Transaction transaction(&db_);
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(db_.Execute("INSERT INTO t VALUES(1)"));
    EXPECT_TRUE(transaction.Commit());
  }
  EXPECT_EQ(Rows(), 1);
}

TEST_F(TransactionTest, PoisonedConnectionLeavesTheTransactionInert) {
  Transaction transaction(&db_);
  ASSERT_TRUE(transaction.Begin());
  EXPECT_TRUE(db_.RazeAndPoison());
  // Commit clears active_ before it fails, so the destructor attempts no rollback here.
  EXPECT_FALSE(transaction.Commit());
  Transaction later(&db_);
  EXPECT_FALSE(later.Begin());
}

TEST_F(TransactionTest, ExecuteRunsEveryStatementUntilTheFirstFailure) {
  EXPECT_TRUE(db_.Execute("CREATE TABLE x(a); CREATE TABLE y(b)"));
  EXPECT_TRUE(db_.DoesTableExist("x"));
  EXPECT_TRUE(db_.DoesTableExist("y"));
  // The first insert stays because no transaction surrounds the script, the second fails, and the
  // third never runs, which leaves one row.
  EXPECT_FALSE(db_.Execute(
      "INSERT INTO t VALUES(1); INSERT INTO nowhere VALUES(2); "
      "INSERT INTO t VALUES(3)"));
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(db_.Execute(""));
  EXPECT_TRUE(db_.Execute(" \t\n "));
  EXPECT_TRUE(db_.Execute("-- only a comment"));
  EXPECT_TRUE(db_.Execute("DELETE FROM t"));
  EXPECT_EQ(db_.LastStatementChangeCount(), 1);
}

}  // namespace
}  // namespace sql
