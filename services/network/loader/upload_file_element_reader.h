// UploadFileElementReader: a file element of a request body. It reads a
// byte range of a file through a FileStream whose blocking work runs on a
// task runner that may block, and refuses a file that changed since the page
// chose it: one whose modification time is a second or more away from the
// expected one (checked on Init), or one that ends before the range was
// read.
//
// BodyFileElementReader is the same reader holding a counted reference to
// the request body whose element it reads.
//
// All reader logic runs on the sequence that made the reader.

#ifndef SERVICES_NETWORK_LOADER_UPLOAD_FILE_ELEMENT_READER_H_
#define SERVICES_NETWORK_LOADER_UPLOAD_FILE_ELEMENT_READER_H_

#include <stdint.h>

#include <memory>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/memory/weak_handle.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "net/base/file_stream.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/upload_element_reader.h"
#include "services/network/loader/request_body_record.h"

namespace network {

class UploadFileElementReader : public net::UploadElementReader {
 public:
  enum ReaderState : int32_t {
    kNone = 0,
    kOpen = 1,
    kOpenComplete = 2,
    kSeek = 3,
    kGetFileInfo = 4,
    kGetFileInfoComplete = 5,
    kReadComplete = 6,
  };
  // Open an existing file for asynchronous reading.
  static constexpr uint32_t kOpenFlags =
      base::File::FLAG_OPEN | base::File::FLAG_READ | base::File::FLAG_ASYNC;

  // A reader that opens `path` itself on the first Init. A null
  // `expected_modification_time` skips the check.
  UploadFileElementReader(base::TaskRunnerRef<base::TaskRunner> task_runner,
                          const base::FilePath& path, uint64_t range_offset,
                          uint64_t range_length,
                          base::WallTime expected_modification_time);
  // A reader over `file`, opened already for `path`.
  UploadFileElementReader(base::TaskRunnerRef<base::TaskRunner> task_runner,
                          base::File file, const base::FilePath& path,
                          uint64_t range_offset, uint64_t range_length,
                          base::WallTime expected_modification_time);
  UploadFileElementReader(const UploadFileElementReader&) = delete;
  UploadFileElementReader& operator=(const UploadFileElementReader&) = delete;
  ~UploadFileElementReader() override;

  // net::UploadElementReader:
  [[nodiscard]] int Init(net::NetCompletionCallback callback) override;
  uint64_t GetContentLength() const override;
  uint64_t BytesRemaining() const override;
  bool IsInMemory() const override;
  [[nodiscard]] int Read(net::NetBuffer* buf, int buf_length,
                         net::NetCompletionCallback callback) override;

 private:
  [[nodiscard]] int DoLoop(int result);
  void OnIOComplete(int result);
  void OnSeekComplete(net::NetResultOrValue<int64_t> result);
  void OnReadComplete(net::NetResultOrValue<uint64_t> result);
  [[nodiscard]] int FinishFileInfo(int result);

  // Fields named as the reader's design names them.
  const base::TaskRunnerRef<base::TaskRunner> task_runner;
  const base::FilePath path;
  const uint64_t range_offset;
  const uint64_t range_length;
  const base::WallTime expected_modification_time;
  std::unique_ptr<net::FileStream> file_stream;
  uint64_t content_length = 0;
  uint64_t bytes_remaining = 0;
  base::FileStatus file_info;
  ReaderState next_state = kNone;
  net::NetCompletionCallback pending_callback;
  bool init_called_while_pending = false;
  base::WeakHandleFactory<UploadFileElementReader> weak_factory_{this};
};

// Keeps the request body alive while its file element is read.
class BodyFileElementReader : public UploadFileElementReader {
 public:
  BodyFileElementReader(std::shared_ptr<const RequestBodyRecord> body,
                        base::TaskRunnerRef<base::TaskRunner> task_runner,
                        base::File file, const base::FilePath& path,
                        uint64_t range_offset, uint64_t range_length,
                        base::WallTime expected_modification_time);
  ~BodyFileElementReader() override;

 private:
  const std::shared_ptr<const RequestBodyRecord> body_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_UPLOAD_FILE_ELEMENT_READER_H_
