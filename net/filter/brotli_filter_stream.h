// BrotliFilterStream: undoes the "br" content coding with the Brotli
// decoder library. Bytes after the end of the compressed data are ignored;
// a body that ends inside it fails.

#ifndef NET_FILTER_BROTLI_FILTER_STREAM_H_
#define NET_FILTER_BROTLI_FILTER_STREAM_H_

#include <brotli/decode.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/filter/decoding_status.h"
#include "net/filter/filter_source_stream.h"

namespace net {

class BrotliFilterStream : public FilterSourceStream {
 public:
  explicit BrotliFilterStream(std::unique_ptr<SourceStream> upstream);
  ~BrotliFilterStream() override;

 private:
  [[nodiscard]] int FilterData(NetBuffer* output, int output_size,
                               NetBuffer* input, int input_size, int* consumed,
                               bool upstream_end_reached) override;
  std::string TypeName() const override;

  BrotliDecoderState* decoder_;
  DecodingStatus status_ = DecodingStatus::kInProgress;
  uint64_t consumed_total_ = 0;
  uint64_t produced_total_ = 0;
};

std::unique_ptr<SourceStream> CreateBrotliFilterStream(
    std::unique_ptr<SourceStream> upstream);

}  // namespace net

#endif  // NET_FILTER_BROTLI_FILTER_STREAM_H_
