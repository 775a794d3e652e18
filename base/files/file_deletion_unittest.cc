/*
 * Checks deletion on real trees in a temporary directory, including what is logged when it fails.
 * Log lines are captured by a hook that writes to a vector reached through a global pointer, so
 * only one collector can be active at a time. Links lead to targets that are checked afterwards,
 * to show that just the link was removed. The last test moves a deletion to a worker thread and
 * waits in a run loop for the reply.
 */
#include "base/files/file_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/undeletable_entries_for_testing.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/vlog.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The hook is a plain function without state of its own, so it finds its vector here. This must be
// set for as long as CollectLine is installed.
std::vector<std::string>* g_lines = nullptr;

bool CollectLine(LogSeverity, const char*, int, size_t message_start,
                 const std::string& line) {
  // message_start is where the text begins after the log prefix, so tests can compare lines from
  // their first character.
  g_lines->push_back(line.substr(message_start));
  return true;
}

// Collects the verbose lines of the deletion code for the life of the scope.
class ScopedVerboseDeletionLog {
 public:
  ScopedVerboseDeletionLog() {
    // Set before the hook is installed, since the next log line may already use it. The destructor
    // goes the other way: hook off first, pointer cleared last.
    g_lines = &lines_;
    InstallVerboseLevels(false, "", true, "file_deletion=1");
    SetLogHook(&CollectLine);
  }
  ~ScopedVerboseDeletionLog() {
    SetLogHook(nullptr);
    ResetVerboseLevelsForTesting();
    g_lines = nullptr;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class FileDeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    root_ = temp_.GetPath();
  }
  FilePath MakeDir(std::string_view name) {
    const FilePath path = root_.Append(name);
    EXPECT_EQ(mkdir(path.value().c_str(), 0700), 0) << name;
    return path;
  }
  FilePath MakeFile(std::string_view name) {
    const FilePath path = root_.Append(name);
    EXPECT_TRUE(WriteFile(path, "x")) << name;
    return path;
  }

  ScopedTempDir temp_;
  FilePath root_;
};

TEST_F(FileDeletionTest, DeletesFilesLinksAndEmptyDirectories) {
  const FilePath file = MakeFile("f");
  const FilePath dir = MakeDir("d");
  const FilePath link = root_.Append("link");
  ASSERT_TRUE(CreateSymbolicLink(dir, link));
  // The link goes while its target still exists, so the next check can tell removing a link from
  // removing what it leads to.
  EXPECT_TRUE(DeleteFile(link));
  EXPECT_TRUE(DirectoryExists(dir));  // Only the link went.
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(PathExists(file));
  EXPECT_TRUE(DeleteFile(dir));
  EXPECT_FALSE(PathExists(dir));
  // A missing path counts as deleted.
  EXPECT_TRUE(DeleteFile(root_.Append("missing")));
  EXPECT_TRUE(DeleteRecursively(root_.Append("missing")));
}

TEST_F(FileDeletionTest, NonEmptyDirectoryNeedsRecursion) {
  const FilePath dir = MakeDir("d\"q\\");
  MakeFile("d\"q\\/f");
  ScopedVerboseDeletionLog log;
  EXPECT_FALSE(DeleteFile(dir));
  EXPECT_TRUE(PathExists(dir.Append("f")));
  // An assertion, because back() below needs at least one line.
  ASSERT_FALSE(log.lines().empty());
  // Quotes and backslashes in the path are escaped.
  const std::string expected_start =
      "Cannot remove \"" + root_.value() + "/d\\\"q\\\\\": ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // system's error text after the colon is left open. The whole path appears because the top-level
  // call passes it on unchanged.
  EXPECT_EQ(log.lines().back().rfind(expected_start, 0), 0u)
      << log.lines().back();
}

