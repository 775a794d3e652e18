#include "services/network/trust_tokens/suitable_origin.h"

#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {

TrustTokenSuitableOrigin::TrustTokenSuitableOrigin(url::SecurityOrigin origin)
    : origin_(std::move(origin)) {}

std::optional<TrustTokenSuitableOrigin> TrustTokenSuitableOrigin::Create(
    const url::SecurityOrigin& origin) {
  // An opaque origin counts as having the empty scheme.
  if (origin.opaque()) return std::nullopt;
  const std::string& scheme = origin.tuple().scheme();
  if (scheme != "https" && scheme != "http") return std::nullopt;
  // Plain "http" only where it is potentially trustworthy: the local host,
  // or an origin the user listed as secure.
  if (!IsOriginPotentiallyTrustworthy(origin)) return std::nullopt;
  return TrustTokenSuitableOrigin(origin);
}

std::optional<TrustTokenSuitableOrigin> TrustTokenSuitableOrigin::Create(
    const url::CanonicalURL& url) {
  return Create(url::SecurityOrigin(url));
}

}  // namespace network
