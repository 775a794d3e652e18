// The key text an HTTP cache entry is stored under, computed from the
// request: requests share an entry only when they agree on credentials,
// upload body and (with split keying) the isolation they are made under.
//
//   std::optional<std::string> key = GenerateCacheKeyForRequest(request);
//   if (!key) ...  // not cacheable: a transient isolation key.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_KEY_H_
#define NET_HTTP_CACHE_HTTP_CACHE_KEY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/base/network_isolation_key.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

struct HttpRequestInfo;

// Which of the split switches apply. Default: what the switches say.
struct HttpCacheSplits {
  bool by_include_credentials = false;
  bool by_network_isolation_key = false;

  static HttpCacheSplits FromFeatures();
};

// The full form ends with the request URL; the base form stops before it
// (and before the space that ends a non-empty isolation part).
std::string ComputeHttpCacheKey(
    const url::CanonicalURL& url, int32_t load_flags,
    const NetworkIsolationKey& isolation_key, int64_t upload_identifier,
    bool is_subframe_document_resource, bool is_main_frame_navigation,
    bool is_shared_resource, const std::optional<url::SecurityOrigin>& initiator,
    bool with_url, const HttpCacheSplits& splits = HttpCacheSplits::FromFeatures());

// None when the request must not be cached: split keying is on and its
// isolation key is transient.
std::optional<std::string> GenerateCacheKeyForRequest(
    const HttpRequestInfo& request, bool with_url = true,
    const HttpCacheSplits& splits = HttpCacheSplits::FromFeatures());

bool IsSplitCacheEnabled();

// The URL text a full key was made from.
std::string ResourceUrlFromCacheKey(std::string_view key);

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_KEY_H_
