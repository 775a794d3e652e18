// PartialRangeData: walks the byte range a cache transaction serves when
// the request carries "Range" or the stored entry holds only part of a
// response (a sparse entry of stored 206 answers, or the truncated start of
// a 200). Piece by piece it tells whether the bytes are stored, builds the
// request headers for the network, checks the network's 206 answers, reads
// and writes the bytes at their offsets, and rewrites the headers the
// caller sees.
//
//   PartialRangeData partial;
//   if (partial.ParseRangeRequest(request.extra_headers)) ...
//   partial.SetExtraHeaders(request.extra_headers);
//   partial.ApplyStoredHeaders(stored_headers, entry, truncated, false);
//   partial.ResolveRequestedRange();
//   partial.FindNextCachedRange(entry, callback);  // then per piece:
//   partial.PreparePieceRequestHeaders(entry, &headers);

#ifndef NET_HTTP_CACHE_HTTP_CACHE_PARTIAL_RANGE_DATA_H_
#define NET_HTTP_CACHE_HTTP_CACHE_PARTIAL_RANGE_DATA_H_

#include <cstdint>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/disk_cache.h"
#include "net/http/http_byte_range.h"
#include "net/http/http_request_headers.h"

namespace net {

class HttpResponseHeaders;

class PartialRangeData {
 public:
  PartialRangeData();
  PartialRangeData(const PartialRangeData&) = delete;
  PartialRangeData& operator=(const PartialRangeData&) = delete;
  ~PartialRangeData();

  // True when the headers ask for exactly one valid range.
  [[nodiscard]] bool ParseRangeRequest(const HttpRequestHeaders& headers);
  // Keeps the request's headers, without "Range", for every piece.
  void SetExtraHeaders(const HttpRequestHeaders& headers);
  // The headers asking for the whole remaining range.
  void RestoreRangeHeaders(HttpRequestHeaders* headers) const;

  // 0 when nothing is left, 1 when the next piece is known, a net error,
  // or ERR_IO_PENDING with `callback` run later (with 1 or the error).
  [[nodiscard]] int FindNextCachedRange(disk_cache::DiskCacheEntry* entry,
                                        NetCompletionCallback callback);
  void PreparePieceRequestHeaders(disk_cache::DiskCacheEntry* entry,
                                  HttpRequestHeaders* headers);
  bool IsCurrentPieceCached() const { return range_present_; }
  bool IsLastPiece() const { return final_range_; }

  // Whether the stored entry can serve ranges.
  [[nodiscard]] bool ApplyStoredHeaders(const HttpResponseHeaders& headers,
                                        disk_cache::DiskCacheEntry* entry,
                                        bool truncated,
                                        bool writing_in_progress);
  // A truncated download whose validation failed starts again at byte 0.
  void RestartFromFirstByte();
  // Resolves the range against the resource size; false when it cannot
  // be satisfied.
  [[nodiscard]] bool ResolveRequestedRange();
  // Whether a network answer delivers the piece that was asked for.
  [[nodiscard]] bool CheckNetworkRangeResponse(
      const HttpResponseHeaders& headers);
  // The headers the caller sees: the range served, a 200 for the whole
  // resource, or a 416 when `success` is false.
  void RewriteResponseHeaders(HttpResponseHeaders* headers, bool success) const;
  void SetFullContentLength(HttpResponseHeaders* headers) const;

  [[nodiscard]] int ReadPiece(disk_cache::DiskCacheEntry* entry,
                              NetBuffer* buffer, int length,
                              NetCompletionCallback callback);
  [[nodiscard]] int WritePiece(disk_cache::DiskCacheEntry* entry,
                               NetBuffer* buffer, int length,
                               NetCompletionCallback callback);
  void AdvanceAfterCacheRead(int result);
  void AdvanceAfterNetworkRead(int result);

  bool IsInitialValidation() const { return initial_validation_; }
  bool IsRangeRequested() const { return range_requested_; }

  int64_t current_range_start() const { return current_range_start_; }
  int64_t current_range_end() const { return current_range_end_; }
  int64_t cached_start() const { return cached_start_; }
  int32_t cached_min_length() const { return cached_min_length_; }
  int64_t resource_size() const { return resource_size_; }
  const HttpByteRange& byte_range() const { return byte_range_; }

  // The bytes the current piece may still cover, capped at 2^31 - 1; 0
  // once the range is served (or the resource size is unknown).
  int32_t NextRangeLength() const;

 private:
  void OnAvailableRange(const disk_cache::AvailableRange& range);

  int64_t current_range_start_ = 0;
  int64_t current_range_end_ = 0;
  int64_t cached_start_ = 0;
  int32_t cached_min_length_ = 0;
  int64_t resource_size_ = 0;
  HttpByteRange user_byte_range_;
  HttpByteRange byte_range_;
  HttpRequestHeaders extra_headers_;
  bool range_requested_ = false;
  bool range_present_ = false;
  bool final_range_ = false;
  bool sparse_entry_ = true;
  bool truncated_ = false;
  bool initial_validation_ = false;
  NetCompletionCallback callback_;
  base::WeakHandleFactory<PartialRangeData> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_PARTIAL_RANGE_DATA_H_
