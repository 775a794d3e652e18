// ZstdFilterStream: undoes the "zstd" content coding with the Zstandard
// library. Windows are limited to 8 MiB; the memory the decoder takes is
// counted through allocation functions of its own. Frames that follow one
// another are all decoded; a body that ends inside a frame fails.

#ifndef NET_FILTER_ZSTD_FILTER_STREAM_H_
#define NET_FILTER_ZSTD_FILTER_STREAM_H_

#define ZSTD_STATIC_LINKING_ONLY  // For the allocation functions.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/filter/decoding_status.h"
#include "net/filter/filter_source_stream.h"

namespace net {

class ZstdFilterStream : public FilterSourceStream {
 public:
  static constexpr int kMaxWindowLog = 23;
  // 1.1 times the largest window.
  static constexpr size_t kMemoryBudget = (11u << kMaxWindowLog) / 10;

  explicit ZstdFilterStream(std::unique_ptr<SourceStream> upstream);
  ~ZstdFilterStream() override;

  size_t allocated_peak() const { return allocated_peak_; }

 private:
  static void* Allocate(void* opaque, size_t size);
  static void Free(void* opaque, void* address);

  int FilterData(NetBuffer* output, int output_size, NetBuffer* input,
                 int input_size, int* consumed,
                 bool upstream_end_reached) override;
  std::string TypeName() const override;
  void RecordStatistics() const;

  size_t allocated_now_ = 0;
  size_t allocated_peak_ = 0;
  std::unordered_map<void*, size_t> allocations_;
  bool budget_reported_ = false;
  ZSTD_DCtx* decoder_ = nullptr;
  DecodingStatus status_ = DecodingStatus::kInProgress;
  size_t last_result_ = 0;
  // The error every call answers once decoding failed.
  int failure_ = 0;
  uint64_t consumed_total_ = 0;
  uint64_t produced_total_ = 0;
};

std::unique_ptr<SourceStream> CreateZstdFilterStream(
    std::unique_ptr<SourceStream> upstream);

}  // namespace net

#endif  // NET_FILTER_ZSTD_FILTER_STREAM_H_
