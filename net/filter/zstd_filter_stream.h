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
#include <string_view>
#include <unordered_map>

#include "net/filter/decoding_status.h"
#include "net/filter/filter_source_stream.h"

namespace net {

class ZstdFilterStream : public FilterSourceStream {
 public:
  static constexpr int kMaxWindowLog = 23;
  // 1.1 times the largest window.
  static constexpr size_t kMemoryBudget = (11u << kMaxWindowLog) / 10;

  // The largest window a body compressed against a dictionary may use.
  static constexpr int kMaxDictionaryWindowLog = 27;

  explicit ZstdFilterStream(std::unique_ptr<SourceStream> upstream);
  // A "dcz" body: frames compressed against `dictionary` (raw content, as
  // compression dictionary transport sends them), which is copied. The
  // window may then reach 1.25 times the dictionary's size (8 MiB at least,
  // 128 MiB at most).
  ZstdFilterStream(std::unique_ptr<SourceStream> upstream,
                   std::string_view dictionary);
  ~ZstdFilterStream() override;

  size_t allocated_peak() const { return allocated_peak_; }
  // The window limit in force: kMaxWindowLog without a dictionary.
  int max_window_log() const { return max_window_log_; }

 private:
  static void* Allocate(void* opaque, size_t size);
  static void Free(void* opaque, void* address);

  [[nodiscard]] int FilterData(NetBuffer* output, int output_size,
                               NetBuffer* input, int input_size, int* consumed,
                               bool upstream_end_reached) override;
  std::string TypeName() const override;
  void RecordStatistics() const;

  const bool with_dictionary_ = false;
  int max_window_log_ = kMaxWindowLog;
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
std::unique_ptr<SourceStream> CreateZstdFilterStreamWithDictionary(
    std::unique_ptr<SourceStream> upstream, std::string_view dictionary);

}  // namespace net

#endif  // NET_FILTER_ZSTD_FILTER_STREAM_H_
