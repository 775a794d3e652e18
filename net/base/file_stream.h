// FileStream: asynchronous access to one file for the network stack. Each
// operation completes later through its callback on the caller's sequence;
// the blocking work runs on the task runner given at construction (one that
// may block, e.g. a thread-pool runner).
//
//   FileStream stream(CreateThreadPoolSequencedTaskRunner({MayBlock()}));
//   int rv = stream.Open(path, File::FLAG_OPEN | File::FLAG_READ,
//                        std::move(callback));   // ERR_IO_PENDING
//
// One operation at a time: wait for each callback before the next call.
// Destroying the stream never blocks: a pending operation finishes on its
// own (its callback is not run) and the file is then closed on the task
// runner.

#ifndef NET_BASE_FILE_STREAM_H_
#define NET_BASE_FILE_STREAM_H_

#include <cstdint>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_result_or_value.h"

namespace net {

class FileStream {
 public:
  using CountCallback =
      base::SingleUseCallback<void(NetResultOrValue<uint64_t>)>;
  using SeekCallback = base::SingleUseCallback<void(NetResultOrValue<int64_t>)>;

  explicit FileStream(base::TaskRunnerRef<base::TaskRunner> task_runner);
  // Takes over an open file.
  FileStream(base::File file,
             base::TaskRunnerRef<base::TaskRunner> task_runner);
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  virtual ~FileStream();

  // ERR_UNEXPECTED when a file is open already; otherwise ERR_IO_PENDING.
  // The asynchronous-I/O flag of `open_flags` is ignored.
  [[nodiscard]] virtual int Open(const base::FilePath& path,
                                 uint32_t open_flags,
                                 NetCompletionCallback callback);
  // ERR_IO_PENDING.
  [[nodiscard]] virtual int Close(NetCompletionCallback callback);
  virtual bool IsOpen() const;

  // Moves to `offset` from the start; the callback receives the new
  // position. ERR_UNEXPECTED when not open, ERR_INVALID_ARGUMENT for a
  // negative offset (the callback is then not run), else ERR_IO_PENDING.
  [[nodiscard]] virtual int Seek(int64_t offset, SeekCallback callback);

  // Error ERR_UNEXPECTED when not open, else error ERR_IO_PENDING and the
  // callback receives the byte count (0 at the end of the file) or an
  // error.
  virtual NetResultOrValue<uint64_t> Read(NetBuffer* buf, int buf_len,
                                          CountCallback callback);
  virtual NetResultOrValue<uint64_t> Write(NetBuffer* buf, int buf_len,
                                           CountCallback callback);

  // `*file_info` is filled before the callback runs. ERR_UNEXPECTED when not
  // open, else ERR_IO_PENDING.
  [[nodiscard]] virtual int GetFileInfo(base::FileStatus* file_info,
                                        NetCompletionCallback callback);
  [[nodiscard]] virtual int Flush(NetCompletionCallback callback);

  // Owns the file and does the blocking work (file_stream_context.h).
  class Context;

 private:
  // Owned until the destructor hands it over to itself.
  Context* context_;
};

}  // namespace net

#endif  // NET_BASE_FILE_STREAM_H_
