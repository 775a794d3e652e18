#include "net/filter/zstd_filter_stream.h"

#include <cstdlib>
#include <utility>

#include "base/check.h"
#include "base/debug/dump_without_crashing.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"

namespace net {

ZstdFilterStream::ZstdFilterStream(std::unique_ptr<SourceStream> upstream)
    : FilterSourceStream(ContentCodingType::kZstd, std::move(upstream)) {
  decoder_ = ZSTD_createDCtx_advanced({&Allocate, &Free, this});
  CHECK(decoder_);
  CHECK(!ZSTD_isError(
      ZSTD_DCtx_setParameter(decoder_, ZSTD_d_windowLogMax, kMaxWindowLog)));
}

ZstdFilterStream::ZstdFilterStream(std::unique_ptr<SourceStream> upstream,
                                   std::string_view dictionary)
    : FilterSourceStream(ContentCodingType::kZstd, std::move(upstream)),
      with_dictionary_(true) {
  const uint64_t wanted = static_cast<uint64_t>(dictionary.size()) * 5 / 4;
  while (max_window_log_ < kMaxDictionaryWindowLog &&
         (uint64_t{1} << max_window_log_) < wanted) {
    ++max_window_log_;
  }
  decoder_ = ZSTD_createDCtx_advanced({&Allocate, &Free, this});
  CHECK(decoder_);
  CHECK(!ZSTD_isError(
      ZSTD_DCtx_setParameter(decoder_, ZSTD_d_windowLogMax, max_window_log_)));
  // Bytes without a zstd dictionary's magic are taken as raw content.
  if (ZSTD_isError(ZSTD_DCtx_loadDictionary(decoder_, dictionary.data(),
                                            dictionary.size()))) {
    status_ = DecodingStatus::kFailed;
    failure_ = ERR_CONTENT_DECODING_INIT_FAILED;
  }
}

ZstdFilterStream::~ZstdFilterStream() {
  RecordStatistics();
  ZSTD_freeDCtx(decoder_);
  allocations_.clear();
}

void ZstdFilterStream::RecordStatistics() const {
  if (ZSTD_isError(last_result_)) {
    base::RecordHistogramExactLinear("Net.ZstdFilter.ErrorCode",
                                     ZSTD_getErrorCode(last_result_), 120);
  }
  base::RecordHistogramExactLinear("Net.ZstdFilter.Status",
                                   static_cast<int32_t>(status_), 3);
  if (status_ == DecodingStatus::kDone && produced_total_ > 0) {
    base::RecordHistogramPercentage(
        "Net.ZstdFilter.CompressionRatio",
        static_cast<int32_t>(consumed_total_ * 100 / produced_total_));
  }
  base::RecordHistogramCustomCounts(
      "Net.ZstdFilter.MaxMemoryUsage",
      static_cast<int32_t>(allocated_peak_ / 1024), 1000, 500000, 50);
}

void* ZstdFilterStream::Allocate(void* opaque, size_t size) {
  auto* self = static_cast<ZstdFilterStream*>(opaque);
  void* address = std::malloc(size);
  CHECK(address);
  self->allocations_[address] = size;
  self->allocated_now_ += size;
  if (self->allocated_now_ > self->allocated_peak_) {
    self->allocated_peak_ = self->allocated_now_;
    // The budget is that of bodies without a dictionary, whose copy and
    // larger window a dictionary stream adds.
    if (!self->with_dictionary_ && !self->budget_reported_ &&
        self->allocated_now_ > kMemoryBudget) {
      // Reported, never enforced: the window limit bounds the memory.
      self->budget_reported_ = true;
      base::DumpWithoutCrashing(
          base::SourceLocation("DumpExceededMaxAllocationWithoutDictionary",
                               __FILE__, __LINE__),
          base::TimeDelta::FromHours(24));
    }
  }
  return address;
}

void ZstdFilterStream::Free(void* opaque, void* address) {
  if (!address) return;
  auto* self = static_cast<ZstdFilterStream*>(opaque);
  auto it = self->allocations_.find(address);
  CHECK(it != self->allocations_.end());
  self->allocated_now_ -= it->second;
  self->allocations_.erase(it);
  std::free(address);
}

std::string ZstdFilterStream::TypeName() const { return "ZSTD"; }

int ZstdFilterStream::FilterData(NetBuffer* output, int output_size,
                                 NetBuffer* input, int input_size,
                                 int* consumed, bool upstream_end_reached) {
  *consumed = 0;
  if (failure_ != 0) return failure_;
  if (input_size == 0 && (last_result_ == 0 || consumed_total_ == 0)) {
    // Every frame so far is complete and flushed, or nothing came: the
    // body may end here.
    return 0;
  }
  ZSTD_inBuffer in = {input_size > 0 ? input->bytes() : nullptr,
                      static_cast<size_t>(input_size), 0};
  ZSTD_outBuffer out = {output->bytes(), static_cast<size_t>(output_size), 0};
  // One call may stop at a block or frame boundary with input left and
  // nothing written; a result of 0 bytes must mean that all input was
  // taken, so the decoder is asked again while it makes progress.
  size_t before = 0;
  do {
    before = in.pos;
    last_result_ = ZSTD_decompressStream(decoder_, &out, &in);
  } while (!ZSTD_isError(last_result_) && out.pos == 0 && in.pos < in.size &&
           in.pos > before);
  consumed_total_ += in.pos;
  produced_total_ += out.pos;
  *consumed = static_cast<int>(in.pos);
  if (ZSTD_isError(last_result_)) {
    status_ = DecodingStatus::kFailed;
    failure_ = ZSTD_getErrorCode(last_result_) ==
                       ZSTD_error_frameParameter_windowTooLarge
                   ? ERR_ZSTD_WINDOW_SIZE_TOO_BIG
                   : ERR_CONTENT_DECODING_FAILED;
    return failure_;
  }
  const int written = static_cast<int>(out.pos);
  if (in.pos < in.size) {
    if (written > 0) return written;
    // Stuck with input left and nothing to show for it: never a whole body.
    status_ = DecodingStatus::kFailed;
    failure_ = ERR_CONTENT_DECODING_FAILED;
    return failure_;
  }
  if (last_result_ == 0) {
    status_ = DecodingStatus::kDone;
  } else if (upstream_end_reached && written == 0) {
    // The body ended inside a frame.
    status_ = DecodingStatus::kFailed;
    failure_ = ERR_CONTENT_DECODING_FAILED;
    return failure_;
  } else {
    status_ = DecodingStatus::kInProgress;
  }
  return written;
}

std::unique_ptr<SourceStream> CreateZstdFilterStream(
    std::unique_ptr<SourceStream> upstream) {
  return std::make_unique<ZstdFilterStream>(std::move(upstream));
}

std::unique_ptr<SourceStream> CreateZstdFilterStreamWithDictionary(
    std::unique_ptr<SourceStream> upstream, std::string_view dictionary) {
  return std::make_unique<ZstdFilterStream>(std::move(upstream), dictionary);
}

}  // namespace net
