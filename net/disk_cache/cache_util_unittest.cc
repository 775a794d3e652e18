/*
 * Checks the default size calculation, the guarded wiping of cache directories and the hand-over
 * of a directory between owners. The wiping tests build small directories on disk, call the
 * cleanup functions and compare what is left. The move happens inside the call, while old copies
 * are deleted by a posted task, so a test has to run the environment until idle before it looks
 * for them. The tracker test uses the same environment to separate callbacks that are posted from
 * callbacks that have run.
 */
#include "net/disk_cache/cache_util.h"

#include <limits>
#include <string>
#include <vector>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

TEST(SuggestedCacheSizeTest, Examples) {
  struct Case {
    int64_t available;
    CacheKind kind;
    int32_t expected;
  };
  // Kind 3 is scaled by 100 percent and kind 0 by 400. With 500 MiB free both start from 80 MiB:
  // kind 3 keeps it, while kind 0 scales to 320 MiB and is cut to a fifth of the free space, 100
  // MiB. With 100000 MiB free the start is a hundredth, 1000 MiB, and the limit decides: 4 times
  // 80 for kind 3, 4 times 320 for kind 0, 6 times 80 for kind 6. The int64 maximum checks that
  // scaling by 400 percent does not overflow.
  const Case kCases[] = {
      {-1, 0, 335544320},
      {-1, 3, 80 * kMiB},
      {50 * kMiB, 3, 40 * kMiB},
      {500 * kMiB, 3, 80 * kMiB},
      {1000 * kMiB, 3, 100 * kMiB},
      {10000 * kMiB, 3, 200 * kMiB},
      {100000 * kMiB, 3, 320 * kMiB},
      {500 * kMiB, 0, 100 * kMiB},
      {100000 * kMiB, 0, 1280 * kMiB},
      {100000 * kMiB, 7, 5 * kMiB},
      {-1, 7, 5 * kMiB},
      {100000 * kMiB, 6, 480 * kMiB},
      {0, 3, 0},
      {std::numeric_limits<int64_t>::max(), 0, 1280 * kMiB},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, SuggestedCacheSize(c.available, c.kind))
        << c.available << " " << c.kind;
    EXPECT_EQ(c.expected, PreferredCacheSize(c.available, c.kind));
  }
}

class CleanupDirectoryTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // "payload" does not start with a block file's mark, so the text given for `index` alone decides
  // whether the directory counts as a cache. EXPECT is used because ASSERT cannot appear in a
  // function that returns a value.
  base::FilePath MakeCache(const std::string& name, const std::string& index) {
    const base::FilePath dir = temp_.GetPath().Append(name);
    EXPECT_TRUE(base::CreateDirectory(dir));
    EXPECT_TRUE(base::WriteFile(dir.Append("index"), index));
    EXPECT_TRUE(base::WriteFile(dir.Append("data_1"), "payload"));
    return dir;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
};

// The length covers the 4 mark bytes and the 5 of " rest"; the space also ends the last hex
// escape.
const std::string kBlockFileMark("\xC3\xCA\x03\xC1 rest", 9);

TEST_F(CleanupDirectoryTest, MovesAsideToTheFirstFreeOldName) {
  EXPECT_EQ("/a/old_Cache_000",
            OldCacheDirectoryName(base::FilePath("/a/Cache"), 0).value());
  EXPECT_EQ("/a/old_Cache_099",
            OldCacheDirectoryName(base::FilePath("/a/Cache"), 99).value());

  const base::FilePath cache = MakeCache("Cache", kBlockFileMark);
  // The trailing separator has to be stripped first, or the old name would not be formed as a
  // sibling of "Cache".
  EXPECT_TRUE(CleanupDirectorySync(base::FilePath(cache.value() + "/")));
  EXPECT_FALSE(base::PathExists(cache));
  env_.RunUntilIdle();
  EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("old_Cache_000")))
      << "old copies are deleted in the background";

  // With the first old name taken by something that is not a cache, the
  // move takes the next name and the foreign directory survives.
  MakeCache("Cache", "SQLCache4");
  // Name 000 exists, so the move takes 001. The background pass visits both, deletes 001 and
  // refuses 000 because neither its index nor its data file has a mark.
  const base::FilePath taken = MakeCache("old_Cache_000", "not a cache");
  EXPECT_TRUE(CleanupDirectorySync(cache));
  EXPECT_FALSE(base::PathExists(cache));
  env_.RunUntilIdle();
  EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("old_Cache_001")));
  EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("old_Cache_002")));
  EXPECT_TRUE(base::PathExists(taken.Append("data_1")))
      << "a foreign directory is never deleted";
}

TEST_F(CleanupDirectoryTest, ForeignDirectoriesAreLeftAlone) {
  const base::FilePath foreign = MakeCache("Cache", "my own notes");
  EXPECT_FALSE(CleanupDirectorySync(foreign));
  EXPECT_FALSE(DeleteCacheContents(foreign, false));
  EXPECT_TRUE(base::PathExists(foreign.Append("data_1")));

  // The mark in "index" is enough by itself: "data_1" is not a name the simple store makes, yet
  // the directory is accepted.
  const base::FilePath simple =
      MakeCache("Simple", std::string("\x30\x5C\x72\xA7\x1B\x6D\xFB\xFC", 8));
  EXPECT_TRUE(DeleteCacheContents(simple, false));
  EXPECT_TRUE(base::DirectoryExists(simple));
  EXPECT_FALSE(base::PathExists(simple.Append("index")));
  // The index is gone by now, but an empty directory still counts as a cache, so the folder itself
  // can be removed.
  EXPECT_TRUE(DeleteCacheContents(simple, true)) << "empty now";
  EXPECT_FALSE(base::PathExists(simple));
}

