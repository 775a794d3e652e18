/*
 * Forwards file operations to a heap-allocated Context that does the blocking work and can outlive
 * the stream. The calls that need an open file check IsOpen() first and return ERR_UNEXPECTED
 * without using the callback, while Close() goes straight to the context. Read and Write report
 * counts, so their callbacks are wrapped into the int form the context takes.
 */
#include "net/base/file_stream.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/base/file_stream_context.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// A count callback as an int callback: negative results are errors.
NetCompletionCallback AsIntCallback(FileStream::CountCallback callback) {
  // A result of 11 arrives as Value(11), and 0 stays a value, which is how a read reports the end
  // of the file; only numbers below 0 become errors.
  return base::BindSingleUse(
      [](FileStream::CountCallback callback, int result) {
        std::move(callback).Run(
            result < 0
                ? NetResultOrValue<uint64_t>::Error(result)
                : NetResultOrValue<uint64_t>::Value(
                      static_cast<uint64_t>(result)));
      },
      std::move(callback));
}

}  // namespace

FileStream::FileStream(base::TaskRunnerRef<base::TaskRunner> task_runner)
    : context_(new Context(std::move(task_runner))) {}

FileStream::FileStream(base::File file,
                       base::TaskRunnerRef<base::TaskRunner> task_runner)
    : context_(new Context(std::move(file), std::move(task_runner))) {}

// context_ is cleared before Orphan() runs, since Orphan() may delete the context at once when
// nothing is in flight.
FileStream::~FileStream() {
  // The context lives on until what is in flight has finished.
  std::exchange(context_, nullptr)->Orphan();
}

int FileStream::Open(const base::FilePath& path, uint32_t open_flags,
                     NetCompletionCallback callback) {
  if (IsOpen()) return ERR_UNEXPECTED;
  return context_->Open(path, open_flags, std::move(callback));
}

int FileStream::Close(NetCompletionCallback callback) {
  return context_->Close(std::move(callback));
}

bool FileStream::IsOpen() const { return context_->IsOpen(); }

int FileStream::Seek(int64_t offset, SeekCallback callback) {
  if (!IsOpen()) return ERR_UNEXPECTED;
  return context_->Seek(offset, std::move(callback));
}

NetResultOrValue<uint64_t> FileStream::Read(NetBuffer* buf, int buf_len,
                                            CountCallback callback) {
  if (!IsOpen()) return NetResultOrValue<uint64_t>::Error(ERR_UNEXPECTED);
  // The immediate return has the error form even when the work was started: ERR_IO_PENDING travels
  // as an error, and the count comes only through the callback.
  return NetResultOrValue<uint64_t>::Error(
      context_->Read(buf, buf_len, AsIntCallback(std::move(callback))));
}

NetResultOrValue<uint64_t> FileStream::Write(NetBuffer* buf, int buf_len,
                                             CountCallback callback) {
  if (!IsOpen()) return NetResultOrValue<uint64_t>::Error(ERR_UNEXPECTED);
  return NetResultOrValue<uint64_t>::Error(
      context_->Write(buf, buf_len, AsIntCallback(std::move(callback))));
}

int FileStream::GetFileInfo(base::FileStatus* file_info,
                            NetCompletionCallback callback) {
  if (!IsOpen()) return ERR_UNEXPECTED;
  return context_->GetFileInfo(file_info, std::move(callback));
}

int FileStream::Flush(NetCompletionCallback callback) {
  if (!IsOpen()) return ERR_UNEXPECTED;
  return context_->Flush(std::move(callback));
}

}  // namespace net
