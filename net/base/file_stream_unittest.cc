/*
 * Drives FileStream and its context against real files in a temporary directory, with a thread
 * pool doing the blocking work. Operations start on the test thread, and their callbacks arrive
 * while that thread runs its loop, inside a waiter or inside Settle(). The tests cover a full
 * sequence of operations, refused calls, errno mapping, posting locations and teardown during a
 * read. Descriptor counts from /proc show whether a file was really closed.
 */
#include "net/base/file_stream.h"

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/file_stream_context.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// How many descriptors of this process refer to `path`.
int DescriptorsOpenOn(const base::FilePath& path) {
  // Each entry in /proc/self/fd links to what the descriptor refers to. The match is on the exact
  // path text, so a path reached through a symlink would not be counted.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    // readlink() adds no terminating zero and returns the length or -1, so the string is built
    // with the length, and entries that are not links, such as "." and "..", are skipped.
    const ssize_t length = readlink(link.c_str(), target, sizeof(target));
    if (length > 0 && std::string(target, length) == path.value()) ++count;
  }
  closedir(dir);
  return count;
}

// Waits for a count or seek callback.
template <typename T>
class ResultOrValueWaiter {
 public:
  // Binds a plain pointer to this waiter, so it must outlive each callback that can still run.
  base::SingleUseCallback<void(NetResultOrValue<T>)> callback() {
    return base::BindSingleUse(&ResultOrValueWaiter::Set,
                               this);
  }
  NetResultOrValue<T> Wait() {
    // Runs this thread's loop in 5 ms slices until Set() is called. There is no limit, so a
    // callback that never comes hangs the test here.
    while (!result_) {
      test::RunFor(base::TimeDelta::FromMilliseconds(5));
    }
    NetResultOrValue<T> result = *result_;
    result_.reset();
    return result;
  }
  bool have_result() const { return result_.has_value(); }

 private:
  void Set(NetResultOrValue<T> result) { result_ = result; }
  std::optional<NetResultOrValue<T>> result_;
};

// Passes every task on to `target`, keeping the text of each posting
// location (as traces and state dumps show it).
class LocationRecordingRunner : public base::TaskRunner {
 public:
  explicit LocationRecordingRunner(base::TaskRunnerRef<base::TaskRunner> target)
      : target_(std::move(target)) {}

  bool PostDelayedTask(const base::SourceLocation& from_here,
                       base::SingleUseClosure task,
                       base::TimeDelta delay) override {
    {
      // Guards the list, as a post may come from another thread than the reader's. The scope ends
      // before the task is passed on, so the target is called without the lock held.
      base::AutoLock hold(lock_);
      posted_from_.push_back(from_here.ToString());
    }
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }

  std::vector<std::string> posted_from() {
    base::AutoLock hold(lock_);
    return posted_from_;
  }

 private:
  ~LocationRecordingRunner() override = default;

  const base::TaskRunnerRef<base::TaskRunner> target_;
  base::Lock lock_;
  std::vector<std::string> posted_from_;
};

class FileStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("FileStreamTest");
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    path_ = temp_dir_.GetPath().Append("data");
  }
  void TearDown() override {
    // Tasks still queued finish before the pool is removed; a closing task posted by a destroyed
    // stream could otherwise be lost.
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  base::TaskRunnerRef<base::TaskRunner> Runner() {
    // Sequenced, so one stream's tasks run one after another in posting order; MayBlock because
    // they do file I/O.
    return base::CreateThreadPoolSequencedTaskRunner({base::MayBlock()});
  }

  // Runs the pool and this thread until both are idle.
  void Settle() {
    // Work hops between the threads: a read finishes on the pool, its reply runs here and posts
    // the closing task, and that task needs the pool again in the next pass.
    for (int i = 0; i < 3; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
  }

  // FLAG_ASYNC is passed although Context::Open() masks it out, so this helper covers that too. A
  // failed ASSERT leaves only the helper, not the calling test.
  void OpenForWriting(FileStream* stream) {
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(stream->Open(
                      path_,
                      base::File::FLAG_CREATE_OR_TRUNCATE |
                          base::File::FLAG_READ | base::File::FLAG_WRITE |
                          base::File::FLAG_ASYNC,
                      callback.callback())));
  }

  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir temp_dir_;
  base::FilePath path_;
};

