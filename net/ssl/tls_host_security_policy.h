// What the TLS socket asks of the transport security state about a host:
// whether its public-key pins hold for a verified chain, and whether its
// certificate errors may be overridden at all (they may not for hosts with
// HSTS or pins). The transport security state implements it.

#ifndef NET_SSL_TLS_HOST_SECURITY_POLICY_H_
#define NET_SSL_TLS_HOST_SECURITY_POLICY_H_

#include <string_view>
#include <vector>

#include "net/base/public_key_hash.h"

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
};

}  // namespace net

#endif  // NET_SSL_TLS_HOST_SECURITY_POLICY_H_
