/*
 * Turns an HttpResponseInfo into the byte record kept in a cache entry, and back. The record opens
 * with the buffer's own size, then come the version, the flags, three times in microseconds and
 * the filtered headers. Vary data and the decompressed length follow only when their flag is set.
 * Writer and reader have to agree on this order, so a new field needs its place in both, with a
 * flag of its own or a new version.
 */
#include "net/http/http_cache_stored_response.h"

#include <memory>

#include "base/serial_buffer.h"

namespace net {

namespace {

constexpr uint32_t kStoredVersion = 1;
constexpr uint32_t kFlagTruncated = 1 << 0;
constexpr uint32_t kFlagHasVary = 1 << 1;
constexpr uint32_t kFlagAsyncRevalidationRequested = 1 << 2;
constexpr uint32_t kFlagCompressed = 1 << 3;
constexpr uint32_t kFlagUnusedSincePrefetch = 1 << 4;
constexpr uint32_t kFlagRestrictedPrefetch = 1 << 5;
// Bits 0 to 5 together make 0x3F. The parser refuses a record with a bit outside this mask, such
// as 0x40, so a new flag has to be added here too.
constexpr uint32_t kKnownFlags = kFlagTruncated | kFlagHasVary |
                                 kFlagAsyncRevalidationRequested |
                                 kFlagCompressed | kFlagUnusedSincePrefetch |
                                 kFlagRestrictedPrefetch;

constexpr int32_t kStoredHeaderFilter =
    kPersistDiscardCookies | kPersistDiscardHopByHop |
    kPersistDiscardNoCacheListed;

}  // namespace

std::string SerializeStoredResponseInfo(const HttpResponseInfo& response,
                                        bool truncated) {
  base::SerialBuffer buffer;
  uint32_t flags = truncated ? kFlagTruncated : 0;
  if (response.vary_data.is_valid()) flags |= kFlagHasVary;
  if (response.async_revalidation_requested)
    flags |= kFlagAsyncRevalidationRequested;
  // Tests whether a length is present, not its value: a length of 0 still sets the flag and is
  // written.
  if (response.decompressed_content_length) flags |= kFlagCompressed;
  if (response.unused_since_prefetch) flags |= kFlagUnusedSincePrefetch;
  if (response.restricted_prefetch) flags |= kFlagRestrictedPrefetch;
  buffer.WriteUInt32(kStoredVersion);
  buffer.WriteUInt32(flags);
  // A negative time survives the unsigned cast because ReadInt64 takes the same 64 bits back as
  // signed.
  buffer.WriteUInt64(
      static_cast<uint64_t>(response.request_time.ToMicroseconds()));
  buffer.WriteUInt64(
      static_cast<uint64_t>(response.response_time.ToMicroseconds()));
  buffer.WriteUInt64(static_cast<uint64_t>(
      response.stale_revalidate_timeout.ToMicroseconds()));
  // Null headers become an empty string, which ParseStoredResponseInfo refuses, so such a record
  // cannot be read back.
  const std::string headers =
      response.headers ? response.headers->FilteredText(kStoredHeaderFilter)
                       : std::string();
  buffer.WriteBytesWithLength(headers.data(), headers.size());
  if (response.vary_data.is_valid()) response.vary_data.Serialize(&buffer);
  if (response.decompressed_content_length) {
    buffer.WriteUInt64(
        static_cast<uint64_t>(*response.decompressed_content_length));
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     buffer.size());
}

// Reads into locals and assigns *response and *truncated only after the last check, so both keep
// their former values when the result is false.
bool ParseStoredResponseInfo(std::span<const uint8_t> bytes,
                             HttpResponseInfo* response, bool* truncated) {
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  uint32_t version = 0;
  uint32_t flags = 0;
  int64_t request_time = 0;
  int64_t response_time = 0;
  int64_t stale_revalidate_timeout = 0;
  std::string headers;
  if (!reader.ReadUInt32(&version) || version != kStoredVersion ||
      !reader.ReadUInt32(&flags) || (flags & ~kKnownFlags) != 0 ||
      !reader.ReadInt64(&request_time) || !reader.ReadInt64(&response_time) ||
      !reader.ReadInt64(&stale_revalidate_timeout) ||
      !reader.ReadString(&headers) || headers.empty()) {
    return false;
  }
  HttpVaryData vary_data;
  if ((flags & kFlagHasVary) && !vary_data.InitFromSerialized(&reader))
    return false;
  // A damaged length is a damaged record.
  int64_t decompressed_length = 0;
  if ((flags & kFlagCompressed) &&
      (!reader.ReadInt64(&decompressed_length) || decompressed_length < 0)) {
    return false;
  }
  auto parsed = std::make_shared<HttpResponseHeaders>(headers);
  // Headers without a positive status code make the whole record unusable.
  if (parsed->response_code() <= 0) return false;
  *response = HttpResponseInfo();
  response->request_time = base::WallTime::FromMicroseconds(request_time);
  response->response_time = base::WallTime::FromMicroseconds(response_time);
  response->stale_revalidate_timeout =
      base::WallTime::FromMicroseconds(stale_revalidate_timeout);
  response->async_revalidation_requested =
      (flags & kFlagAsyncRevalidationRequested) != 0;
  response->unused_since_prefetch = (flags & kFlagUnusedSincePrefetch) != 0;
  response->restricted_prefetch = (flags & kFlagRestrictedPrefetch) != 0;
  response->headers = std::move(parsed);
  response->vary_data = vary_data;
  if (flags & kFlagCompressed)
    response->decompressed_content_length = decompressed_length;
  *truncated = (flags & kFlagTruncated) != 0;
  return true;
}

}  // namespace net
