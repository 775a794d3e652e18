// The stored form of a response in stream 0 of a cache entry: the record's
// own stored form (HttpResponseInfo::WriteToSerialBuffer) with the transient
// headers left out, and whether the body stored beside it is incomplete.
// Entries written by builds that kept an older, smaller form are still read.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_STORED_RESPONSE_H_
#define NET_HTTP_CACHE_HTTP_CACHE_STORED_RESPONSE_H_

#include <cstdint>
#include <span>
#include <string>

#include "net/http/http_response_info.h"

namespace net {

std::string SerializeStoredResponseInfo(const HttpResponseInfo& response,
                                        bool truncated);

// False for bytes that are not a stored response (damaged or of an unknown
// version); `response` and `truncated` are then left unchanged.
[[nodiscard]] bool ParseStoredResponseInfo(std::span<const uint8_t> bytes,
                                           HttpResponseInfo* response,
                                           bool* truncated);

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_STORED_RESPONSE_H_
