/*
 * Checks the code-to-bucket mapping at chosen points and over the whole 16-bit range, then the
 * recording of an unknown code and the severity split.
 */
#include "sql/sqlite_result_code.h"

#include <sqlite3.h>

#include <set>

#include "gtest/gtest.h"
#include "sql/test/test_helpers.h"

namespace sql {
namespace {

// The samples include both ends of the numbered lists, such as 261 at 19 and 5386 at 63, so a
// shifted list shows up.
TEST(SqliteResultCodeTest, Buckets) {
  struct Case {
    int code;
    int bucket;
  } cases[] = {
      {SQLITE_OK, 0},          {SQLITE_ROW, 0},       {SQLITE_DONE, 0},
      {SQLITE_INTERNAL, 1},    {SQLITE_NOMEM, 2},     {SQLITE_ERROR, 3},
      {SQLITE_BUSY, 6},        {SQLITE_READONLY, 7},  {SQLITE_CORRUPT, 9},
      {SQLITE_NOTADB, 18},     {261, 19},             {4106, 50},
      {5642, 51},              {8714, 59},            {4618, 60},
      {5386, 63},              {SQLITE_LOCKED, 64},   {SQLITE_IOERR_SHORT_READ, 26},
      {0x7fff, kSqliteResultOverflowBucket},          {-1, kSqliteResultOverflowBucket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SqliteResultBucket(c.code), c.bucket);
  }
}

TEST(SqliteResultCodeTest, EveryBucketIsUsed) {
  std::set<int> buckets;
  for (int code = 0; code <= 0xffff; ++code) {
    int bucket = SqliteResultBucket(code);
    if (bucket != kSqliteResultOverflowBucket) buckets.insert(bucket);
  }
  // Buckets 0 to 64, with the overflow bucket left out above.
  EXPECT_EQ(buckets.size(), 65u);
}

TEST(SqliteResultCodeTest, UnknownCodeGoesToTheOverflowBucket) {
  const char* name = "Sql.Test.ResultCode";
  // Compares with an earlier count, so samples already recorded under this name do not matter.
  int64_t before = test::HistogramCount(name, kSqliteResultOverflowBucket);
  RecordSqliteResult(name, 0x7fff);
  EXPECT_EQ(test::HistogramCount(name, kSqliteResultOverflowBucket),
            before + 1);
}

TEST(SqliteResultCodeTest, Catastrophic) {
  // SQLITE_CORRUPT_VTAB is an extended code and passes only through its primary code, 11.
  for (int code : {1, 3, 11, 14, 20, 22, 26, SQLITE_CORRUPT_VTAB})
    EXPECT_TRUE(IsErrorCatastrophic(code)) << code;
  for (int code : {4, 5, 8, 10, 13, 15, 17, 18, 19, SQLITE_IOERR_READ})
    EXPECT_FALSE(IsErrorCatastrophic(code)) << code;
}

}  // namespace
}  // namespace sql
