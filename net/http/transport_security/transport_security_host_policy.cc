/*
 * Forwards the TLS socket's questions about a host to the shared TransportSecurityState and keeps
 * nothing of its own, so each answer reflects the state at the time of the call. Only the pin
 * result needs translating; the other two answers are returned as they come.
 */
#include "net/http/transport_security/transport_security_host_policy.h"

namespace net {

PinValidity TransportSecurityHostPolicy::VerifyPinnedKeys(
    std::string_view host, bool is_issued_by_known_root,
    const std::vector<PublicKeyHash>& public_key_hashes) {
  // Each known outcome returns from its own case. A bypass stays distinct from satisfied pins, so
  // the caller can report it.
  switch (state_->VerifyPinnedKeys(host, is_issued_by_known_root,
                                   public_key_hashes)) {
    case TransportSecurityState::PinCheckResult::kPinsViolated:
      return PinValidity::kViolated;
    case TransportSecurityState::PinCheckResult::kPinsOk:
      return PinValidity::kSatisfied;
    case TransportSecurityState::PinCheckResult::kPinsBypassed:
      return PinValidity::kBypassed;
  }
  // An unknown outcome must not pass for satisfied pins.
  return PinValidity::kViolated;
}

bool TransportSecurityHostPolicy::CertErrorsAreFatalFor(
    std::string_view host) {
  return state_->CertErrorsAreFatalFor(host);
}

uint32_t TransportSecurityHostPolicy::CheckCTRequirements(
    std::string_view host, bool is_issued_by_known_root,
    const std::vector<PublicKeyHash>& public_key_hashes,
    const X509Certificate& cert, CtPolicyCompliance compliance) {
  return state_->CheckCTRequirements(host, is_issued_by_known_root,
                                     public_key_hashes, cert, compliance);
}

}  // namespace net
