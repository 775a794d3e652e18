// An origin that may take part in a private-state-token operation: a
// potentially trustworthy "https" or "http" one ("http" on the local host,
// or an origin that "unsafely-treat-insecure-origin-as-secure" lists);
// never an opaque origin.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_SUITABLE_ORIGIN_H_
#define SERVICES_NETWORK_TRUST_TOKENS_SUITABLE_ORIGIN_H_

#include <optional>
#include <string>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

class TrustTokenSuitableOrigin {
 public:
  [[nodiscard]] static std::optional<TrustTokenSuitableOrigin> Create(
      const url::SecurityOrigin& origin);
  [[nodiscard]] static std::optional<TrustTokenSuitableOrigin> Create(
      const url::CanonicalURL& url);

  const url::SecurityOrigin& origin() const { return origin_; }
  std::string Serialize() const { return origin_.Serialize(); }

 private:
  explicit TrustTokenSuitableOrigin(url::SecurityOrigin origin);
  url::SecurityOrigin origin_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_SUITABLE_ORIGIN_H_
