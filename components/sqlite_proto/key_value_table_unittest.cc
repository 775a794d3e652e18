/*
 * Runs KeyValueProtoTable and ProtoTableManager on real database files and uses a SQLite shell on
 * the same file as a second view. Shell scripts lay down fixtures and read back what the C++ side
 * stored, so a mistake shared by the table's own reading and writing would still show. Each test
 * opens a database, has a manager initialize it for a version and a list of tables, and only then
 * uses the tables. Scheduled tasks wait in a mock environment until a test runs it until idle.
 */
#include "components/sqlite_proto/key_value_table.h"

#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "components/sqlite_proto/proto_table_manager.h"
#include "gtest/gtest.h"
#include "sql/database.h"
#include "sql/test/sqlite_shell.h"

namespace sqlite_proto {
namespace {

// A record with a small wire format of its own: "<count>:<name>".
struct Visit {
  std::string name;
  int count = 0;
  // Lets whole maps of records be compared in one expectation.
  bool operator==(const Visit&) const = default;
};

// The count goes first and the parser splits at the first colon, so a name may itself contain
// colons.
std::vector<uint8_t> SerializeVisit(const Visit& visit) {
  std::string text = std::to_string(visit.count) + ":" + visit.name;
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<Visit> ParseVisit(std::span<const uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  size_t colon = text.find(':');
  // Refuses bytes without a colon and those with nothing before it, such as ":x".
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    // Must come before std::stoi, which throws on text with no leading number and would quietly
    // take "7x" as 7. A minus sign is refused too.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // For "0:" the name starts right at the end of the text, which substr allows; it yields an empty
  // name.
  return Visit{text.substr(colon + 1), std::stoi(text.substr(0, colon))};
}

KeyValueProtoTable<Visit> MakeTable(const std::string& name) {
  return KeyValueProtoTable<Visit>(name, base::BindReusable(&SerializeVisit),
                                   base::BindReusable(&ParseVisit));
}

// Gives each test its own directory and database path. Shell works on whatever path_ holds at the
// time, so a test that changes path_ also redirects the shell.
class KeyValueTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("kv"));
    path_ = dir_.GetPath().value() + "/kv.db";
  }
  std::string Shell(const std::string& script) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(path_, script);
    // A failed script is recorded but does not stop the test; its output is still returned to the
    // caller.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  base::TaskRunnerRef<ProtoTableManager> MakeManager() {
    return base::TaskRunnerRef<ProtoTableManager>(
        new ProtoTableManager(env_.runner()));
  }
  static sql::DatabaseOptions Options() {
    sql::DatabaseOptions options;
    // Some tests run the shell while their own connection is still open; exclusive locking would
    // keep the shell out of the file.
    options.exclusive_locking = false;
    return options;
  }

  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  std::string path_;
};

TEST_F(KeyValueTableTest, InitializeCreatesMetaAndTables) {
  {
    // The inner scope closes the database before the shell looks at the file.
    sql::Database db(Options(), "KeyValue");
    ASSERT_TRUE(db.Open(path_));
    auto manager = MakeManager();
    EXPECT_TRUE(manager->InitializeOnDbSequence(&db, {"a", "b"}, 3));
  }
  EXPECT_EQ(Shell(".tables"), "a     b     meta\n");
  // Both rows must hold the version passed in, here 3.
  EXPECT_EQ(Shell("SELECT value FROM meta WHERE key IN ('version', "
                  "'last_compatible_version');"),
            "3\n3\n");
  EXPECT_EQ(Shell(".schema a"),
            "CREATE TABLE a ( key TEXT, proto BLOB, PRIMARY KEY(key));\n");
}

TEST_F(KeyValueTableTest, NewerVersionRazesAndTablesWithoutMetaAreRazed) {
  // The version is the one the caller asks for, while the fixture decides what is already stored.
  // The surviving row tells a kept file from one that was razed and rebuilt.
  struct Case {
    const char* fixture;
    int32_t version;
    bool row_survives;
  } cases[] = {
      // Stored version 3 below 4: razed, tables made anew.
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
       "LONGVARCHAR); INSERT INTO meta VALUES('version',3),"
       "('last_compatible_version',3); CREATE TABLE a ( key TEXT, proto BLOB, "
       "PRIMARY KEY(key)); INSERT INTO a VALUES('k', '1:x');",
       4, false},
      // Same version: kept.
      {"CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
       "LONGVARCHAR); INSERT INTO meta VALUES('version',3),"
       "('last_compatible_version',3); CREATE TABLE a ( key TEXT, proto BLOB, "
       "PRIMARY KEY(key)); INSERT INTO a VALUES('k', '1:x');",
       3, true},
      // Tables but no meta: razed first.
      {"CREATE TABLE a ( key TEXT, proto BLOB, PRIMARY KEY(key)); "
       "INSERT INTO a VALUES('k', '1:x');",
       3, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A new file for each case, because the fixtures create tables of the same names and would
    // fail on one another's leftovers.
    path_ = dir_.GetPath().value() + "/case" + std::to_string(n++) + ".db";
    Shell(c.fixture);
    sql::Database db(Options(), "KeyValue");
    ASSERT_TRUE(db.Open(path_));
    auto manager = MakeManager();
    // Set-up reports success whether it keeps or razes the data, so this alone does not tell the
    // cases apart.
    ASSERT_TRUE(manager->InitializeOnDbSequence(&db, {"a"}, c.version));
    std::map<std::string, Visit> rows;
    // A successful query shows that the table exists again even after a raze.
    EXPECT_TRUE(MakeTable("a").GetAllData(&rows, &db).succeeded);
    EXPECT_EQ(rows.count("k"), c.row_survives ? 1u : 0u);
  }
}

