// Element readers over bytes in memory; they always finish at once.

#ifndef NET_BASE_UPLOAD_BYTES_ELEMENT_READER_H_
#define NET_BASE_UPLOAD_BYTES_ELEMENT_READER_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "net/base/upload_element_reader.h"

namespace net {

// Reads bytes that the caller keeps alive for the reader's lifetime.
class UploadBytesElementReader : public UploadElementReader {
 public:
  UploadBytesElementReader(const char* bytes, uint64_t length);
  ~UploadBytesElementReader() override;

  const char* bytes() const { return bytes_; }
  uint64_t length() const { return length_; }

  // UploadElementReader:
  [[nodiscard]] int Init(NetCompletionCallback callback) override;
  uint64_t GetContentLength() const override;
  uint64_t BytesRemaining() const override;
  bool IsInMemory() const override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_length,
                         NetCompletionCallback callback) override;

 protected:
  // For readers that own their bytes and set them after construction.
  void SetBytes(const char* bytes, uint64_t length);

 private:
  const char* bytes_;
  uint64_t length_;
  uint64_t offset_ = 0;
};

// Owns the bytes it reads.
class UploadOwnedBytesElementReader : public UploadBytesElementReader {
 public:
  explicit UploadOwnedBytesElementReader(std::vector<char> data);
  ~UploadOwnedBytesElementReader() override;

  // A reader over a copy of `text`.
  static std::unique_ptr<UploadOwnedBytesElementReader> CreateWithString(
      std::string_view text);

 private:
  std::vector<char> data_;
};

}  // namespace net

#endif  // NET_BASE_UPLOAD_BYTES_ELEMENT_READER_H_