// Follows the 11 bytes of "hello world" through one stream: a seek to 6 leaves "world", 5 bytes,
// to a 32-byte read, and the read after that gets 0.
TEST_F(FileStreamTest, WriteSeekReadInfoFlushClose) {
  FileStream stream(Runner());
  OpenForWriting(&stream);
  EXPECT_TRUE(stream.IsOpen());

  ResultOrValueWaiter<uint64_t> count;
  auto data = MakeNetBuffer<StringNetBuffer>("hello world");
  NetResultOrValue<uint64_t> rv =
      stream.Write(data.get(), data->size(), count.callback());
  ASSERT_TRUE(rv.is_error());
  EXPECT_EQ(ERR_IO_PENDING, rv.error());
  NetResultOrValue<uint64_t> written = count.Wait();
  ASSERT_FALSE(written.is_error());
  EXPECT_EQ(11u, written.value());

  ResultOrValueWaiter<int64_t> seek;
  EXPECT_EQ(ERR_IO_PENDING, stream.Seek(6, seek.callback()));
  EXPECT_EQ(6, seek.Wait().value());

  auto buf = SizedNetBuffer::Create(32);
  EXPECT_EQ(ERR_IO_PENDING,
            stream.Read(buf.get(), buf->size(), count.callback()).error());
  NetResultOrValue<uint64_t> read = count.Wait();
  ASSERT_FALSE(read.is_error());
  EXPECT_EQ("world", std::string(buf->data(), read.value()));
  EXPECT_EQ(ERR_IO_PENDING,
            stream.Read(buf.get(), buf->size(), count.callback()).error());
  EXPECT_EQ(0u, count.Wait().value());  // End of the file.

  base::FileStatus info;
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(
                    stream.GetFileInfo(&info, callback.callback())));
  EXPECT_EQ(11, info.size);
  EXPECT_EQ(OK, callback.GetResult(stream.Flush(callback.callback())));
  EXPECT_EQ(OK, callback.GetResult(stream.Close(callback.callback())));
  EXPECT_FALSE(stream.IsOpen());
}

// Each operation's task names a fixed place, whatever line posts it now.
TEST_F(FileStreamTest, OperationsPostFromFixedPlaces) {
  auto runner = base::MakeTaskRunnerRef<LocationRecordingRunner>(Runner());
  {
    FileStream stream(runner);
    OpenForWriting(&stream);
    ResultOrValueWaiter<uint64_t> count;
    auto data = MakeNetBuffer<StringNetBuffer>("abc");
    EXPECT_EQ(ERR_IO_PENDING,
              stream.Write(data.get(), data->size(), count.callback()).error());
    EXPECT_EQ(3u, count.Wait().value());
    ResultOrValueWaiter<int64_t> seek;
    EXPECT_EQ(ERR_IO_PENDING, stream.Seek(0, seek.callback()));
    EXPECT_EQ(0, seek.Wait().value());
    EXPECT_EQ(ERR_IO_PENDING,
              stream.Read(data.get(), data->size(), count.callback()).error());
    EXPECT_EQ(3u, count.Wait().value());
    base::FileStatus info;
    TestCompletionCallback callback;
    EXPECT_EQ(OK, callback.GetResult(
                      stream.GetFileInfo(&info, callback.callback())));
    EXPECT_EQ(OK, callback.GetResult(stream.Flush(callback.callback())));
    EXPECT_EQ(OK, callback.GetResult(stream.Close(callback.callback())));
    // Reopened so that the destructor finds an open file; after the Close() above it would delete
    // the context without posting a CloseAndDelete task.
    OpenForWriting(&stream);
  }  // Destroyed while open: the context closes the file on the runner.
  Settle();
  // Only tasks sent to the runner appear, since the replies go back to this thread. The expected
  // text has the path without its leading ../../ and the fixed line, so changing a number in
  // file_stream_context.cc breaks this list.
  EXPECT_EQ(runner->posted_from(),
            (std::vector<std::string>{
                "Open@net/base/file_stream_context.cc:87",
                "Write@net/base/file_stream_context_posix.cc:76",
                "Seek@net/base/file_stream_context.cc:120",
                "Read@net/base/file_stream_context_posix.cc:58",
                "GetFileInfo@net/base/file_stream_context.cc:132",
                "Flush@net/base/file_stream_context.cc:145",
                "Close@net/base/file_stream_context.cc:101",
                "Open@net/base/file_stream_context.cc:87",
                "CloseAndDelete@net/base/file_stream_context.cc:239",
            }));
}

