// The "link" response header: preload, preconnect and DNS-prefetch hints.
// A link value with an attribute the parser does not understand, a bad
// attribute value or no "rel" is dropped whole.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_LINK_HEADER_H_
#define SERVICES_NETWORK_PUBLIC_CPP_LINK_HEADER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "url/canonical_url.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

struct LinkHeader {
  enum class Rel : int32_t {
    kDnsPrefetch = 0,
    kPreconnect = 1,
    kPreload = 2,
    kModulePreload = 3,
  };
  enum class As : int32_t {
    kUnspecified = 0,
    kFont = 1,
    kImage = 2,
    kScript = 3,
    kStyle = 4,
    kFetch = 5,
  };
  enum class CrossOrigin : int32_t {
    kUnspecified = 0,
    kAnonymous = 1,
    kUseCredentials = 2,
  };
  enum class FetchPriority : int32_t { kLow = 0, kAuto = 1, kHigh = 2 };

  url::CanonicalURL href;
  Rel rel = Rel::kDnsPrefetch;
  As as = As::kUnspecified;
  CrossOrigin cross_origin = CrossOrigin::kUnspecified;
  FetchPriority fetch_priority = FetchPriority::kAuto;
  std::optional<std::string> mime_type;
};

using LinkAttributeMap =
    std::unordered_map<std::string, std::optional<std::string>>;

std::vector<std::unique_ptr<LinkHeader>> ParseLinkHeaders(
    const net::HttpResponseHeaders& headers, const url::CanonicalURL& base_url);

// The link-value pieces of a header value (views into `text`).
std::vector<std::string_view> SplitLinkHeaderValues(std::string_view text);

// The URL text between the angle brackets, the attributes added to
// `attributes` (first occurrence of a lower-cased name wins); nothing when
// `piece` is not a link value.
[[nodiscard]] std::optional<std::string> ParseLinkHeaderValue(
    std::string_view piece, LinkAttributeMap* attributes);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_LINK_HEADER_H_
