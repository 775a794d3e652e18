// The transport security state as the TLS socket's host policy. The state
// keeps its own result names (the socket's interface was shaped after it),
// so this thin adapter maps one onto the other; it lives here because the
// TLS library sits below the transport security library and must not link
// it.

#ifndef NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_HOST_POLICY_H_
#define NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_HOST_POLICY_H_

#include "net/http/transport_security/transport_security_state.h"
#include "net/ssl/tls_host_security_policy.h"

namespace net {

class TransportSecurityHostPolicy : public TlsHostSecurityPolicy {
 public:
  // `state` is not owned and must outlive the policy.
  explicit TransportSecurityHostPolicy(TransportSecurityState* state)
      : state_(state) {}

  PinValidity VerifyPinnedKeys(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes) override;
  bool CertErrorsAreFatalFor(std::string_view host) override;
  uint32_t CheckCTRequirements(
      std::string_view host, bool is_issued_by_known_root,
      const std::vector<PublicKeyHash>& public_key_hashes,
      const X509Certificate& cert, CtPolicyCompliance compliance) override;

 private:
  TransportSecurityState* const state_;
};

}  // namespace net

#endif  // NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_HOST_POLICY_H_
