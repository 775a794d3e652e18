/*
 * Runs the deletion against real database files that the sqlite shell fills and reads back. Most
 * of the tests use this thread as the store's background sequence, which makes the work finish
 * inside the call; the last one uses a separate thread to go through the post and reply path.
 */
#include "net/extras/sqlite/sqlite_persistent_cookie_store.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "sql/test/sqlite_shell.h"

namespace net {
namespace {

// The first two hosts have one row per is_secure value, so a deletion that ignored the flag would
// remove too much. '[broken' stands for a host that makes no valid URL, and 'locked.test' is the
// one the trigger test protects.
constexpr char kCookieTable[] =
    "CREATE TABLE cookies(host_key TEXT NOT NULL, name TEXT NOT NULL, "
    "is_secure INTEGER NOT NULL);"
    "INSERT INTO cookies VALUES"
    "('.example.com', 'a', 1), ('.example.com', 'b', 0),"
    "('other.test', 'c', 0), ('other.test', 'd', 1),"
    "('[broken', 'e', 0), ('locked.test', 'f', 0);";

// SetUp chooses a path but creates no database file there; a test gets one by calling Shell first.
class CookieCleanupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("cookies"));
    path_ = dir_.GetPath().value() + "/Cookies";
  }
  std::string Shell(const std::string& script) {
    sql::test::ShellResult result = sql::test::RunSqliteShell(path_, script);
    // A failing script marks the test as failed but does not stop it, and its output is still
    // returned.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
  std::string Remaining() {
    return Shell(
        "SELECT name FROM cookies ORDER BY name;");
  }
  // Deletes through a store whose background sequence is this thread's.
  std::optional<bool> Delete(const CookieOriginList& origins,
                             sql::DatabaseOptions options =
                                 SqlitePersistentCookieStore::DefaultOptions()) {
    // Stays empty unless the callback runs, which keeps "never called" apart from "called with
    // false". The callback writes through a pointer to this local, so it has to run before the
    // function returns.
    std::optional<bool> result;
    SqlitePersistentCookieStore store(path_, env_.runner(), options);
    store.DeleteAllInList(
        origins, base::BindSingleUse(
                     [](std::optional<bool>* out, bool all) { *out = all; },
                     &result));
    env_.RunUntilIdle();
    return result;
  }

  base::MockTimeEnvironment env_;
  base::ScopedTempDir dir_;
  std::string path_;
};

// Rows a and c match on both host and flag. Row b shares its host with a, and d with c, but their
// flags differ.
TEST_F(CookieCleanupTest, DeletesExactlyTheMatchingRows) {
  Shell(kCookieTable);
  EXPECT_EQ(Delete({{".example.com", true}, {"other.test", false},
                    {"[broken", false}}),
            std::optional<bool>(true));
  // The invalid host is skipped and its row stays.
  EXPECT_EQ(Remaining(), "b\nd\ne\nf\n");
}

TEST_F(CookieCleanupTest, EmptyListPostsNothing) {
  Shell(kCookieTable);
  std::optional<bool> result;
  SqlitePersistentCookieStore store(path_, env_.runner());
  store.DeleteAllInList({}, base::BindSingleUse(
                                [](std::optional<bool>* out, bool all) {
                                  *out = all;
                                },
                                &result));
  // Read without running the task environment: the callback must have run inside the call.
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_FALSE(env_.runner()->HasPendingTask());
}

TEST_F(CookieCleanupTest, AFailedRowDeletionKeepsTheOthersAndIsReported) {
  // A trigger refuses one host's deletion, as a failing statement would.
  Shell(std::string(kCookieTable) +
        "CREATE TRIGGER keep BEFORE DELETE ON cookies WHEN "
        "old.host_key = 'locked.test' BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  sql::DatabaseOptions options = SqlitePersistentCookieStore::DefaultOptions();
  // The refusal comes from the trigger, so triggers have to be on for this connection.
  options.enable_triggers = true;
  // The refused host comes first, so the deletion of row d proves that the loop went on after the
  // failure. ABORT undoes the statement that raised it and leaves the transaction active, so d can
  // still be committed.
  EXPECT_EQ(Delete({{"locked.test", false}, {"other.test", true}}, options),
            std::optional<bool>(false));
  EXPECT_EQ(Remaining(), "a\nb\nc\ne\nf\n");
}

TEST_F(CookieCleanupTest, NoDatabaseIsANoOp) {
  // A missing database counts as success, as there is nothing to delete.
  EXPECT_EQ(Delete({{"other.test", false}}), std::optional<bool>(true));
  struct stat info;
  EXPECT_NE(stat(path_.c_str(), &info), 0);  // Nothing was created.
}

TEST_F(CookieCleanupTest, CallersOnAnotherSequenceOnlyPost) {
  Shell(kCookieTable);
  base::Thread background("CookieBackground");
  ASSERT_TRUE(background.Start());
  std::optional<bool> result;
  {
    // The inner scope destroys the store right after the call, possibly before the background
    // thread gets to the task; the reference held by the task keeps the backend alive.
    SqlitePersistentCookieStore store(path_, background.GetTaskRunner());
    CookieOriginList origins = {{"other.test", false}};
    store.DeleteAllInList(
        origins, base::BindSingleUse(
                     [](std::optional<bool>* out, bool all) { *out = all; },
                     &result));
    origins.clear();  // The store copied the list.
  }
  // The reply comes back to this thread's runner.
  env_.WaitForPostCount(env_.GetPostCount() + 1);
  // Runs the reply on this thread, so `result` is written and read by the same thread.
  env_.RunUntilIdle();
  // Joins the thread before the shell opens the database.
  background.Stop();
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(Remaining(), "a\nb\nd\ne\nf\n");
}

}  // namespace
}  // namespace net
