/*
 * Checks that a body starts with the expected magic bytes and dictionary hash before handing on
 * what follows. The constructor starts reading the header at once; if upstream answers later,
 * OnHeaderRead carries on. A Read that comes meanwhile is kept and resumed when the check ends.
 * header_check_result_ ties these together: ERR_IO_PENDING means still checking, OK lets reads
 * through to upstream, and another value is returned to the reader.
 */
#include "net/filter/shared_dictionary_header_checker_source_stream.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

constexpr uint8_t kBrotliMagic[] = {0xFF, 0x44, 0x43, 0x42};
constexpr uint8_t kZstdMagic[] = {0x5E, 0x2A, 0x4D, 0x18, 0x20, 0x00, 0x00, 0x00};

}  // namespace

SharedDictionaryHeaderCheckerSourceStream::
    SharedDictionaryHeaderCheckerSourceStream(
        std::unique_ptr<SourceStream> upstream, HeaderKind kind,
        const std::array<uint8_t, 32>& dictionary_hash)
    : SourceStream(ContentCodingType::kNone),
      upstream_(std::move(upstream)),
      kind_(kind),
      dictionary_hash_(dictionary_hash) {
  CHECK(upstream_);
  // CompareHeader reads the magic and the 32-byte hash, 4 + 32 = 36 bytes for Brotli and 8 + 32 =
  // 40 otherwise, so the buffer must hold that many.
  const int size = static_cast<int>(
      kind == HeaderKind::kBrotli ? kBrotliHeaderSize : kZstdHeaderSize);
  header_buffer_ = ConsumableNetBuffer::Create(SizedNetBuffer::Create(size), size);
  ReadHeader();
}

SharedDictionaryHeaderCheckerSourceStream::
    ~SharedDictionaryHeaderCheckerSourceStream() = default;

// Loops, without recursion, while upstream answers at once. A read asks only for the header bytes
// still missing, so it takes nothing that follows the header.
void SharedDictionaryHeaderCheckerSourceStream::ReadHeader() {
  for (;;) {
    const int rv = upstream_->Read(
        header_buffer_.get(), header_buffer_->size(),
        base::BindSingleUse(
            &SharedDictionaryHeaderCheckerSourceStream::OnHeaderRead, this));
    if (rv == ERR_IO_PENDING) return;
    if (!HeaderReadDone(rv)) break;
  }
  // The check ended without waiting again: a read kept while the header
  // came goes on now (while the stream is being made there is none).
  ResumePendingRead();
}

void SharedDictionaryHeaderCheckerSourceStream::OnHeaderRead(int result) {
  if (HeaderReadDone(result)) {
    ReadHeader();
    return;
  }
  ResumePendingRead();
}

// Returns true when more header bytes are needed and false once header_check_result_ is set. After
// 10 of 36 bytes it returns true, and the next read asks for 26.
bool SharedDictionaryHeaderCheckerSourceStream::HeaderReadDone(int result) {
  if (result < 0) {
    header_check_result_ = result;
    return false;
  }
  if (result == 0) {
    // The body ended inside its header.
    header_check_result_ = ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER;
    return false;
  }
  header_buffer_->Consume(result);
  if (header_buffer_->size() > 0) return true;
  header_check_result_ = CompareHeader();
  return false;
}

int SharedDictionaryHeaderCheckerSourceStream::CompareHeader() {
  // Consuming has moved the buffer to its end; the comparison needs it back at the first byte.
  header_buffer_->SetConsumed(0);
  const uint8_t* header = header_buffer_->bytes();
  const std::span<const uint8_t> magic =
      kind_ == HeaderKind::kBrotli ? std::span<const uint8_t>(kBrotliMagic)
                                   : std::span<const uint8_t>(kZstdMagic);
  const bool matches =
      std::equal(magic.begin(), magic.end(), header) &&
      std::equal(dictionary_hash_.begin(), dictionary_hash_.end(),
                 header + magic.size());
  return matches ? OK : ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER;
}

// A failed check is reported through the kept callback without another upstream read.
void SharedDictionaryHeaderCheckerSourceStream::ResumePendingRead() {
  if (!pending_callback_) return;
  int rv = header_check_result_;
  if (rv == OK) {
    rv = upstream_->Read(
        pending_buffer_.get(), pending_size_,
        base::BindSingleUse(
            &SharedDictionaryHeaderCheckerSourceStream::OnPendingReadDone,
            this));
    if (rv == ERR_IO_PENDING) return;
  }
  OnPendingReadDone(rv);
}

void SharedDictionaryHeaderCheckerSourceStream::OnPendingReadDone(int result) {
  // The kept buffer is let go before the callback runs, as the callback may start the next read.
  pending_buffer_ = nullptr;
  pending_size_ = 0;
  std::move(pending_callback_).Run(result);
}

int SharedDictionaryHeaderCheckerSourceStream::Read(
    NetBuffer* buffer, int size, NetCompletionCallback callback) {
  if (header_check_result_ == ERR_IO_PENDING) {
    CHECK(header_buffer_) << "a header check without a header";
    CHECK(!pending_callback_) << "a second read while the header is checked";
    pending_buffer_ = buffer;
    pending_size_ = size;
    pending_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  // The result stays set, so after a failed check every later read fails the same way.
  if (header_check_result_ != OK) return header_check_result_;
  return upstream_->Read(buffer, size, std::move(callback));
}

std::string SharedDictionaryHeaderCheckerSourceStream::DescribeChain() const {
  return "SharedDictionaryHeaderCheckerSourceStream";
}

bool SharedDictionaryHeaderCheckerSourceStream::HasMoreBytes() const {
  return upstream_->HasMoreBytes();
}

}  // namespace net
