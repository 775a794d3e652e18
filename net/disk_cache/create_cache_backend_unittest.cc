/*
 * Runs CreateCacheBackend from the caller's side and checks what comes back, how many attempts
 * were made and what is left in the directory. One group of tests installs ScriptedStores, which
 * swaps the disk store builder for one that hands out FakeStore objects and answers scripted
 * results, so that reset, retry and ownership can be tested without a real format. The other group
 * lets the real builders run and looks for the files they leave. Disk results arrive through
 * posted tasks, so a test must wait or drain the task environment before it checks them, and must
 * drop a store before its directory is used again.
 */
#include "net/disk_cache/simple/simple_entry_format.h"
#include "net/disk_cache/create_cache_backend.h"

#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/disk_cache/sql/sql_backend_impl.h"

namespace disk_cache {
namespace {

constexpr char kTimeHistogram[] = "HttpCache.TimeToInitDiskCache";

// Adds up the bucket counts and ignores the sample values, so a check does not depend on how long
// a build took. The total covers whatever the process has recorded so far, which is why callers
// compare two readings instead of expecting a fixed number.
int64_t SampleCount(std::string_view histogram) {
  int64_t total = 0;
  for (const auto& [sample, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

// A store that holds nothing; only its kind matters here.
class FakeStore : public DiskCacheBackend {
 public:
  explicit FakeStore(CacheKind kind) : DiskCacheBackend(kind) {}
  // The operations below answer at once and drop their callbacks, so a FakeStore leaves nothing
  // pending when it is destroyed.
  int32_t CountEntries(net::NetCompletionCallback) override { return 0; }
  EntryOpenResult OpenOrCreateEntry(const std::string&, net::NetRequestPriority,
                                    EntryOpenResultCallback) override {
    return EntryOpenResult::MakeError(net::ERR_FAILED);
  }
  EntryOpenResult OpenEntry(const std::string&, net::NetRequestPriority,
                            EntryOpenResultCallback) override {
    return EntryOpenResult::MakeError(net::ERR_FAILED);
  }
  EntryOpenResult CreateEntry(const std::string&, net::NetRequestPriority,
                              EntryOpenResultCallback) override {
    return EntryOpenResult::MakeError(net::ERR_FAILED);
  }
  int DoomEntry(const std::string&, net::NetRequestPriority,
                net::NetCompletionCallback) override {
    return net::ERR_FAILED;
  }
  int DoomAllEntries(net::NetCompletionCallback) override { return 0; }
  int DoomEntriesBetween(base::WallTime, base::WallTime,
                         net::NetCompletionCallback) override {
    return 0;
  }
  int DoomEntriesSince(base::WallTime, net::NetCompletionCallback) override {
    return 0;
  }
  int64_t CalculateSizeOfAllEntries(SizeCompletionCallback) override {
    return 0;
  }
  std::unique_ptr<EntryIterator> NewEntryIterator() override { return nullptr; }
  void ReportStats(std::vector<std::pair<std::string, std::string>>*) override {}
  void OnExternalCacheHit(const std::string&) override {}
  int64_t MaxEntryFileSize() const override { return 0; }
};

// Disk stores whose initialisation answers the next scripted result. Each
// build leaves a file in the directory so that a wipe shows.
class ScriptedStores {
 public:
  // The installed builder holds a plain pointer to this object. `scope_` is the last member, so
  // the builder goes in once the script and counters are ready and comes out before they are
  // destroyed.
  explicit ScriptedStores(std::deque<int> results)
      : results_(std::move(results)),
        scope_(base::BindReusable(&ScriptedStores::Build, this)) {}

  int builds = 0;
  std::vector<int64_t> max_bytes_seen;

 private:
  // Counts the attempt before anything can refuse it, so `builds` includes attempts that return
  // null.
  std::unique_ptr<DiskCacheBackend> Build(const DiskStoreParams& params,
                                          net::NetCompletionCallback done) {
    ++builds;
    max_bytes_seen.push_back(params.max_bytes);
    EXPECT_TRUE(params.tracker) << "the directory is owned while building";
    // The largest accepted size is 2147483647; int64_t{1} << 31 is 2147483648 and is refused. The
    // return comes before any file is written or any result is taken from the script, and `done`
    // is dropped unrun, as DiskStoreBuilder requires of a null store.
    if (params.max_bytes > std::numeric_limits<int32_t>::max()) return nullptr;
    EXPECT_TRUE(base::CreateDirectory(params.path));
    EXPECT_TRUE(base::WriteFile(params.path.Append("index"), "SQLCache1"));
    // The mark carries the attempt's number: after a wipe between two attempts only "attempt2" is
    // left, and without a wipe "attempt1" stays.
    EXPECT_TRUE(base::WriteFile(
        params.path.Append("attempt" + std::to_string(builds)), "x"));
    // An exhausted script answers OK, so ScriptedStores({}) means that every accepted build
    // succeeds.
    const int result = results_.empty() ? net::OK : results_.front();
    if (!results_.empty()) results_.pop_front();
    // Posted rather than run here, because the caller must have the returned store in hand before
    // its initialisation reports.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(done), result));
    return std::make_unique<FakeStore>(params.kind);
  }

  std::deque<int> results_;
  ScopedDiskStoreBuilderForTesting scope_;
};

// File operations whose directory clean-up fails: the chosen failing call.
class FailingCleanupOperationsFactory : public CacheFileOperationsFactory {
 public:
  std::unique_ptr<CacheFileOperations> Create(
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    // Counted so that a test can tell how often the creation code asked for file operations.
    ++creates;
    return std::make_unique<Operations>();
  }
  std::unique_ptr<UnboundCacheFileOperations> CreateUnbound() override {
    return nullptr;
  }
  int creates = 0;

 private:
  class Operations : public CacheFileOperations {
   public:
    // Calls are forwarded to real file operations, apart from CleanupDirectory and IsEncrypted, so
    // the failed clean-up is the only file operation that goes wrong.
    Operations() : real_(MakeDefaultCacheFileOperations()) {}
    bool CreateDirectory(const base::FilePath& p) override {
      return real_->CreateDirectory(p);
    }
    bool PathExists(const base::FilePath& p) override {
      return real_->PathExists(p);
    }
    bool DirectoryExists(const base::FilePath& p) override {
      return real_->DirectoryExists(p);
    }
    std::unique_ptr<CacheFile> OpenFile(const base::FilePath& p,
                                        uint32_t flags) override {
      return real_->OpenFile(p, flags);
    }
    bool DeleteFile(const base::FilePath& p, DeleteMode mode) override {
      return real_->DeleteFile(p, mode);
    }
    bool ReplaceFile(const base::FilePath& from, const base::FilePath& to,
                     base::FileError* error) override {
      return real_->ReplaceFile(from, to, error);
    }
    std::optional<base::FileStatus> GetFileInfo(
        const base::FilePath& p) override {
      return real_->GetFileInfo(p);
    }
    std::unique_ptr<CacheFileEnumerator> EnumerateFiles(
        const base::FilePath& p) override {
      return real_->EnumerateFiles(p);
    }
    // Reports failure without touching the directory, so files from the first attempt survive. The
    // answer is posted, so the caller sees it only after this call has returned.
    void CleanupDirectory(const base::FilePath&,
                          base::SingleUseCallback<void(bool)> cb) override {
      base::GetCurrentSequencedTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(std::move(cb), false));
    }
    std::unique_ptr<UnboundCacheFileOperations> Unbind() override {
      return real_->Unbind();
    }
    bool IsEncrypted() const override { return false; }

   private:
    std::unique_ptr<CacheFileOperations> real_;
  };
};

// `path_` is a child of the temporary directory that SetUp does not create. Tests that need
// earlier contents make it themselves, and the others start from a missing directory.
class CreateCacheBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    path_ = temp_.GetPath().Append("Cache");
  }

  // Creates a store at `path_` and runs tasks until the result is in. Only for kinds that are
  // built asynchronously: the immediate result must be ERR_IO_PENDING, and the lambda tells the
  // waiter to recognise that value as "not finished yet".
  BackendCreationResult Create(CacheKind kind, ResetPolicy policy,
                               int64_t max_bytes = 0,
                               CacheFileOperationsFactoryRef factory = nullptr) {
    test::ResultWaiter<BackendCreationResult> waiter;
    BackendCreationResult immediate =
        CreateCacheBackend(kind, BackendChoice::kDefault, std::move(factory),
                           path_, max_bytes, policy, nullptr,
                           waiter.callback());
    EXPECT_EQ(net::ERR_IO_PENDING, immediate.net_error);
    return waiter.Get(std::move(immediate), [](const BackendCreationResult& r) {
      return r.net_error == net::ERR_IO_PENDING;
    });
  }
  bool Attempted(int n) {
    return base::PathExists(path_.Append("attempt" + std::to_string(n)));
  }

  // Declared first, so it is destroyed last and the task environment outlives the directory
  // members below.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath path_;
};

TEST_F(CreateCacheBackendTest, MemoryStoresAreMadeAtOnce) {
  auto never = [](BackendCreationResult) { FAIL() << "never run"; };
  // The empty path and the kSimple choice have no effect on a memory store. A size of 0 asks for a
  // default, which must come out positive.
  BackendCreationResult made = CreateCacheBackend(
      kMemoryCacheKind, BackendChoice::kSimple, nullptr, base::FilePath(), 0,
      ResetPolicy::kResetOnError, nullptr, base::BindSingleUse(never));
  ASSERT_EQ(net::OK, made.net_error);
  ASSERT_TRUE(made.backend);
  EXPECT_EQ(kMemoryCacheKind, made.backend->cache_kind());
  EXPECT_GT(static_cast<MemBackendImpl*>(made.backend.get())->max_size(), 0);

  // One byte above the int32_t maximum is refused. The error is returned directly, and the
  // callback must stay unused on this path too.
  BackendCreationResult refused = CreateCacheBackend(
      kMemoryCacheKind, BackendChoice::kDefault, nullptr, base::FilePath(),
      int64_t{1} << 31, ResetPolicy::kNeverReset, nullptr,
      base::BindSingleUse(never));
  EXPECT_EQ(net::ERR_FAILED, refused.net_error);
  EXPECT_FALSE(refused.backend);
  // Gives a callback that was posted by mistake the chance to run and fail the test.
  env_.RunUntilIdle();
}

// Each case starts with an old directory and a fresh script. For {-8, -9} under kResetOnError,
// attempt 1 reports -8, the directory is wiped, and attempt 2 reports -9, which is the final
// result; "attempt1" is gone and "attempt2" remains.
TEST_F(CreateCacheBackendTest, ResetPolicies) {
  struct Case {
    ResetPolicy policy;
    std::deque<int> results;
    int expected_error;
    int expected_builds;
    // Which attempts' marks are still in the directory afterwards.
    std::vector<bool> marks_left;
  };
  const Case kCases[] = {
      // Wiped first, then one real attempt.
      {ResetPolicy::kResetOnStart, {net::OK}, net::OK, 1, {true}},
      // A failure wipes and retries once; the retry's failure is final.
      {ResetPolicy::kResetOnError, {net::ERR_FAILED, net::OK}, net::OK, 2,
       {false, true}},
      {ResetPolicy::kResetOnError, {-8, -9}, -9, 2, {false, true}},
      // Never wiped.
      {ResetPolicy::kNeverReset, {-8}, -8, 1, {true}},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(base::CreateDirectory(path_));
    ASSERT_TRUE(base::WriteFile(path_.Append("index"), "SQLCache1"));
    ASSERT_TRUE(base::WriteFile(path_.Append("before"), "x"));
    // A new object for each case restarts the attempt numbers at 1, which the indexes of
    // `marks_left` rely on.
    ScriptedStores stores(c.results);
    BackendCreationResult result = Create(kDiskCacheKind, c.policy);
    EXPECT_EQ(c.expected_error, result.net_error);
    EXPECT_EQ(c.expected_error == net::OK, result.backend != nullptr);
    EXPECT_EQ(c.expected_builds, stores.builds);
    // "before" survives only if no wipe took place. This holds for the table because each
    // kResetOnError case fails its first attempt; a case that succeeded at once under that policy
    // would keep the file and need its own expectation.
    EXPECT_EQ(c.policy == ResetPolicy::kNeverReset,
              base::PathExists(path_.Append("before")));
    for (size_t i = 0; i < c.marks_left.size(); ++i) {
      EXPECT_EQ(c.marks_left[i], Attempted(static_cast<int>(i) + 1)) << i;
    }
    // The store goes first and queued work is drained, so nothing still works on the directory
    // when it is deleted for the next case.
    result.backend.reset();
    env_.RunUntilIdle();
    ASSERT_TRUE(base::DeleteRecursively(path_));
  }
}

// A builder that returns null counts as a failed attempt like any other: both builds refuse the
// size, no initialisation result ever arrives, and the caller gets ERR_FAILED.
TEST_F(CreateCacheBackendTest, RefusedSizeStillWipesAndRetriesOnce) {
  ASSERT_TRUE(base::CreateDirectory(path_));
  ScriptedStores stores({});
  BackendCreationResult result =
      Create(kDiskCacheKind, ResetPolicy::kResetOnError, int64_t{1} << 31);
  EXPECT_EQ(net::ERR_FAILED, result.net_error);
  EXPECT_EQ(2, stores.builds);
}

// The retry depends on the wipe. Attempt 1 reports -8 and the clean-up fails, so the scripted OK
// is never used and -8 is what the caller sees.
TEST_F(CreateCacheBackendTest, FailedWipeReportsTheFirstError) {
  ScriptedStores stores({-8, net::OK});
  // The test keeps its own reference so that it can read `creates` after the creation code is done
  // with the factory.
  base::TaskRunnerRef<FailingCleanupOperationsFactory> factory(
      new FailingCleanupOperationsFactory());
  BackendCreationResult result =
      Create(kDiskCacheKind, ResetPolicy::kResetOnError, 0, factory);
  EXPECT_EQ(-8, result.net_error);
  EXPECT_EQ(1, stores.builds);
  EXPECT_EQ(1, factory->creates);
  EXPECT_TRUE(Attempted(1)) << "nothing was wiped";
}

TEST_F(CreateCacheBackendTest, InitTimeIsRecordedForTheHttpCacheOnly) {
  ScriptedStores stores({});
  const int64_t before = SampleCount(kTimeHistogram);
  BackendCreationResult other = Create(3, ResetPolicy::kNeverReset);
  ASSERT_EQ(net::OK, other.net_error);
  // The first store is released and its work drained before the second one is built on the same
  // path.
  other.backend.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(before, SampleCount(kTimeHistogram));
  BackendCreationResult http = Create(kDiskCacheKind, ResetPolicy::kNeverReset);
  ASSERT_EQ(net::OK, http.net_error);
  EXPECT_EQ(before + 1, SampleCount(kTimeHistogram));
}

TEST_F(CreateCacheBackendTest, WaitsForThePreviousOwnerOfTheDirectory) {
  ScriptedStores stores({});
  // Takes the directory as an earlier store would. The callback is for a failed acquisition, so it
  // can be empty here.
  BackendCleanupTrackerRef owner =
      BackendCleanupTracker::TryAcquire(path_, base::BindSingleUse([] {}));
  ASSERT_TRUE(owner);
  test::ResultWaiter<BackendCreationResult> waiter;
  bool done = false;
  EXPECT_EQ(
      net::ERR_IO_PENDING,
      CreateCacheBackend(kDiskCacheKind, BackendChoice::kDefault, nullptr,
                         path_, 0, ResetPolicy::kNeverReset, nullptr,
                         base::BindSingleUse([&](BackendCreationResult r) {
                           EXPECT_EQ(net::OK, r.net_error);
                           done = true;
                         }))
          .net_error);
  // With everything runnable already run, zero builds shows that the creation is really waiting
  // for the owner and is not just slow.
  env_.RunUntilIdle();
  EXPECT_EQ(0, stores.builds);
  // Dropping the tracker reference frees the directory. The waiting creation continues from a
  // task, hence the second drain before the checks.
  owner = nullptr;
  env_.RunUntilIdle();
  EXPECT_EQ(1, stores.builds);
  EXPECT_TRUE(done);
}

// kDefault is expected to leave the same "index" and "data_1" files as kBlockFile. The cases share
// one directory, so the second opens what the first left behind, and the third is refused for its
// size with no retry under kNeverReset.
TEST_F(CreateCacheBackendTest, BlockFileChoicesBuildAWorkingStore) {
  struct Case {
    BackendChoice choice;
    int64_t max_bytes;
    int expected;
  };
  const Case kCases[] = {
      {BackendChoice::kDefault, 0, net::OK},
      {BackendChoice::kBlockFile, 1024 * 1024, net::OK},
      {BackendChoice::kBlockFile, int64_t{1} << 31, net::ERR_FAILED},
  };
  for (const Case& c : kCases) {
    test::ResultWaiter<BackendCreationResult> waiter;
    BackendCreationResult immediate = CreateCacheBackend(
        kDiskCacheKind, c.choice, nullptr, path_, c.max_bytes,
        ResetPolicy::kNeverReset, nullptr, waiter.callback());
    BackendCreationResult result =
        waiter.Get(std::move(immediate), [](const BackendCreationResult& r) {
          return r.net_error == net::ERR_IO_PENDING;
        });
    ASSERT_EQ(c.expected, result.net_error) << static_cast<int>(c.choice);
    if (c.expected != net::OK) continue;
    test::ResultWaiter<EntryOpenResult> open;
    EntryOpenResult entry = open.Get(
        result.backend->OpenOrCreateEntry("key", net::NetRequestPriority{},
                                          open.callback()),
        [](const EntryOpenResult& r) {
          return r.net_error() == net::ERR_IO_PENDING;
        });
    EXPECT_EQ(net::OK, entry.net_error());
    EXPECT_TRUE(base::PathExists(path_.Append("index")));
    EXPECT_TRUE(base::PathExists(path_.Append("data_1")));
    // The entry is released before its store, and the drain lets the store finish and give up the
    // directory, which the next case has to acquire.
    entry = EntryOpenResult();
    result.backend.reset();
    env_.RunUntilIdle();
  }
}

TEST_F(CreateCacheBackendTest, TheSimpleChoiceBuildsAWorkingStore) {
  test::ResultWaiter<BackendCreationResult> waiter;
  BackendCreationResult immediate = CreateCacheBackend(
      kDiskCacheKind, BackendChoice::kSimple, nullptr, path_, 1024 * 1024,
      ResetPolicy::kNeverReset, nullptr, waiter.callback());
  BackendCreationResult result =
      waiter.Get(std::move(immediate), [](const BackendCreationResult& r) {
        return r.net_error == net::ERR_IO_PENDING;
      });
  ASSERT_EQ(net::OK, result.net_error);
  test::ResultWaiter<EntryOpenResult> open;
  EntryOpenResult entry = open.Get(
      result.backend->OpenOrCreateEntry("key", net::NetRequestPriority{},
                                        open.callback()),
      [](const EntryOpenResult& r) { return r.net_error() == net::ERR_IO_PENDING; });
  EXPECT_EQ(net::OK, entry.net_error());
  // Entry, then store, then drain: the files checked below are looked at only after the store's
  // remaining work has run.
  entry = EntryOpenResult();
  result.backend.reset();
  env_.RunUntilIdle();
  // A missing file yields -1, so it fails the comparison like a wrong size.
  EXPECT_EQ(24, base::GetFileSize(path_.Append("index")).value_or(-1));
  // The name comes from the format's own helpers, so the test checks that the entry for "key" has
  // its file without fixing the hash value.
  EXPECT_TRUE(base::PathExists(path_.Append(
      GetFilenameFromEntryFileKeyAndFileIndex({GetEntryHashKey("key"), 0}, 0))));
}

TEST_F(CreateCacheBackendTest, ChoiceThreeBuildsTheSqlStore) {
  test::ResultWaiter<BackendCreationResult> waiter;
  BackendCreationResult immediate = CreateCacheBackend(
      kDiskCacheKind, BackendChoice::kSql, nullptr, path_, 0,
      ResetPolicy::kNeverReset, nullptr, waiter.callback());
  BackendCreationResult result =
      waiter.Get(std::move(immediate), [](const BackendCreationResult& r) {
        return r.net_error == net::ERR_IO_PENDING;
      });
  ASSERT_EQ(net::OK, result.net_error);
  // dynamic_cast gives null for any other store type, so this proves which builder ran.
  ASSERT_NE(nullptr, dynamic_cast<SqlBackendImpl*>(result.backend.get()));
  std::vector<std::pair<std::string, std::string>> stats;
  result.backend->ReportStats(&stats);
  EXPECT_EQ(stats, (std::vector<std::pair<std::string, std::string>>{
                       {"Cache type", "SQL Cache"}}));
  // The directory stays the store's own while it lives, and until its
  // shards have run their last work after it.
  bool retried = false;
  // The attempt fails while the store lives, but its callback is kept and runs once the directory
  // is free, which `retried` shows after the drain.
  EXPECT_FALSE(BackendCleanupTracker::TryAcquire(
      path_, base::BindSingleUse([&retried] { retried = true; })));
  result.backend.reset();
  env_.RunUntilIdle();
  EXPECT_TRUE(retried);
  EXPECT_TRUE(BackendCleanupTracker::TryAcquire(path_, base::BindSingleUse([] {})));
  EXPECT_EQ(9, base::GetFileSize(path_.Append("index")).value_or(-1));
  for (const char* shard : {"sqldb0", "sqldb1", "sqldb2"}) {
    EXPECT_TRUE(base::PathExists(path_.Append(shard))) << shard;
  }
  // Together with the loop this fixes the number of shards at three, sqldb0 to sqldb2.
  EXPECT_FALSE(base::PathExists(path_.Append("sqldb3")));
}

}  // namespace
}  // namespace disk_cache
