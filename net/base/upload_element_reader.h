// UploadElementReader: one piece of a request body (bytes in memory, a
// file, ...), read in order by an ElementsUploadDataStream. Init and Read
// follow the network completion contract: a result at once, or
// ERR_IO_PENDING and the callback later.

#ifndef NET_BASE_UPLOAD_ELEMENT_READER_H_
#define NET_BASE_UPLOAD_ELEMENT_READER_H_

#include <cstdint>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"

namespace net {

class UploadElementReader {
 public:
  UploadElementReader() = default;
  UploadElementReader(const UploadElementReader&) = delete;
  UploadElementReader& operator=(const UploadElementReader&) = delete;
  virtual ~UploadElementReader() = default;

  // Prepares (again) for reading from the start.
  [[nodiscard]] virtual int Init(NetCompletionCallback callback) = 0;
  // Valid after Init succeeded.
  virtual uint64_t GetContentLength() const = 0;
  virtual uint64_t BytesRemaining() const = 0;
  virtual bool IsInMemory() const { return false; }
  // A byte count, an error or ERR_IO_PENDING.
  [[nodiscard]] virtual int Read(NetBuffer* buf, int buf_length,
                                 NetCompletionCallback callback) = 0;
};

}  // namespace net

#endif  // NET_BASE_UPLOAD_ELEMENT_READER_H_