TEST_F(KeyValueTableTest, RowsOfAShellMadeFixtureAndOneThatDoesNotParse) {
  // The blob ff00 contains no colon, so ParseVisit refuses it while the two rows beside it load.
  Shell(
      "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
      "LONGVARCHAR); INSERT INTO meta VALUES('version',1),"
      "('last_compatible_version',1),('mmap_status',-1);"
      "CREATE TABLE visits ( key TEXT, proto BLOB, PRIMARY KEY(key));"
      "INSERT INTO visits VALUES('a', CAST('2:alpha' AS BLOB)),"
      "('b', CAST('7:beta' AS BLOB)), ('bad', x'ff00');");
  sql::Database db(Options(), "KeyValue");
  ASSERT_TRUE(db.Open(path_));
  auto manager = MakeManager();
  ASSERT_TRUE(manager->InitializeOnDbSequence(&db, {"visits"}, 1));
  auto table = MakeTable("visits");
  std::map<std::string, Visit> rows;
  LoadResult loaded = table.GetAllData(&rows, &db);
  EXPECT_TRUE(loaded.succeeded);
  // A row that does not parse is reported by key and does not make the load fail.
  EXPECT_EQ(loaded.unparsable_keys, std::vector<std::string>{"bad"});
  EXPECT_EQ(rows, (std::map<std::string, Visit>{{"a", {"alpha", 2}},
                                                {"b", {"beta", 7}}}));

  // The key is already there, so its row is replaced: 2:alpha becomes 3:again. The next call adds
  // a new row with the smallest record, stored as "0:".
  EXPECT_TRUE(table.UpdateData("a", Visit{"again", 3}, &db));
  EXPECT_TRUE(table.UpdateData("c", Visit{"", 0}, &db));
  // A key without a row still counts as success, since a DELETE that matches nothing is no error
  // in SQL. The row that could not be parsed can be deleted, as only its key matters.
  EXPECT_TRUE(table.DeleteData({"b", "bad", "missing"}, &db));
  EXPECT_EQ(Shell("SELECT key, CAST(proto AS TEXT) FROM visits ORDER BY key;"),
            "a|3:again\nc|0:\n");
  EXPECT_TRUE(table.DeleteAllData(&db));
  EXPECT_EQ(Shell("SELECT count(*) FROM visits;"), "0\n");
}

TEST_F(KeyValueTableTest, TasksRunOnlyWithADatabaseAndRepliesSayWhether) {
  sql::Database db(Options(), "KeyValue");
  ASSERT_TRUE(db.Open(path_));
  // A stored meta table without its versions fails the set-up.
  ASSERT_TRUE(db.Execute(
      "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
      "LONGVARCHAR)"));
  auto broken = MakeManager();
  EXPECT_FALSE(broken->InitializeOnDbSequence(&db, {"a"}, 1));

  // The second manager gets a file of its own, so the incomplete meta table of the first cannot
  // affect it.
  auto working = MakeManager();
  sql::Database other(Options(), "KeyValue");
  ASSERT_TRUE(other.Open(path_ + ".2"));
  ASSERT_TRUE(working->InitializeOnDbSequence(&other, {"a"}, 1));

  int tasks = 0;
  std::vector<bool> replies;
  // The broken manager goes first, which fixes the order of the replies checked at the end.
  for (auto* manager : {broken.get(), working.get()}) {
    // True even for the manager whose set-up failed: the call reports that the task was accepted,
    // not that it will run.
    EXPECT_TRUE(manager->ScheduleDBTask(
        FROM_HERE, base::BindSingleUse([](int* n, sql::Database*) { ++*n; },
                                       &tasks)));
    // The reply runs in either case and is told whether the task did.
    EXPECT_TRUE(manager->ScheduleDBTaskAndReply(
        FROM_HERE,
        base::BindSingleUse([](int* n, sql::Database*) { ++*n; }, &tasks),
        base::BindSingleUse(
            [](std::vector<bool>* seen, bool ran) { seen->push_back(ran); },
            &replies)));
  }
  // The counter and the reply list are bound by pointer, so the queue has to be drained while both
  // are still in scope.
  env_.RunUntilIdle();
  // Two tasks were scheduled on each manager, and only the working one's ran.
  EXPECT_EQ(tasks, 2);
  EXPECT_EQ(replies, (std::vector<bool>{false, true}));
}

// Table names are joined into the SQL text, because a bound parameter can stand only for a value.
// The table's constructor makes the same test a fatal check.
TEST_F(KeyValueTableTest, TableNamesMustBePlainIdentifiers) {
  for (const char* name : {"a", "_x1", "Visits"})
    EXPECT_TRUE(IsPlainTableName(name)) << name;
  // Covers an empty name, a leading digit, a space, a semicolon, a quote and a letter outside
  // ASCII.
  for (const char* name : {"", "1a", "a b", "a;DROP TABLE meta", "a\"", "é"})
    EXPECT_FALSE(IsPlainTableName(name)) << name;
}

}  // namespace
}  // namespace sqlite_proto