TEST_F(FileStreamTest, OperationsNeedAnOpenFile) {
  FileStream stream(Runner());
  ResultOrValueWaiter<uint64_t> count;
  auto buf = SizedNetBuffer::Create(4);
  // Refused calls return before they reach the context, so no task is posted and the callbacks are
  // dropped, which the have_result() checks confirm after Settle().
  EXPECT_EQ(ERR_UNEXPECTED,
            stream.Read(buf.get(), 4, count.callback()).error());
  EXPECT_EQ(ERR_UNEXPECTED,
            stream.Write(buf.get(), 4, count.callback()).error());
  ResultOrValueWaiter<int64_t> seek;
  EXPECT_EQ(ERR_UNEXPECTED, stream.Seek(0, seek.callback()));
  base::FileStatus info;
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_UNEXPECTED, stream.GetFileInfo(&info, callback.callback()));
  EXPECT_EQ(ERR_UNEXPECTED, stream.Flush(callback.callback()));
  Settle();
  EXPECT_FALSE(count.have_result());
  EXPECT_FALSE(seek.have_result());
  EXPECT_FALSE(callback.have_result());

  OpenForWriting(&stream);
  EXPECT_EQ(ERR_UNEXPECTED, stream.Open(path_, base::File::FLAG_OPEN |
                                                   base::File::FLAG_READ,
                                        callback.callback()));
}

// The task maps ENOENT to ERR_FILE_NOT_FOUND and the reply stores an invalid file, so IsOpen()
// stays false.
TEST_F(FileStreamTest, OpenFailureCarriesTheMappedErrno) {
  FileStream stream(Runner());
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_FILE_NOT_FOUND,
            callback.GetResult(stream.Open(
                temp_dir_.GetPath().Append("missing"),
                base::File::FLAG_OPEN | base::File::FLAG_READ,
                callback.callback())));
  EXPECT_FALSE(stream.IsOpen());
}

// A negative offset is refused through the return value; the callback never
// runs and the stream stays usable.
TEST_F(FileStreamTest, NegativeSeekIsRefusedSynchronously) {
  FileStream stream(Runner());
  OpenForWriting(&stream);
  ResultOrValueWaiter<int64_t> seek;
  EXPECT_EQ(ERR_INVALID_ARGUMENT, stream.Seek(-1, seek.callback()));
  Settle();
  EXPECT_FALSE(seek.have_result());

  // The refusal came before anything was posted or marked as in progress, so this call passes the
  // context's CHECK.
  EXPECT_EQ(ERR_IO_PENDING, stream.Seek(0, seek.callback()));
  EXPECT_EQ(0, seek.Wait().value());
}

TEST_F(FileStreamTest, DestroyedWithReadInFlightClosesTheFileLater) {
  {
    // Kept in its own scope so that this descriptor is closed before the count below; the 1 then
    // belongs to the stream alone.
    base::File file(path_, base::File::FLAG_CREATE_OR_TRUNCATE |
                               base::File::FLAG_WRITE);
    ASSERT_TRUE(base::FileIsValid(file));
    ASSERT_EQ(4, file.WriteAtCurrentPos("data", 4));
  }
  ResultOrValueWaiter<uint64_t> count;
  {
    FileStream stream(Runner());
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(stream.Open(
                      path_, base::File::FLAG_OPEN | base::File::FLAG_READ,
                      callback.callback())));
    EXPECT_EQ(1, DescriptorsOpenOn(path_));
    // Released at the end of the scope while the read may still be running; the task's own
    // reference keeps the bytes alive.
    auto buf = SizedNetBuffer::Create(8);
    EXPECT_EQ(ERR_IO_PENDING,
              stream.Read(buf.get(), buf->size(), count.callback()).error());
  }
  Settle();
  EXPECT_FALSE(count.have_result());
  EXPECT_EQ(0, DescriptorsOpenOn(path_));
}

