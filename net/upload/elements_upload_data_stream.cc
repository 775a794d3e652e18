/*
 * Joins several element readers into one upload body of known size. Initialisation runs the
 * readers in order and sums their lengths; reading fills the caller's buffer from the current
 * reader and moves on when it is used up. Either loop can stop at a pending reader, whose callback
 * re-enters the same loop and reports to the base class once nothing is pending. Those callbacks
 * hold weak handles, so a reset or destruction cuts them off.
 */
#include "net/upload/elements_upload_data_stream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/base/net_errors.h"

namespace net {

ElementsUploadDataStream::ElementsUploadDataStream(ReaderList element_readers,
                                                   int64_t identifier)
    : UploadDataStream(/*is_chunked=*/false, identifier),
      element_readers_(std::move(element_readers)) {}

ElementsUploadDataStream::~ElementsUploadDataStream() {
  // Done before the members go, so a reader that is destroyed with an operation pending cannot
  // call back into the stream.
  weak_factory_.InvalidateAll();
}

std::unique_ptr<UploadDataStream> ElementsUploadDataStream::CreateWithReader(
    std::unique_ptr<UploadElementReader> reader) {
  ReaderList readers;
  readers.push_back(std::move(reader));
  return std::make_unique<ElementsUploadDataStream>(std::move(readers), 0);
}

bool ElementsUploadDataStream::IsInMemory() const {
  return std::all_of(element_readers_.begin(), element_readers_.end(),
                     [](const auto& reader) { return reader->IsInMemory(); });
}

const ElementsUploadDataStream::ReaderList*
ElementsUploadDataStream::GetElementReaders() const {
  return &element_readers_;
}

int ElementsUploadDataStream::InitInternal(const SourcedNetLog& /*net_log*/) {
  return InitElements(0);
}

int ElementsUploadDataStream::InitElements(size_t start_index) {
  for (size_t i = start_index; i < element_readers_.size(); ++i) {
    // The bound index lets the callback resume at the next reader. If reader 1 of 3 is pending,
    // this call returns and a later one starts at 2.
    int rv = element_readers_[i]->Init(base::BindSingleUse(
        &ElementsUploadDataStream::OnInitElementCompleted,
        weak_factory_.GetWeakHandle(), i));
    if (rv != OK) return rv;
  }
  uint64_t total_size = 0;
  // Sums from the first reader, not from `start_index`, because earlier passes have initialised
  // the ones before it.
  for (const auto& reader : element_readers_) {
    const uint64_t length = reader->GetContentLength();
    // Compares by subtraction because the sum itself could wrap: with a total of 10, a length of
    // max - 9 is refused and max - 10 still fits.
    if (length > std::numeric_limits<uint64_t>::max() - total_size) {
      return ERR_FILE_TOO_BIG;
    }
    total_size += length;
  }
  SetSize(total_size);
  return OK;
}

void ElementsUploadDataStream::OnInitElementCompleted(size_t index,
                                                      int result) {
  // A further reader may be pending again; then its own callback reports the result later.
  if (result == OK) result = InitElements(index + 1);
  if (result != ERR_IO_PENDING) OnInitCompleted(result);
}

int ElementsUploadDataStream::ReadInternal(NetBuffer* buf, int buf_len) {
  CHECK(buf);
  return ReadElements(
      ConsumableNetBuffer::Create(NetBufferRef<NetBuffer>(buf), buf_len));
}

// Readers of 3 and 5 bytes that deliver in full fill a 6-byte buffer with 3 + 3; the next call
// returns the last 2, and the one after that 0.
int ElementsUploadDataStream::ReadElements(
    const NetBufferRef<ConsumableNetBuffer>& buf) {
  while (read_error_ == OK && element_index_ < element_readers_.size()) {
    UploadElementReader* reader = element_readers_[element_index_].get();
    if (reader->BytesRemaining() == 0) {
      ++element_index_;
      continue;
    }
    if (buf->size() == 0) break;

    int rv = reader->Read(
        buf.get(), buf->size(),
        base::BindSingleUse(&ElementsUploadDataStream::OnReadElementCompleted,
                            weak_factory_.GetWeakHandle(), buf));
    // Bytes copied so far are not lost: the callback holds the same buffer, which keeps their
    // count.
    if (rv == ERR_IO_PENDING) return ERR_IO_PENDING;
    if (rv < 0) {
      read_error_ = rv;
      break;
    }
    buf->Consume(rv);
  }
  if (buf->ConsumedBytes() > 0) return buf->ConsumedBytes();
  return read_error_;
}

void ElementsUploadDataStream::OnReadElementCompleted(
    const NetBufferRef<ConsumableNetBuffer>& buf, int result) {
  // The error is only stored here. ReadElements then skips its loop and returns the bytes gathered
  // earlier or, if there are none, this error.
  if (result < 0) {
    read_error_ = result;
  } else {
    buf->Consume(result);
  }
  result = ReadElements(buf);
  if (result == ERR_IO_PENDING) return;
  if (result < ERR_IO_PENDING) {
    // A fixed place in the prefix: it does not shift as this file changes.
    LOG_AT(ERROR, "../../net/base/elements_upload_data_stream.cc", 141)
        << "OnReadElementCompleted failed with Error: " << result;
  }
  OnReadCompleted(result);
}

void ElementsUploadDataStream::ResetInternal() {
  // A callback from the abandoned operation must not advance the restarted stream. The readers are
  // left alone here; InitElements calls Init on them again.
  weak_factory_.InvalidateAll();
  read_error_ = OK;
  element_index_ = 0;
}

}  // namespace net
