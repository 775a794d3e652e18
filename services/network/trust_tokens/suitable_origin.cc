#include "services/network/trust_tokens/suitable_origin.h"

#include "net/base/url_util.h"

namespace network {

TrustTokenSuitableOrigin::TrustTokenSuitableOrigin(url::SecurityOrigin origin)
    : origin_(std::move(origin)) {}

std::optional<TrustTokenSuitableOrigin> TrustTokenSuitableOrigin::Create(
    const url::SecurityOrigin& origin) {
  // An opaque origin counts as having the empty scheme.
  if (origin.opaque()) return std::nullopt;
  const std::string& scheme = origin.tuple().scheme();
  if (scheme == "https") return TrustTokenSuitableOrigin(origin);
  // Plain "http" is potentially trustworthy only on the local host.
  // The URL form strips the brackets of an IPv6 host.
  if (scheme == "http" && net::IsLocalhostUrl(origin.ToURL()))
    return TrustTokenSuitableOrigin(origin);
  return std::nullopt;
}

std::optional<TrustTokenSuitableOrigin> TrustTokenSuitableOrigin::Create(
    const url::CanonicalURL& url) {
  return Create(url::SecurityOrigin(url));
}

}  // namespace network