// A store whose "index" lost its mark is still known by its files: only
// names the store makes, and a data file that opens with its mark.
TEST_F(CleanupDirectoryTest, StoresWithADamagedIndexMarkAreKnownByTheirFiles) {
  const std::string kDamagedIndex(16, '\0');
  const std::string kBlockFile("\xC3\xCA\x04\xC1 block file", 15);
  const std::string kSimpleEntry("\x30\x5C\x72\xA7\x1B\x6D\xFB\xFC entry", 14);
  // 15 characters, the embedded NUL and " shard" make 22 bytes; without the explicit length the
  // string would stop at the NUL.
  const std::string kShard("SQLite format 3\0 shard", 22);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool wiped;
  };
  // Each refused case breaks one condition: a name the store does not make, no mark, a mark on a
  // file that is not a data file, or a mark that belongs to another store. "SQLCach" is one byte
  // short of the SQL index mark, so that case is recognised by "sqldb0".
  const Case kCases[] = {
      {"block files", {{"index", kDamagedIndex}, {"data_0", kBlockFile},
                       {"data_1", kBlockFile}, {"f_00000a", "external"}}, true},
      {"block files without an index", {{"data_0", kBlockFile}}, true},
      {"simple entries",
       {{"index", kDamagedIndex}, {"0123456789abcdef_0", kSimpleEntry},
        {"0123456789abcdef_s", "sparse"}, {"todelete_0123456789abcdef_1_2", "x"}},
       true},
      {"sql shards", {{"index", "SQLCach"}, {"sqldb0", kShard}, {"sqldb0-wal", "w"},
                      {"sqldb1-shm", "s"}}, true},
      {"a foreign file beside block files",
       {{"index", kDamagedIndex}, {"data_0", kBlockFile}, {"notes.txt", "mine"}}, false},
      {"block file names without the mark",
       {{"index", kDamagedIndex}, {"data_0", "payload"}}, false},
      {"the mark on a file that is not a data file",
       {{"index", kBlockFile}, {"f_000001", kBlockFile}}, false},
      {"another store's mark on a data file",
       {{"index", kDamagedIndex}, {"data_0", kShard}}, false},
      {"only an index", {{"index", kDamagedIndex}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const base::FilePath dir = temp_.GetPath().Append("Cache");
    ASSERT_TRUE(base::CreateDirectory(dir));
    for (const auto& [name, bytes] : c.files) {
      ASSERT_TRUE(base::WriteFile(dir.Append(name), bytes));
    }
    EXPECT_EQ(c.wiped, LooksLikeCacheDirectory(dir));
    EXPECT_EQ(c.wiped, CleanupDirectorySync(dir));
    env_.RunUntilIdle();
    EXPECT_EQ(c.wiped, !base::PathExists(dir));
    EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("old_Cache_000")))
        << "the moved copy is deleted in the background";
    // Refused cases leave their files behind; removing them lets the next case reuse the same path
    // with only its own files.
    ASSERT_TRUE(base::DeleteRecursively(dir));
  }
}

TEST_F(CleanupDirectoryTest, AsynchronousFormReportsOnTheCallingSequence) {
  const base::FilePath cache = MakeCache("Cache", kBlockFileMark);
  test::ResultWaiter<bool> waiter;
  CleanupDirectory(cache, waiter.callback());
  EXPECT_TRUE(waiter.Get(false, [](bool) { return true; }));
  // The reply is sent after the move, so the original path is already free here, whether or not
  // the old copy has been deleted yet.
  EXPECT_FALSE(base::PathExists(cache));
}

TEST(BackendCleanupTrackerTest, SecondOwnerWaitsForTheFirst) {
  test::CacheTaskEnvironment env;
  const base::FilePath path("/nonexistent/tracked");
  std::vector<char> order;
  BackendCleanupTrackerRef first = BackendCleanupTracker::TryAcquire(
      path, base::BindSingleUse([] { FAIL() << "first never retries"; }));
  ASSERT_TRUE(first);
  // The refused caller gets null and its callback is kept. The callback is only a signal to try
  // again and does not hand over ownership.
  BackendCleanupTrackerRef second = BackendCleanupTracker::TryCreate(
      path, base::BindSingleUse([&] { order.push_back('R'); }));
  EXPECT_FALSE(second);
  for (char name : {'A', 'B', 'C'}) {
    first->AddCallbackAfterCleanup(
        base::BindSingleUse([&order, name] { order.push_back(name); }));
  }
  env.RunUntilIdle();
  EXPECT_TRUE(order.empty());
  first = nullptr;
  EXPECT_TRUE(order.empty()) << "posted, never run under the lock";
  env.RunUntilIdle();
  // Cleanup callbacks run in reverse order of registration, and the waiting caller's retry comes
  // after all of them.
  EXPECT_EQ((std::vector<char>{'C', 'B', 'A', 'R'}), order);
  BackendCleanupTrackerRef again = BackendCleanupTracker::TryAcquire(
      path, base::BindSingleUse([] {}));
  EXPECT_TRUE(again) << "free once the owner is gone";
}

}  // namespace
}  // namespace disk_cache
