/*
 * Runs each file operation as a task on the task runner and brings its result back to the calling
 * sequence, where a reply handler ends the operation and runs the caller's callback.
 * PostTaskAndReplyWithResult marks an operation as in progress and FinishOperation clears the
 * mark, so a CHECK at the head of each operation can stop a second one. The same mark decides when
 * an orphaned context starts its teardown: at once if idle, otherwise from the reply handler.
 */
#include "net/base/file_stream_context.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../net/base/file_stream_context.cc";
constexpr char kFixedPosixFile[] =
    "../../net/base/file_stream_context_posix.cc";

// Results travel as int64_t because a seek position may need it, but a NetCompletionCallback takes
// an int. 2147483647 passes and 2147483648 does not.
bool FitsInt(int64_t value) {
  return value >= std::numeric_limits<int>::min() &&
         value <= std::numeric_limits<int>::max();
}

}  // namespace

// Keeps both forms of the failure: ENOENT, for example, gives ERR_FILE_NOT_FOUND in result and
// ENOENT in os_error.
FileStream::Context::IOResult FileStream::Context::IOResult::FromOSError(
    int os_error) {
  return IOResult(ErrnoToNetError(os_error), os_error);
}

FileStream::Context::Context(base::TaskRunnerRef<base::TaskRunner> task_runner)
    : task_runner_(std::move(task_runner)) {
  CHECK(task_runner_);
}

FileStream::Context::Context(base::File file,
                             base::TaskRunnerRef<base::TaskRunner> task_runner)
    : file_(std::move(file)), task_runner_(std::move(task_runner)) {
  CHECK(task_runner_);
}

FileStream::Context::~Context() = default;

template <typename Result>
void FileStream::Context::PostTaskAndReplyWithResult(
    const base::SourceLocation& from_here,
    base::SingleUseCallback<Result()> task,
    base::SingleUseCallback<void(Result)> reply) {
  // The result lives on the heap, written by the task and read by the
  // reply, which owns it.
  auto cell = std::make_unique<std::optional<Result>>();
  // Taken before the cell is moved into the reply. The task writes through this pointer, which
  // stays valid because the reply that owns the cell runs only after the task.
  std::optional<Result>* result = cell.get();
  task_runner_->PostTaskWithReply(
      from_here,
      base::BindSingleUse(
          [](base::SingleUseCallback<Result()> task,
             std::optional<Result>* result) {
            result->emplace(std::move(task).Run());
          },
          std::move(task), result),
      base::BindSingleUse(
          [](base::SingleUseCallback<void(Result)> reply,
             std::unique_ptr<std::optional<Result>> cell) {
            CHECK(cell->has_value());
            std::move(reply).Run(std::move(**cell));
          },
          std::move(reply), std::move(cell)));
  // The reply comes back to this sequence, so it cannot run before this line sets the mark.
  async_in_progress_ = true;
}

// May be called once only. With an operation in flight just the flag is set and FinishOperation()
// does the teardown later, because the running task may still hold a pointer to file_.
void FileStream::Context::Orphan() {
  CHECK(!orphaned_);
  orphaned_ = true;
  if (!async_in_progress_) CloseAndDelete();
}

bool FileStream::Context::IsOpen() const { return base::FileIsValid(file_); }

