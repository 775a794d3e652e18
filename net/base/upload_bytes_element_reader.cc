#include "net/base/upload_bytes_element_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "net/base/net_errors.h"

namespace net {

UploadBytesElementReader::UploadBytesElementReader(const char* bytes,
                                                   uint64_t length)
    : bytes_(bytes), length_(length) {}

UploadBytesElementReader::~UploadBytesElementReader() = default;

void UploadBytesElementReader::SetBytes(const char* bytes, uint64_t length) {
  bytes_ = bytes;
  length_ = length;
  offset_ = 0;
}

int UploadBytesElementReader::Init(NetCompletionCallback /*callback*/) {
  offset_ = 0;
  return OK;
}

uint64_t UploadBytesElementReader::GetContentLength() const { return length_; }

uint64_t UploadBytesElementReader::BytesRemaining() const {
  return length_ - offset_;
}

bool UploadBytesElementReader::IsInMemory() const { return true; }

int UploadBytesElementReader::Read(NetBuffer* buf, int buf_length,
                                   NetCompletionCallback /*callback*/) {
  CHECK_GE(buf_length, 0);
  const uint64_t count =
      std::min(static_cast<uint64_t>(buf_length), BytesRemaining());
  if (count > 0) {
    CHECK_LE(count, static_cast<uint64_t>(buf->size()));
    std::memcpy(buf->data(), bytes_ + offset_, count);
  }
  offset_ += count;
  return static_cast<int>(count);
}

UploadOwnedBytesElementReader::UploadOwnedBytesElementReader(
    std::vector<char> data)
    : UploadBytesElementReader(nullptr, 0), data_(std::move(data)) {
  SetBytes(data_.data(), data_.size());
}

UploadOwnedBytesElementReader::~UploadOwnedBytesElementReader() = default;

std::unique_ptr<UploadOwnedBytesElementReader>
UploadOwnedBytesElementReader::CreateWithString(std::string_view text) {
  return std::make_unique<UploadOwnedBytesElementReader>(
      std::vector<char>(text.begin(), text.end()));
}

}  // namespace net
