/*
 * Tests the meta table against real database files and one in-memory database. The sqlite shell
 * acts as an independent second party: it reads back what Init() wrote, and it builds the stored
 * states that RazeIfIncompatible() has to judge. Both sides meet at path_, which the fixture sets
 * and the raze test changes for each case.
 */
#include "sql/meta_table.h"

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "sql/database.h"
#include "sql/test/sqlite_shell.h"

namespace sql {
namespace {

class MetaTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("meta"));
    path_ = dir_.GetPath().value() + "/meta.db";
  }
  // Runs against whatever path_ holds at the time of the call. A failing script is reported with
  // its output but does not end the test, because the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  std::string Shell(const std::string& script) {
    test::ShellResult result = test::RunSqliteShell(path_, script);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  DatabaseOptions Options() {
    DatabaseOptions options;
    // The shell opens the same file, so the connection must not hold it exclusively.
    options.exclusive_locking = false;
    return options;
  }
  base::ScopedTempDir dir_;
  std::string path_;
};

TEST_F(MetaTableTest, InitCreatesTheRowsOnceAsTheShellSeesThem) {
  {
    Database db(Options(), "Meta");
    ASSERT_TRUE(db.Open(path_));
    MetaTable meta;
    ASSERT_TRUE(meta.Init(&db, 8, 8));
    // The second Init() finds the table and succeeds without writing, so the rows read below still
    // say 8 and not 9.
    MetaTable again;
    ASSERT_TRUE(again.Init(&db, 9, 9));
  }
  EXPECT_EQ(Shell(".schema meta\n"),
            "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
            "value LONGVARCHAR);\n");
  EXPECT_EQ(Shell("SELECT key, value FROM meta ORDER BY key;"),
            "last_compatible_version|8\nmmap_status|-1\nversion|8\n");
}

TEST_F(MetaTableTest, GetAndSetValues) {
  Database db(Options(), "Meta");
  ASSERT_TRUE(db.OpenInMemory());
  MetaTable meta;
  ASSERT_TRUE(meta.Init(&db, 1, 1));
  // Starts at a value no row holds, which shows that the failed read leaves it alone.
  int64_t value = 42;
  EXPECT_FALSE(meta.GetValue("missing", &value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(meta.SetValue("EntryCount", 7));
  // Replaces the 7 under the same key, and is above 2147483647, so a value cut to 32 bits on the
  // way would be noticed.
  EXPECT_TRUE(meta.SetValue("EntryCount", 3000000000));
  EXPECT_TRUE(meta.GetValue("EntryCount", &value));
  EXPECT_EQ(value, 3000000000);
}

TEST_F(MetaTableTest, RazeIfIncompatibleTable) {
  struct Case {
    const char* setup;  // Shell script making the stored state.
    int32_t lowest;
    int32_t current;
    int expected;
    bool data_survives;
  } cases[] = {
      {"", 8, 8, MetaTable::kCompatible, true},
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
       "value LONGVARCHAR); INSERT INTO meta VALUES('version', 7), "
       "('last_compatible_version', 7);",
       8, 8, MetaTable::kRazed, false},
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
       "value LONGVARCHAR); INSERT INTO meta VALUES('version', 9), "
       "('last_compatible_version', 9);",
       8, 8, MetaTable::kRazed, false},
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
       "value LONGVARCHAR); INSERT INTO meta VALUES('version', 8), "
       "('last_compatible_version', 8);",
       8, 8, MetaTable::kCompatible, true},
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
       "value LONGVARCHAR); INSERT INTO meta VALUES('last_compatible_version', "
       "8);",
       8, 8, MetaTable::kFailed, true},
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, "
       "value LONGVARCHAR); INSERT INTO meta VALUES('version', 1), "
       "('last_compatible_version', 1);",
       0, 5, MetaTable::kCompatible, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // A new file per case keeps a raze or a leftover table from reaching the next one.
    path_ = dir_.GetPath().value() + "/case" + std::to_string(n++) + ".db";
    // The data table is the marker: it exists before the check in each case and is gone afterwards
    // only if the database was razed.
    Shell(std::string(c.setup) + "CREATE TABLE data(x); INSERT INTO data "
                                 "VALUES(1);");
    Database db(Options(), "Meta");
    ASSERT_TRUE(db.Open(path_));
    EXPECT_EQ(MetaTable::RazeIfIncompatible(&db, c.lowest, c.current),
              c.expected);
    EXPECT_EQ(db.DoesTableExist("data"), c.data_survives);
  }
}

}  // namespace
}  // namespace sql