int FileStream::Context::Open(const base::FilePath& path, uint32_t open_flags,
                              NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  // Blocking calls on the task runner supply the asynchrony, so the file itself is opened for
  // plain synchronous use.
  open_flags &= ~base::File::FLAG_ASYNC;
  PostTaskAndReplyWithResult<OpenResult>(
      base::SourceLocation("Open", kFixedFile, 87),
      base::BindSingleUse(
          [](base::FilePath path, uint32_t open_flags) {
            base::File file(path, open_flags);
            if (!base::FileIsValid(file)) {
              const int os_error = errno;
              return OpenResult{base::File(), IOResult::FromOSError(os_error)};
            }
            return OpenResult{std::move(file), IOResult(OK, 0)};
          },
          path, open_flags),
      base::BindSingleUse(&Context::OnOpenCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::Close(NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  // The task may use a plain pointer to file_ because the context is not destroyed while the mark
  // is set. Once closed, file_ is invalid and IsOpen() turns false.
  PostTaskAndReplyWithResult<IOResult>(
      base::SourceLocation("Close", kFixedFile, 101),
      base::BindSingleUse(
          [](base::File* file) {
            file->Close();
            return IOResult(OK, 0);
          },
          &file_),
      base::BindSingleUse(&Context::OnAsyncCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::Seek(int64_t offset, SeekCallback callback) {
  CHECK(!async_in_progress_);
  // Refused here, through the return value: the callback only ever runs
  // after an ERR_IO_PENDING return.
  if (offset < 0) return ERR_INVALID_ARGUMENT;
  PostTaskAndReplyWithResult<IOResult>(
      base::SourceLocation("Seek", kFixedFile, 120),
      base::BindSingleUse(&Context::SeekFileStep, this, offset),
      base::BindSingleUse(&Context::OnSeekCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::GetFileInfo(base::FileStatus* file_info,
                                     NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  CHECK(file_info);
  using InfoResult = std::pair<IOResult, base::FileStatus>;
  // The task fills its own record; the caller's is written on this
  // sequence, and only while the stream is still wanted.
  PostTaskAndReplyWithResult<InfoResult>(
      base::SourceLocation("GetFileInfo", kFixedFile, 132),
      base::BindSingleUse(
          [](base::File* file) {
            InfoResult result;
            if (!file->GetInfo(&result.second)) {
              result.first = IOResult::FromOSError(errno);
            }
            return result;
          },
          &file_),
      base::BindSingleUse(&Context::OnFileInfoCompleted, this, file_info,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::Flush(NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  PostTaskAndReplyWithResult<IOResult>(
      base::SourceLocation("Flush", kFixedFile, 145),
      base::BindSingleUse(
          [](base::File* file) {
            if (!file->Flush()) return IOResult::FromOSError(errno);
            return IOResult(OK, 0);
          },
          &file_),
      base::BindSingleUse(&Context::OnAsyncCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::Read(NetBuffer* buf, int buf_len,
                              NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  CHECK(buf);
  // The task holds its own reference to the buffer, so the bytes stay alive if the caller drops
  // its reference or destroys the stream during the read.
  PostTaskAndReplyWithResult<IOResult>(
      base::SourceLocation("Read", kFixedPosixFile, 58),
      base::BindSingleUse(
          [](base::File* file, NetBufferRef<NetBuffer> buf, int buf_len) {
            // These checks run on the task runner, not in the caller: a buf_len outside 0 to
            // buf->size() ends the process there, before the span is formed.
            CHECK_GE(buf_len, 0);
            CHECK_LE(buf_len, buf->size());
            std::optional<size_t> read = file->ReadAtCurrentPosNoBestEffort(
                std::span<uint8_t>(buf->bytes(), buf_len));
            if (!read) return IOResult::FromOSError(errno);
            return IOResult(static_cast<int64_t>(*read), 0);
          },
          &file_, NetBufferRef<NetBuffer>(buf), buf_len),
      base::BindSingleUse(&Context::OnAsyncCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

int FileStream::Context::Write(NetBuffer* buf, int buf_len,
                               NetCompletionCallback callback) {
  CHECK(!async_in_progress_);
  CHECK(buf);
  PostTaskAndReplyWithResult<IOResult>(
      base::SourceLocation("Write", kFixedPosixFile, 76),
      base::BindSingleUse(
          [](base::File* file, NetBufferRef<NetBuffer> buf, int buf_len) {
            CHECK_GE(buf_len, 0);
            CHECK_LE(buf_len, buf->size());
            std::optional<size_t> written = file->WriteAtCurrentPosNoBestEffort(
                std::span<const uint8_t>(buf->bytes(), buf_len));
            if (!written) return IOResult::FromOSError(errno);
            return IOResult(static_cast<int64_t>(*written), 0);
          },
          &file_, NetBufferRef<NetBuffer>(buf), buf_len),
      base::BindSingleUse(&Context::OnAsyncCompleted, this,
                          std::move(callback)));
  return ERR_IO_PENDING;
}

// Each reply handler calls this before it runs the callback. The mark is cleared first so that the
// callback may start the next operation and CloseAndDelete() passes its own CHECK. On true the
// handler returns and the callback is dropped unrun.
bool FileStream::Context::FinishOperation() {
  async_in_progress_ = false;
  if (!orphaned_) return false;
  CloseAndDelete();
  return true;
}

void FileStream::Context::OnOpenCompleted(NetCompletionCallback callback,
                                          OpenResult result) {
  // Stored before FinishOperation(), so that a file opened for a stream that is already gone is
  // found by CloseAndDelete() and closed on the task runner.
  file_ = std::move(result.file);
  if (FinishOperation()) return;
  CHECK(FitsInt(result.error_code.result));
  std::move(callback).Run(static_cast<int>(result.error_code.result));
}

void FileStream::Context::OnAsyncCompleted(NetCompletionCallback callback,
                                           IOResult result) {
  if (FinishOperation()) return;
  CHECK(FitsInt(result.result));
  // Nothing follows the callback, because it may destroy the stream; with the mark cleared,
  // Orphan() can then delete this context on the spot.
  std::move(callback).Run(static_cast<int>(result.result));
}

// static
FileStream::Context::IOResult FileStream::Context::SeekFileStep(
    Context* context, int64_t offset) {
  const int64_t position = context->file_.Seek(base::File::FROM_BEGIN, offset);
  // errno first, before anything else can change it.
  if (position == -1) return IOResult::FromOSError(errno);
  return IOResult(position, 0);
}

void FileStream::Context::OnSeekCompleted(SeekCallback callback,
                                          IOResult result) {
  if (FinishOperation()) return;
  // Success is not narrowed to int: a position of 3000000000 reaches the callback whole, while the
  // FitsInt CHECK applies to error codes only.
  if (result.result < 0) {
    CHECK(FitsInt(result.result));
    std::move(callback).Run(
        NetResultOrValue<int64_t>::Error(static_cast<int>(result.result)));
    return;
  }
  std::move(callback).Run(NetResultOrValue<int64_t>::Value(result.result));
}

void FileStream::Context::OnFileInfoCompleted(
    base::FileStatus* file_info, NetCompletionCallback callback,
    std::pair<IOResult, base::FileStatus> result) {
  if (FinishOperation()) return;
  // On failure the caller's record stays as it was. The pointer must stay valid until the callback
  // runs or the stream is destroyed; after that it is not written.
  if (result.first.result == OK) *file_info = result.second;
  CHECK(FitsInt(result.first.result));
  std::move(callback).Run(static_cast<int>(result.first.result));
}

void FileStream::Context::CloseAndDelete() {
  CHECK(!async_in_progress_);
  // Without an open file there is no close that could block, so the context is deleted right here.
  // Callers must not touch it after this call.
  if (!base::FileIsValid(file_)) {
    delete this;
    return;
  }
  // The close may block: it runs on the task runner, which then destroys
  // the context.
  base::TaskRunnerRef<base::TaskRunner> runner = task_runner_;
  // The task may run and destroy the context, with its task_runner_, before PostTask returns; the
  // local reference keeps the runner alive through the call. The task owns the context from here
  // on.
  runner->PostTask(
      base::SourceLocation("CloseAndDelete", kFixedFile, 239),
      base::BindSingleUse(
          [](std::unique_ptr<Context> context) { context->file_.Close(); },
          std::unique_ptr<Context>(this)));
}

}  // namespace net