TEST_F(FileDeletionTest, RecursiveDeletionRemovesLinksNeverTheirTargets) {
  // Outside the tree being deleted.
  ScopedTempDir outside;
  ASSERT_TRUE(outside.CreateUniqueTempDir());
  const FilePath kept = outside.GetPath().Append("kept");
  ASSERT_TRUE(WriteFile(kept, "precious"));

  const FilePath tree = MakeDir("tree");
  MakeDir("tree/a");
  MakeDir("tree/a/b");
  MakeFile("tree/a/b/c");
  MakeFile("tree/\"quoted\\name\"");
  // One link to a directory and one to a file, at different depths. Following either could destroy
  // `kept`.
  ASSERT_TRUE(CreateSymbolicLink(outside.GetPath(), tree.Append("a/out")));
  ASSERT_TRUE(CreateSymbolicLink(kept, tree.Append("file_link")));

  EXPECT_TRUE(DeleteRecursively(tree));
  EXPECT_FALSE(PathExists(tree));
  std::string contents;
  EXPECT_TRUE(ReadFileToString(kept, &contents));
  EXPECT_EQ(contents, "precious");
  // A single file works recursively too.
  const FilePath file = MakeFile("single");
  // The recursive flag matters only for directories; a file is unlinked either way.
  EXPECT_TRUE(DoDeleteFile(file, true));
  EXPECT_FALSE(PathExists(file));
}

TEST_F(FileDeletionTest, FailuresStopTheDeletionAndAreLoggedQuoted) {
  const FilePath tree = MakeDir("tree");
  const FilePath locked = MakeDir("tree/lo\"ck");
  MakeFile("tree/lo\"ck/f");
  ScopedUndeletableEntries undeletable(locked);
  // Locking may have no effect in some environments, and the deletion would then succeed and prove
  // nothing.
  if (!undeletable.active()) GTEST_SKIP() << "cannot lock a directory here";
  ScopedVerboseDeletionLog log;
  EXPECT_FALSE(DeleteRecursively(tree));
  EXPECT_TRUE(PathExists(locked.Append("f")));
  bool found = false;
  // Looks for the bare name "f" and not a path, since entries below the top are deleted relative
  // to their parent's descriptor.
  for (const std::string& line : log.lines()) {
    // The entry's own name, as passed to the system.
    if (line.rfind("Cannot delete \"f\": ", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);
  // Unlocking lets the same tree be deleted now, which shows that a deletion stopped halfway can
  // simply be repeated.
  undeletable.Undo();
  EXPECT_TRUE(DeleteRecursively(tree));
}

TEST_F(FileDeletionTest, NothingIsLoggedWithoutVerboseLevelOne) {
  const FilePath dir = MakeDir("d");
  MakeFile("d/f");
  std::vector<std::string> lines;
  g_lines = &lines;
  // Installs the hook without raising the verbose level, so a line written by mistake would be
  // collected. The non-empty directory makes the call below fail, the case that logs at level 1.
  SetLogHook(&CollectLine);
  EXPECT_FALSE(DeleteFile(dir));
  SetLogHook(nullptr);
  g_lines = nullptr;
  EXPECT_TRUE(lines.empty());
}

TEST_F(FileDeletionTest, DeleteCallbackRepliesOnTheCallersSequence) {
  // Gives this thread the default task runner that GetDeleteFileCallback needs when a reply is
  // passed.
  ThreadTaskExecutor executor;
  const FilePath file = MakeFile("f");
  RunLoop run_loop;
  // Starts out empty, so a reply that never ran differs from one that reported false.
  std::optional<bool> result;
  PlatformThreadId reply_thread = 0;
  SingleUseClosure deleter = GetDeleteFileCallback(
      file, BindSingleUse(
                [](std::optional<bool>* result, PlatformThreadId* thread,
                   SingleUseClosure quit, bool deleted) {
                  *result = deleted;
                  *thread = CurrentThreadId();
                  // Quits only after both results are stored, as the test reads them once the loop
                  // returns. The pointers to locals stay valid because the test waits in that
                  // loop.
                  std::move(quit).Run();
                },
                &result, &reply_thread, run_loop.QuitClosure()));

  Thread worker("deleter");
  ASSERT_TRUE(worker.Start());
  // The deletion runs on the worker, while its reply is posted back here and runs inside the loop
  // below.
  worker.GetTaskRunner()->PostTask(FROM_HERE, std::move(deleter));
  run_loop.Run();
  worker.Stop();

  EXPECT_EQ(result, true);
  EXPECT_EQ(reply_thread, CurrentThreadId());
  EXPECT_FALSE(PathExists(file));

  // Without a reply it just deletes.
  const FilePath other = MakeFile("g");
  // Runs at once on this thread, so the file is gone when the call returns.
  GetDeleteFileCallback(other).Run();
  EXPECT_FALSE(PathExists(other));
}

}  // namespace
}  // namespace base
