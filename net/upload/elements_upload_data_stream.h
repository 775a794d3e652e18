// ElementsUploadDataStream: a body made of a list of element readers, read
// one after the other. Never chunked: its size is the sum of the readers'
// lengths.
//
// An error of a reader is reported once no more bytes are waiting: bytes
// already copied in the same read come back first, the error on the next
// Read, and on every Read after that until the stream is reset.

#ifndef NET_UPLOAD_ELEMENTS_UPLOAD_DATA_STREAM_H_
#define NET_UPLOAD_ELEMENTS_UPLOAD_DATA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/upload/upload_data_stream.h"
#include "net/base/upload_element_reader.h"

namespace net {

class ElementsUploadDataStream : public UploadDataStream {
 public:
  using ReaderList = std::vector<std::unique_ptr<UploadElementReader>>;

  ElementsUploadDataStream(ReaderList element_readers, int64_t identifier);
  ~ElementsUploadDataStream() override;

  // A stream of exactly `reader`, identifier 0.
  static std::unique_ptr<UploadDataStream> CreateWithReader(
      std::unique_ptr<UploadElementReader> reader);

  // UploadDataStream:
  // True when every reader is (also for no readers).
  bool IsInMemory() const override;
  const ReaderList* GetElementReaders() const override;

 private:
  // UploadDataStream:
  [[nodiscard]] int InitInternal(const SourcedNetLog& net_log) override;
  [[nodiscard]] int ReadInternal(NetBuffer* buf, int buf_len) override;
  void ResetInternal() override;

  // Initialises the readers from `start_index` on and sets the size.
  [[nodiscard]] int InitElements(size_t start_index);
  void OnInitElementCompleted(size_t index, int result);
  // Fills `buf` from the readers.
  [[nodiscard]] int ReadElements(const NetBufferRef<ConsumableNetBuffer>& buf);
  void OnReadElementCompleted(const NetBufferRef<ConsumableNetBuffer>& buf,
                              int result);

  ReaderList element_readers_;
  size_t element_index_ = 0;
  // The error of a failed element read; OK when none.
  int read_error_ = 0;
  // Destroyed first, so no reader callback reaches a dead stream.
  base::WeakHandleFactory<ElementsUploadDataStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_UPLOAD_ELEMENTS_UPLOAD_DATA_STREAM_H_
