// Test-only: the host security answers of a transport security state, set
// by the test: hosts whose pins the chain violates (or bypasses), hosts
// whose certificate errors are fatal (HSTS or pins), and the
// certificate-transparency requirement status of hosts (none elsewhere).

#ifndef NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_
#define NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "net/ssl/tls_host_security_policy.h"

namespace net {

class FakeTransportSecurityState : public TlsHostSecurityPolicy {
 public:
  void SetPinValidity(const std::string& host, PinValidity validity) {
    pins_[host] = validity;
  }
  void AddFatalErrorHost(const std::string& host) { fatal_hosts_.insert(host); }
  // A CTRequirementStatus value.
  void SetCtStatus(const std::string& host, uint32_t status) {
    ct_[host] = status;
  }

  PinValidity VerifyPinnedKeys(std::string_view host, bool,
                               const std::vector<PublicKeyHash>&) override {
    auto it = pins_.find(std::string(host));
    return it == pins_.end() ? PinValidity::kSatisfied : it->second;
  }
  bool CertErrorsAreFatalFor(std::string_view host) override {
    return fatal_hosts_.contains(std::string(host)) ||
           pins_.contains(std::string(host));
  }
  uint32_t CheckCTRequirements(std::string_view host, bool,
                               const std::vector<PublicKeyHash>&,
                               const X509Certificate&,
                               CtPolicyCompliance) override {
    auto it = ct_.find(std::string(host));
    return it == ct_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, PinValidity> pins_;
  std::set<std::string> fatal_hosts_;
  std::map<std::string, uint32_t> ct_;
};

}  // namespace net

#endif  // NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_
