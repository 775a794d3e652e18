// What the TLS socket and session pooling ask of the transport security
// state about a host: whether its public-key pins hold for a verified chain,
// whether its certificate errors may be overridden at all (they may not for
// hosts with HSTS or pins), and whether a connection meets the host's
// certificate-transparency requirement. The transport security state
// implements it.

#ifndef NET_SSL_TLS_HOST_SECURITY_POLICY_H_
#define NET_SSL_TLS_HOST_SECURITY_POLICY_H_

#include <string_view>
#include <cstdint>
#include <vector>

#include "net/base/public_key_hash.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/ssl_config.h"

namespace net {

enum class PinValidity {
  kViolated,
  kSatisfied,
  // A locally added trust anchor overrides the pins.
  kBypassed,
};

class TlsHostSecurityPolicy {
 public:
  virtual ~TlsHostSecurityPolicy() = default;

  virtual PinValidity VerifyPinnedKeys(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes) = 0;
  virtual bool CertErrorsAreFatalFor(std::string_view host) = 0;
  // A CTRequirementStatus (net/cert/cert_verify_result.h) for a connection
  // to `host` whose verified chain is `cert`, with the chain's key hashes
  // and its certificate-transparency policy compliance.
  virtual uint32_t CheckCTRequirements(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes,
      const X509Certificate& cert, CtPolicyCompliance compliance) = 0;
};

}  // namespace net

#endif  // NET_SSL_TLS_HOST_SECURITY_POLICY_H_
