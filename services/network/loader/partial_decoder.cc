/*
 * Lets a loader inspect decoded bytes without losing the raw ones. PartialDecoder::Read pulls
 * through the decoding chain, whose bottom, RawResponseSource, copies what it reads before the
 * decoders use it. When a raw read is pending, the loader calls CompletePendingRead, which records
 * the bytes and resumes the chain; that ends in OnReadComplete and the caller's callback.
 * TakeResult comes last, as it empties the source.
 */
#include "services/network/loader/partial_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/filter/decoding_chain.h"

namespace network {

RawResponseSource::RawResponseSource(RawReadCallback read_raw)
    : net::SourceStream(net::ContentCodingType::kNone),
      read_raw(std::move(read_raw)) {}

RawResponseSource::~RawResponseSource() = default;

int RawResponseSource::Read(net::NetBuffer* buffer, int size,
                            net::NetCompletionCallback callback) {
  CHECK(pending_callback.is_null()) << "one raw read at a time";
  const int result = read_raw.Run(buffer, size);
  if (result == net::ERR_IO_PENDING) {
    // Holds a reference to the buffer until the read completes, when its bytes are recorded.
    pending_buffer = buffer;
    pending_callback = std::move(callback);
    return result;
  }
  Record(buffer, result);
  return result;
}

std::string RawResponseSource::DescribeChain() const { return std::string(); }

// The source cannot know; the end shows only as a read of 0.
bool RawResponseSource::HasMoreBytes() const { return true; }

void RawResponseSource::CompletePendingRead(int result) {
  CHECK(!pending_callback.is_null()) << "no raw read is pending";
  CHECK_NE(result, net::ERR_IO_PENDING);
  // Recording comes first because the callback lets the chain reuse the buffer. The slot is
  // cleared before the call, as the callback may start the next read.
  Record(pending_buffer.get(), result);
  pending_buffer = nullptr;
  std::move(pending_callback).Run(result);
}

void RawResponseSource::Record(net::NetBuffer* buffer, int result) {
  if (result <= 0) {
    // The first end or error stays; later ones are ignored.
    if (!has_final_status) {
      final_status = result;
      has_final_status = true;
    }
    return;
  }
  CHECK_LE(result, buffer->size());
  auto copy = net::SizedNetBuffer::Create(result);
  std::memcpy(copy->data(), buffer->data(), static_cast<size_t>(result));
  raw_buffers.push_back(std::move(copy));
}

PartialDecoderResult::PartialDecoderResult() = default;
PartialDecoderResult::PartialDecoderResult(PartialDecoderResult&&) = default;
PartialDecoderResult& PartialDecoderResult::operator=(PartialDecoderResult&&) =
    default;
PartialDecoderResult::~PartialDecoderResult() = default;

size_t PartialDecoderResult::ConsumeRawData(char* destination, size_t length) {
  size_t copied = 0;
  // With buffers of 3 and 5 bytes and a length of 4, this copies 3, drops the first buffer, copies
  // 1 and leaves 4 for the next call.
  while (!raw_data.empty() && copied < length) {
    net::ConsumableNetBuffer* front = raw_data.front().get();
    const size_t count =
        std::min(length - copied, static_cast<size_t>(front->size()));
    std::memcpy(destination + copied, front->data(), count);
    front->Consume(static_cast<int>(count));
    copied += count;
    if (front->size() == 0) raw_data.pop_front();
  }
  return copied;
}

PartialDecoder::PartialDecoder(
    RawReadCallback read_raw,
    const std::vector<net::ContentCodingType>& codings, size_t decode_limit)
    : decoded(net::ResizableNetBuffer::Create()) {
  CHECK_LE(decode_limit, net::NetBuffer::kMaxSize);
  decoded->SetCapacity(static_cast<int>(decode_limit));
  auto raw = std::make_unique<RawResponseSource>(std::move(read_raw));
  // Taken before the move, since the chain owns the source from then on.
  source = raw.get();
  decoding_stream = net::BuildDecodingChain(std::move(raw), codings);
  // A decoder that cannot start leaves no chain; the source is still
  // needed to answer the loader's questions about a pending read.
  if (!decoding_stream) {
    // Its read callback is empty, but Read returns an error before reaching it.
    fallback_source_ = std::make_unique<RawResponseSource>(RawReadCallback());
    source = fallback_source_.get();
  }
}

PartialDecoder::~PartialDecoder() = default;

int PartialDecoder::Read(net::NetCompletionCallback callback) {
  CHECK(HasRemainingBuffer()) << "the decoded bytes already fill the limit";
  if (!decoding_stream) return net::ERR_CONTENT_DECODING_INIT_FAILED;
  const int result = decoding_stream->Read(
      decoded.get(), decoded->size(),
      base::BindSingleUse(&PartialDecoder::OnReadComplete,
                          weak_factory_.GetWeakHandle()));
  // The offset counts decoded bytes and size() is the room left: with a limit of 1024, 300 bytes
  // leave 724.
  if (result > 0) decoded->SetOffset(decoded->offset() + result);
  if (result == net::ERR_IO_PENDING) pending_callback = std::move(callback);
  return result;
}

void PartialDecoder::OnReadComplete(int result) {
  // Advanced before the callback runs, so that DecodedData already includes the new bytes.
  if (result > 0) decoded->SetOffset(decoded->offset() + result);
  std::move(pending_callback).Run(result);
}

bool PartialDecoder::HasRemainingBuffer() const { return decoded->size() > 0; }

std::span<const uint8_t> PartialDecoder::DecodedData() const {
  return decoded->SpanBeforeOffset();
}

PartialDecoderResult PartialDecoder::TakeResult() {
  PartialDecoderResult result;
  std::deque<net::NetBufferRef<net::NetBuffer>> raw =
      std::move(source->raw_buffers);
  source->raw_buffers.clear();
  for (net::NetBufferRef<net::NetBuffer>& buffer : raw) {
    CHECK_GT(buffer->size(), 0);
    // Read before the call, because the buffer is moved from in the same argument list.
    const int size = buffer->size();
    result.raw_data.push_back(
        net::ConsumableNetBuffer::Create(std::move(buffer), size));
  }
  result.final_status = source->final_status;
  result.has_final_status = source->has_final_status;
  return result;
}

}  // namespace network
