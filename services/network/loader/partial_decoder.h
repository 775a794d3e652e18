// The partial decoder: when a URL loader passes a response body to its
// client still content-encoded but must itself look at the first decoded
// bytes (MIME sniffing, opaque response blocking), it reads raw bytes from
// its URL request through a recording source, decodes them through the
// ordinary decoding chain into a bounded buffer for inspection, and keeps
// every raw byte read. The recorded raw bytes then go to the client first,
// before the loader reads on from the URL request.
//
//   PartialDecoder decoder(read_raw, codings, 1024);
//   int rv = decoder.Read(callback);   // until 0, an error, or full
//   Inspect(decoder.DecodedData());
//   PartialDecoderResult raw = decoder.TakeResult();
//   while (raw.HasRawData()) raw.ConsumeRawData(dest, room);
//
// Everything runs on the network sequence.

#ifndef SERVICES_NETWORK_LOADER_PARTIAL_DECODER_H_
#define SERVICES_NETWORK_LOADER_PARTIAL_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/filter/content_coding_type.h"
#include "net/filter/source_stream.h"

namespace network {

// Reads from the loader's URL request into (buffer, length): a count, 0 at
// the end, a negative error, or ERR_IO_PENDING.
using RawReadCallback = base::ReusableCallback<int(net::NetBuffer*, int)>;

// The bottom of the decoding chain: reads through `read_raw` and records
// every byte it hands upwards.
class RawResponseSource : public net::SourceStream {
 public:
  explicit RawResponseSource(RawReadCallback read_raw);
  ~RawResponseSource() override;

  [[nodiscard]] int Read(net::NetBuffer* buffer, int size,
                         net::NetCompletionCallback callback) override;
  std::string DescribeChain() const override;
  bool HasMoreBytes() const override;

  // The URL request finished the read this source started.
  void CompletePendingRead(int result);
  bool has_pending_read() const { return !pending_callback.is_null(); }

 private:
  friend class PartialDecoder;

  void Record(net::NetBuffer* buffer, int result);

  RawReadCallback read_raw;
  std::deque<net::NetBufferRef<net::NetBuffer>> raw_buffers;
  net::NetBufferRef<net::NetBuffer> pending_buffer;
  net::NetCompletionCallback pending_callback;
  int32_t final_status = 0;
  bool has_final_status = false;
};

// The raw bytes a partial decoder read, to be sent on to the client.
class PartialDecoderResult {
 public:
  PartialDecoderResult();
  PartialDecoderResult(PartialDecoderResult&&);
  PartialDecoderResult& operator=(PartialDecoderResult&&);
  ~PartialDecoderResult();

  bool HasRawData() const { return !raw_data.empty(); }
  // Copies up to `length` raw bytes into `destination`, in read order;
  // returns the count.
  [[nodiscard]] size_t ConsumeRawData(char* destination, size_t length);

  // The result of the first read that gave 0 or an error, when one did.
  int32_t final_status = 0;
  bool has_final_status = false;

 private:
  friend class PartialDecoder;

  std::deque<net::NetBufferRef<net::ConsumableNetBuffer>> raw_data;
};

class PartialDecoder {
 public:
  // `decode_limit` bytes at most are decoded; above 2^31 - 1 is fatal.
  PartialDecoder(RawReadCallback read_raw,
                 const std::vector<net::ContentCodingType>& codings,
                 size_t decode_limit);
  PartialDecoder(const PartialDecoder&) = delete;
  PartialDecoder& operator=(const PartialDecoder&) = delete;
  ~PartialDecoder();

  // Decodes more into the free room (there must be some): a count, 0 at
  // the end, an error, or ERR_IO_PENDING with `callback` to follow.
  [[nodiscard]] int Read(net::NetCompletionCallback callback);
  bool HasRemainingBuffer() const;
  std::span<const uint8_t> DecodedData() const;
  // The raw bytes read so far; afterwards the decoder is only destroyed.
  [[nodiscard]] PartialDecoderResult TakeResult();

  RawResponseSource* raw_source() const { return source; }

 private:
  void OnReadComplete(int result);

  std::unique_ptr<net::SourceStream> decoding_stream;
  RawResponseSource* source;
  net::NetBufferRef<net::ResizableNetBuffer> decoded;
  net::NetCompletionCallback pending_callback;
  // Stands in for the source when no decoding chain could be built.
  std::unique_ptr<RawResponseSource> fallback_source_;
  base::WeakHandleFactory<PartialDecoder> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_PARTIAL_DECODER_H_
