/*
 * Decodes a Brotli body piece by piece as a filter over another stream. FilterData hands each
 * input piece to the library's decoder, reports how much was used and written, and moves status_
 * from in progress to done or failed, both of which are final. The running totals feed a
 * compression histogram when the stream is destroyed.
 */
#include "net/filter/brotli_filter_stream.h"

#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"

namespace net {

BrotliFilterStream::BrotliFilterStream(std::unique_ptr<SourceStream> upstream)
    : FilterSourceStream(ContentCodingType::kBrotli, std::move(upstream)),
      decoder_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
  // The null arguments select the library's default allocator; creation returns null when memory
  // runs out.
  CHECK(decoder_);
}

BrotliFilterStream::~BrotliFilterStream() {
  // Unfinished and failed streams are left out, and the test for output also prevents a division
  // by zero. 1000 bytes in and 4000 out record 1000 * 100 / 4000 = 25.
  if (status_ == DecodingStatus::kDone && produced_total_ > 0) {
    base::RecordHistogramPercentage(
        "BrotliFilter.CompressionPercent",
        static_cast<int32_t>(consumed_total_ * 100 / produced_total_));
  }
  BrotliDecoderDestroyInstance(decoder_);
}

std::string BrotliFilterStream::TypeName() const { return "BROTLI"; }

int BrotliFilterStream::FilterData(NetBuffer* output, int output_size,
                                   NetBuffer* input, int input_size,
                                   int* consumed, bool upstream_end_reached) {
  *consumed = 0;
  if (status_ == DecodingStatus::kDone) {
    // Whatever follows the compressed data is dropped.
    *consumed = input_size;
    return 0;
  }
  if (status_ == DecodingStatus::kFailed) return ERR_CONTENT_DECODING_FAILED;

  size_t available_in = static_cast<size_t>(input_size);
  // `input` is not touched when there is no input, as can be the case at the end of the body.
  const uint8_t* next_in = input_size > 0 ? input->bytes() : nullptr;
  size_t available_out = static_cast<size_t>(output_size);
  uint8_t* next_out = output->bytes();
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder_, &available_in, &next_in, &available_out, &next_out, nullptr);
  // The decoder lowers both counters to what it left over, so the differences are what it used and
  // wrote.
  const size_t taken = static_cast<size_t>(input_size) - available_in;
  const int written = output_size - static_cast<int>(available_out);
  consumed_total_ += taken;
  produced_total_ += static_cast<uint64_t>(written);
  *consumed = static_cast<int>(taken);

  switch (result) {
    // Claims the rest of the input too, while consumed_total_ keeps the decoder's own count, so
    // trailing bytes do not distort the percentage.
    case BROTLI_DECODER_RESULT_SUCCESS:
      status_ = DecodingStatus::kDone;
      *consumed = input_size;
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      // The body ended inside the compressed data (an empty body is none).
      if (written == 0 && upstream_end_reached && consumed_total_ > 0) {
        status_ = DecodingStatus::kFailed;
        return ERR_CONTENT_DECODING_FAILED;
      }
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      break;
    case BROTLI_DECODER_RESULT_ERROR:
      status_ = DecodingStatus::kFailed;
      return ERR_CONTENT_DECODING_FAILED;
  }
  return written;
}

std::unique_ptr<SourceStream> CreateBrotliFilterStream(
    std::unique_ptr<SourceStream> upstream) {
  return std::make_unique<BrotliFilterStream>(std::move(upstream));
}

}  // namespace net
