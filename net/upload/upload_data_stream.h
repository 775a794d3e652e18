// UploadDataStream: a request body, read piece by piece. It is initialised
// first (which may finish later, e.g. once a file is open), then read into
// caller buffers until it reports its end, and can be reset and read again
// from the start (after a redirect or a retry).
//
//   int rv = stream->Init(std::move(callback), net_log);
//   ...
//   rv = stream->Read(buf.get(), buf->size(), std::move(callback));
//
// Subclasses supply InitInternal, ReadInternal and ResetInternal and report
// the completion of those that returned ERR_IO_PENDING through
// OnInitCompleted and OnReadCompleted. Single sequence.

#ifndef NET_UPLOAD_UPLOAD_DATA_STREAM_H_
#define NET_UPLOAD_UPLOAD_DATA_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/upload_progress.h"
#include "net/log/sourced_net_log.h"

namespace net {

class UploadElementReader;

class UploadDataStream {
 public:
  // `identifier` tells uploads apart in the HTTP cache (0: none). A chunked
  // stream has no size fixed in advance.
  UploadDataStream(bool is_chunked, int64_t identifier);
  UploadDataStream(bool is_chunked, bool has_null_source, int64_t identifier);
  UploadDataStream(const UploadDataStream&) = delete;
  UploadDataStream& operator=(const UploadDataStream&) = delete;
  virtual ~UploadDataStream();

  // Resets, then prepares the body for reading from the start.
  [[nodiscard]] int Init(NetCompletionCallback callback,
                         const SourcedNetLog& net_log);

  // A byte count (> 0), 0 at the end of the body, an error, or
  // ERR_IO_PENDING. `buf` must not be null.
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback);

  // Abandons any pending operation (its callback never runs) and returns to
  // the unread state; Init is needed before the next Read.
  void Reset();

  uint64_t size() const { return total_size_; }
  uint64_t position() const { return current_position_; }
  int64_t identifier() const { return identifier_; }
  bool is_chunked() const { return is_chunked_; }
  bool has_null_source() const { return has_null_source_; }
  bool IsEOF() const { return is_eof_; }

  virtual bool IsInMemory() const;
  virtual const std::vector<std::unique_ptr<UploadElementReader>>*
  GetElementReaders() const;
  // Zero unless initialised successfully.
  virtual UploadProgress GetUploadProgress() const;
  virtual bool AllowsHttp1() const;

 protected:
  void OnInitCompleted(int result);
  void OnReadCompleted(int result);
  // For non-chunked subclasses, during initialisation.
  void SetSize(uint64_t size);
  // For chunked subclasses: the next read that finds no data ends the body.
  void SetIsFinalChunk();
  bool initialized_successfully() const { return initialized_successfully_; }

 private:
  [[nodiscard]] virtual int InitInternal(const SourcedNetLog& net_log) = 0;
  [[nodiscard]] virtual int ReadInternal(NetBuffer* buf, int buf_len) = 0;
  virtual void ResetInternal() = 0;

  // Bookkeeping of a finished read, without running the callback.
  void FinishRead(int result);

  uint64_t total_size_ = 0;
  uint64_t current_position_ = 0;
  const int64_t identifier_;
  const bool is_chunked_;
  const bool has_null_source_;
  bool initialized_successfully_ = false;
  bool is_eof_ = false;
  NetCompletionCallback callback_;
  SourcedNetLog net_log_;
};

}  // namespace net

#endif  // NET_UPLOAD_UPLOAD_DATA_STREAM_H_
