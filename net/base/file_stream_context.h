// FileStream::Context: the part of a FileStream that owns the file and does
// the work on the task runner. Its lifetime is decoupled from the front: a
// front destroyed while an operation is in flight leaves the context alive
// until the operation's reply has run, and a context with an open file is
// destroyed only after the file was closed on the task runner.
//
// Its fields are touched only on the owning sequence; the file is used only
// by the one task in flight, or by the closing task after the front let go.

#ifndef NET_BASE_FILE_STREAM_CONTEXT_H_
#define NET_BASE_FILE_STREAM_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "net/base/file_stream.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"

namespace net {

class FileStream::Context {
 public:
  explicit Context(base::TaskRunnerRef<base::TaskRunner> task_runner);
  Context(base::File file, base::TaskRunnerRef<base::TaskRunner> task_runner);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // The front lets go: the context destroys itself once nothing is in
  // flight (closing the file on the task runner first).
  void Orphan();

  bool IsOpen() const;

  // Each posts the work and returns ERR_IO_PENDING; Seek refuses a negative
  // offset with ERR_INVALID_ARGUMENT instead.
  [[nodiscard]] int Open(const base::FilePath& path, uint32_t open_flags,
                         NetCompletionCallback callback);
  [[nodiscard]] int Close(NetCompletionCallback callback);
  [[nodiscard]] int Seek(int64_t offset, SeekCallback callback);
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback);
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback);
  [[nodiscard]] int GetFileInfo(base::FileStatus* file_info,
                                NetCompletionCallback callback);
  [[nodiscard]] int Flush(NetCompletionCallback callback);

  // What a file task hands to its reply.
  struct FileOperationResult {
    FileOperationResult() = default;
    FileOperationResult(int64_t result, int os_error)
        : result(result), os_error(os_error) {}
    // {ErrnoToNetError(os_error), os_error}.
    [[nodiscard]] static FileOperationResult FromOSError(int os_error);

    // A byte count, a position, 0, or a NetError.
    int64_t result = 0;
    int os_error = 0;
  };

  using IOResult = FileOperationResult;

  struct OpenResult {
    base::File file;
    IOResult error_code;
  };

  // The blocking part of Seek, on the task runner: moves the file to
  // `offset` (never negative) from its start. Touches only the file. A
  // failure carries the mapped errno and the errno itself.
  [[nodiscard]] static IOResult SeekFileStep(Context* context, int64_t offset);

 private:
  // Runs `task` on the task runner, then `reply` here with its result.
  template <typename Result>
  void PostTaskAndReplyWithResult(
      const base::SourceLocation& from_here,
      base::SingleUseCallback<Result()> task,
      base::SingleUseCallback<void(Result)> reply);

  void OnOpenCompleted(NetCompletionCallback callback, OpenResult result);
  void OnAsyncCompleted(NetCompletionCallback callback, IOResult result);
  void OnSeekCompleted(SeekCallback callback, IOResult result);
  void OnFileInfoCompleted(base::FileStatus* file_info,
                           NetCompletionCallback callback,
                           std::pair<IOResult, base::FileStatus> result);
  // Clears the in-progress mark; true when the front is gone (the context
  // then deletes itself and must not be touched).
  [[nodiscard]] bool FinishOperation();
  void CloseAndDelete();

  base::File file_;
  bool async_in_progress_ = false;
  bool orphaned_ = false;
  base::TaskRunnerRef<base::TaskRunner> task_runner_;
};

// The name the network service's readers of file elements use.
using FileStreamContext = FileStream::Context;

}  // namespace net

#endif  // NET_BASE_FILE_STREAM_CONTEXT_H_
