#include "net/disk_cache/blockfile/disk_cache_file.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

class RecordingCallback : public DiskCacheFileCallback {
 public:
  void OnIoDone(int result) override { results.push_back(result); }
  std::vector<int> results;
};

// Keeps what is posted to it until the test runs it or drops it; or
// refuses every post.
class HoldingRunner : public base::TaskRunner {
 public:
  explicit HoldingRunner(bool refuse = false) : refuse_(refuse) {}
  bool PostDelayedTask(const base::SourceLocation&, base::SingleUseClosure task,
                       base::TimeDelta) override {
    if (refuse_) return false;
    tasks_.push_back(std::move(task));
    return true;
  }
  void RunAll() {
    for (auto& task : std::exchange(tasks_, {})) std::move(task).Run();
  }
  void DropAll() { tasks_.clear(); }
  size_t size() const { return tasks_.size(); }

 private:
  const bool refuse_;
  std::vector<base::SingleUseClosure> tasks_;
};

class DiskCacheFileTest : public testing::Test {
 protected:
  void TearDown() override { DiskCacheFile::SetTransferRunnerForTesting(nullptr); }
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    path_ = temp_.GetPath().Append("f");
    ASSERT_TRUE(base::WriteFile(path_, std::string(100, 'a')));
  }
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath path_;
};

TEST_F(DiskCacheFileTest, SynchronousTransfers) {
  DiskCacheFileRef file(new DiskCacheFile());
  ASSERT_TRUE(file->Init(path_));
  EXPECT_FALSE(file->Init(path_)) << "already open";
  char buffer[200];
  EXPECT_TRUE(file->Read(buffer, 100, 0));
  EXPECT_FALSE(file->Read(buffer, 101, 0)) << "short read";
  EXPECT_FALSE(file->Read(buffer, 1, size_t{1} << 31));
  EXPECT_FALSE(file->Write(buffer, size_t{1} << 31, 0));
  EXPECT_TRUE(file->Write("xyz", 3, 200));
  EXPECT_EQ(203u, file->Size());
  bool completed = false;
  EXPECT_TRUE(file->Read(buffer, 3, 200, nullptr, &completed));
  EXPECT_TRUE(completed) << "no callback: synchronous";
  EXPECT_EQ("xyz", std::string(buffer, 3));

  EXPECT_FALSE(file->SetSize(uint64_t{1} << 32));
  EXPECT_TRUE(file->SetSize(4294967295u));
  EXPECT_EQ(4294967295u, file->Size());
  // Longer files (made outside the object) report the largest size.
  ASSERT_EQ(0, truncate(path_.value().c_str(), int64_t{5} << 30));
  EXPECT_EQ(4294967295u, file->Size());
}

TEST_F(DiskCacheFileTest, AsynchronousTransfersReportOnThisThread) {
  DiskCacheFileRef file(new DiskCacheFile());
  ASSERT_TRUE(file->Init(path_));
  RecordingCallback callback;
  char buffer[200];
  bool completed = true;
  ASSERT_TRUE(file->Write("hello", 5, 10, &callback, &completed));
  EXPECT_FALSE(completed);
  DiskCacheFile::DrainPendingIo();
  ASSERT_TRUE(file->Read(buffer, 5, 10, &callback, &completed));
  ASSERT_TRUE(file->Read(buffer + 10, 50, 90, &callback, &completed));
  // Only the reply keeps the object alive now.
  file = nullptr;
  EXPECT_EQ(1u, callback.results.size()) << "replies wait for this thread";
  DiskCacheFile::DrainPendingIo();
  // The two reads run on the pool in either order.
  std::sort(callback.results.begin(), callback.results.end());
  EXPECT_EQ((std::vector<int>{net::ERR_CACHE_READ_FAILURE, 5, 5}),
            callback.results);
  EXPECT_EQ("hello", std::string(buffer, 5));
}

// A transfer counts as pending on the thread that started it until its
// report: the result once it ran, a failure when its runner dropped it
// unrun. A refused post is the caller's to handle: no report follows.
TEST_F(DiskCacheFileTest, EveryAcceptedTransferReportsOnce) {
  DiskCacheFileRef file(new DiskCacheFile());
  ASSERT_TRUE(file->Init(path_));
  base::TaskRunnerRef<HoldingRunner> runner(new HoldingRunner());
  DiskCacheFile::SetTransferRunnerForTesting(runner);
  RecordingCallback callback;
  char buffer[10];
  bool completed = true;
  ASSERT_TRUE(file->Read(buffer, 5, 0, &callback, &completed));
  ASSERT_TRUE(file->Write("bc", 2, 1, &callback, &completed));
  EXPECT_EQ(2, DiskCacheFile::PendingTransfersOnThisThread());
  runner->RunAll();
  EXPECT_TRUE(callback.results.empty()) << "replies run as tasks of this thread";
  DiskCacheFile::DrainPendingIo();
  EXPECT_EQ((std::vector<int>{5, 2}), callback.results);
  EXPECT_EQ("aaaaa", std::string(buffer, 5));
  EXPECT_EQ(0, DiskCacheFile::PendingTransfersOnThisThread());

  callback.results.clear();
  ASSERT_TRUE(file->Read(buffer, 5, 0, &callback, &completed));
  ASSERT_TRUE(file->Write(buffer, 5, 0, &callback, &completed));
  runner->DropAll();
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{net::ERR_CACHE_READ_FAILURE,
                              net::ERR_CACHE_WRITE_FAILURE}),
            callback.results);
  EXPECT_EQ(0, DiskCacheFile::PendingTransfersOnThisThread());

  callback.results.clear();
  DiskCacheFile::SetTransferRunnerForTesting(
      base::TaskRunnerRef<HoldingRunner>(new HoldingRunner(true)));
  EXPECT_FALSE(file->Read(buffer, 5, 0, &callback, &completed));
  env_.RunUntilIdle();
  EXPECT_TRUE(callback.results.empty());
  EXPECT_EQ(0, DiskCacheFile::PendingTransfersOnThisThread());
  // Nothing out: a drain returns at once.
  DiskCacheFile::DrainPendingIo();
}

TEST_F(DiskCacheFileTest, MappedFileNeedsTheWholeMappedLength) {
  MappedFileRef mapped(new MappedFile());
  uint8_t* bytes = mapped->Init(path_, 100);
  ASSERT_TRUE(bytes);
  EXPECT_EQ('a', bytes[99]);
  bytes[0] = 'M';
  EXPECT_FALSE(mapped->Init(path_, 100)) << "already initialised";
  mapped = nullptr;
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(path_, &contents));
  EXPECT_EQ('M', contents[0]) << "the mapping is shared";

  MappedFileRef too_short(new MappedFile());
  EXPECT_FALSE(too_short->Init(path_, 8192));
}

}  // namespace
}  // namespace disk_cache
