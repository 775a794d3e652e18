// CacheEntryDecompressor: turns the Zstandard-compressed body of a cache
// entry back into the bytes of the response, chunk by chunk as the
// transaction reads it from the entry. Output goes straight into the
// caller's buffer; input the caller's buffer had no room for stays pending
// for the next read, without a new disk read. Frames needing a window above
// 8 MiB, output past the stored length or past 2 GiB, and streams that
// stall are errors.
//
//   CacheEntryDecompressor decompressor;
//   if (!decompressor.Initialize()) ...;
//   decompressor.set_expected_total(length);
//   NetBuffer* input = decompressor.PrepareInput(n);   // read n bytes into it
//   int produced = decompressor.DecompressInput(read, out, out_len);

#ifndef NET_HTTP_CACHE_HTTP_CACHE_ENTRY_DECOMPRESSOR_H_
#define NET_HTTP_CACHE_HTTP_CACHE_ENTRY_DECOMPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/base/net_buffer.h"

struct ZSTD_DCtx_s;

namespace net {

class CacheEntryDecompressor {
 public:
  CacheEntryDecompressor();
  CacheEntryDecompressor(const CacheEntryDecompressor&) = delete;
  CacheEntryDecompressor& operator=(const CacheEntryDecompressor&) = delete;
  ~CacheEntryDecompressor();

  // False when no context can be made for the 8 MiB window.
  [[nodiscard]] bool Initialize();
  void set_expected_total(int64_t total) { expected_total_ = total; }

  // The buffer the next `length` compressed bytes are read into.
  NetBuffer* PrepareInput(int length);
  // One step over the `length` bytes just read. Answers the bytes written
  // to `out` (0: input taken, nothing out yet) or ERR_CACHE_READ_FAILURE;
  // `*consumed` is the compressed bytes taken.
  [[nodiscard]] int DecompressInput(int length, NetBuffer* out, int out_length,
                                    int* consumed);
  // One step over the input an earlier step left.
  [[nodiscard]] int DrainPendingInput(NetBuffer* out, int out_length,
                                      int* consumed);

  // Input the last step did not take is left for the next one.
  bool has_pending_input() const { return pending_length_ > 0; }
  bool frame_complete() const { return frame_complete_; }
  int64_t total() const { return total_; }
  std::optional<int64_t> expected_total() const { return expected_total_; }

 private:
  [[nodiscard]] int Step(size_t offset, size_t length, NetBuffer* out,
                         int out_length, int* consumed);

  ZSTD_DCtx_s* context_ = nullptr;
  NetBufferRef<SizedNetBuffer> input_;
  size_t pending_offset_ = 0;
  size_t pending_length_ = 0;
  int stalled_rounds_ = 0;
  bool frame_complete_ = false;
  int64_t total_ = 0;
  std::optional<int64_t> expected_total_;
};

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_ENTRY_DECOMPRESSOR_H_
