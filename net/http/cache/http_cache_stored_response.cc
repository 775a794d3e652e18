#include "net/http/cache/http_cache_stored_response.h"

#include <memory>

#include "base/serial_buffer.h"

namespace net {

namespace {

// The form earlier builds wrote: a version word of 1, a flags word of the
// bits below, three times, the filtered headers, the vary data and the
// decompressed length. Its first word can never start a current form
// (whose first word always carries the extra-flags bit), so it is read,
// not guessed at. It holds no endpoint, protocol or TLS state; those stay
// empty.
constexpr uint32_t kLegacyVersion = 1;
constexpr uint32_t kLegacyTruncated = 1 << 0;
constexpr uint32_t kLegacyHasVary = 1 << 1;
constexpr uint32_t kLegacyAsyncRevalidationRequested = 1 << 2;
constexpr uint32_t kLegacyCompressed = 1 << 3;
constexpr uint32_t kLegacyUnusedSincePrefetch = 1 << 4;
constexpr uint32_t kLegacyRestrictedPrefetch = 1 << 5;
constexpr uint32_t kLegacyKnownFlags =
    kLegacyTruncated | kLegacyHasVary | kLegacyAsyncRevalidationRequested |
    kLegacyCompressed | kLegacyUnusedSincePrefetch | kLegacyRestrictedPrefetch;

bool IsLegacyForm(std::span<const uint8_t> bytes) {
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  uint32_t first_word = 0;
  return reader.ReadUInt32(&first_word) && first_word == kLegacyVersion;
}

bool ParseLegacyStoredResponseInfo(std::span<const uint8_t> bytes,
                                   HttpResponseInfo* response,
                                   bool* truncated) {
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  uint32_t version = 0;
  uint32_t flags = 0;
  int64_t request_time = 0;
  int64_t response_time = 0;
  int64_t stale_revalidate_timeout = 0;
  if (!reader.ReadUInt32(&version) || version != kLegacyVersion ||
      !reader.ReadUInt32(&flags) || (flags & ~kLegacyKnownFlags) != 0 ||
      !reader.ReadInt64(&request_time) || !reader.ReadInt64(&response_time) ||
      !reader.ReadInt64(&stale_revalidate_timeout)) {
    return false;
  }
  // An empty block would parse as a made-up "200 OK".
  base::SerialBufferReader peek = reader;
  std::string_view block;
  if (!peek.ReadStringView(&block) || block.empty()) return false;
  std::shared_ptr<HttpResponseHeaders> parsed =
      HttpResponseHeaders::FromSerialBuffer(&reader);
  if (parsed->response_code() <= 0) return false;
  HttpVaryData vary_data;
  if ((flags & kLegacyHasVary) && !vary_data.InitFromSerialized(&reader))
    return false;
  int64_t decompressed_length = 0;
  if ((flags & kLegacyCompressed) &&
      (!reader.ReadInt64(&decompressed_length) || decompressed_length < 0)) {
    return false;
  }
  *response = HttpResponseInfo();
  response->was_cached = true;
  response->request_time = base::WallTime::FromMicroseconds(request_time);
  response->response_time = base::WallTime::FromMicroseconds(response_time);
  response->original_response_time = response->response_time;
  response->stale_revalidate_timeout =
      base::WallTime::FromMicroseconds(stale_revalidate_timeout);
  response->unused_since_prefetch = (flags & kLegacyUnusedSincePrefetch) != 0;
  response->restricted_prefetch = (flags & kLegacyRestrictedPrefetch) != 0;
  response->headers = std::move(parsed);
  response->vary_data = vary_data;
  if (flags & kLegacyCompressed)
    response->decompressed_content_length = decompressed_length;
  *truncated = (flags & kLegacyTruncated) != 0;
  return true;
}

}  // namespace

std::string SerializeStoredResponseInfo(const HttpResponseInfo& response,
                                        bool truncated) {
  const std::unique_ptr<base::SerialBuffer> buffer =
      response.WriteToSerialBuffer(/*skip_transient_headers=*/true, truncated);
  return std::string(reinterpret_cast<const char*>(buffer->data()),
                     buffer->size());
}

bool ParseStoredResponseInfo(std::span<const uint8_t> bytes,
                             HttpResponseInfo* response, bool* truncated) {
  if (IsLegacyForm(bytes))
    return ParseLegacyStoredResponseInfo(bytes, response, truncated);
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  HttpResponseInfo read;
  bool read_truncated = false;
  if (!read.ReadFromSerialBuffer(&reader, &read_truncated)) return false;
  *response = std::move(read);
  *truncated = read_truncated;
  return true;
}

}  // namespace net