TEST_F(FileStreamTest, WrapsAnOpenFile) {
  base::File file(path_, base::File::FLAG_CREATE_OR_TRUNCATE |
                             base::File::FLAG_READ | base::File::FLAG_WRITE);
  ASSERT_EQ(3, file.WriteAtCurrentPos("abc", 3));
  // After the write the position is 3, where a read would return 0 bytes. The stream takes the
  // file over with its position, so it is first set back to the start.
  ASSERT_EQ(0, file.Seek(base::File::FROM_BEGIN, 0));
  FileStream stream(std::move(file), Runner());
  EXPECT_TRUE(stream.IsOpen());
  auto buf = SizedNetBuffer::Create(8);
  ResultOrValueWaiter<uint64_t> count;
  stream.Read(buf.get(), buf->size(), count.callback());
  NetResultOrValue<uint64_t> read = count.Wait();
  ASSERT_FALSE(read.is_error());
  EXPECT_EQ("abc", std::string(buf->data(), read.value()));
}

// Calls the blocking step directly on this thread, bypassing the runner, so that both fields of
// its result can be seen; a seek callback gets only the position or the net error.
TEST_F(FileStreamTest, TheSeekStepGivesThePositionOrTheMappedErrno) {
  {
    base::File file(path_, base::File::FLAG_CREATE_OR_TRUNCATE |
                               base::File::FLAG_WRITE);
    ASSERT_EQ(4, file.WriteAtCurrentPos("data", 4));
  }
  // A pipe cannot seek, which gives a real ESPIPE. The read end goes to a base::File in the table,
  // which then owns it; the write end is closed by hand.
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  close(pipe_ends[1]);

  struct Case {
    const char* name;
    base::File file;
    int64_t offset;
    int64_t result;
    int os_error;
  };
  Case cases[] = {
      {"offset 0", base::File(path_, base::File::FLAG_OPEN | base::File::FLAG_READ), 0, 0, 0},
      {"past the end", base::File(path_, base::File::FLAG_OPEN | base::File::FLAG_READ), 100,
       100, 0},
      // ESPIPE is not in the mapping table.
      {"pipe", base::File(pipe_ends[0]), 3, ERR_FAILED, ESPIPE},
      {"no descriptor", base::File(), 0, ERR_INVALID_HANDLE, EBADF},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Allocated with new because the context deletes itself: at once in Orphan() for the case
    // without a descriptor, and for the others on the runner after the file is closed.
    auto* context = new FileStreamContext(std::move(c.file), Runner());
    const FileStreamContext::FileOperationResult outcome =
        FileStreamContext::SeekFileStep(context, c.offset);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.os_error, c.os_error);
    context->Orphan();
  }
  Settle();
  // Seeking past the end does not grow the file.
  EXPECT_EQ(base::GetFileSize(path_), std::optional<int64_t>(4));

  // Through the context's own seek, a refused offset never reaches the
  // step and its callback never runs; another gives the new position.
  auto* context = new FileStreamContext(
      base::File(path_, base::File::FLAG_OPEN | base::File::FLAG_READ), Runner());
  ResultOrValueWaiter<int64_t> seek;
  EXPECT_EQ(ERR_INVALID_ARGUMENT, context->Seek(-4, seek.callback()));
  Settle();
  EXPECT_FALSE(seek.have_result());
  EXPECT_EQ(ERR_IO_PENDING, context->Seek(2, seek.callback()));
  EXPECT_EQ(2, seek.Wait().value());
  // Wait() has returned, so nothing is in flight and Orphan() goes straight to posting the close,
  // which Settle() then runs before the test ends.
  context->Orphan();
  Settle();
}

}  // namespace
}  // namespace net
