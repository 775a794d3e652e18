// Test-only: the host security answers of a transport security state, set
// by the test: hosts whose pins the chain violates (or bypasses), and hosts
// whose certificate errors are fatal (HSTS or pins).

#ifndef NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_
#define NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_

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

  PinValidity VerifyPinnedKeys(std::string_view host, bool,
                               const std::vector<PublicKeyHash>&) override {
    auto it = pins_.find(std::string(host));
    return it == pins_.end() ? PinValidity::kSatisfied : it->second;
  }
  bool CertErrorsAreFatalFor(std::string_view host) override {
    return fatal_hosts_.contains(std::string(host)) ||
           pins_.contains(std::string(host));
  }

 private:
  std::map<std::string, PinValidity> pins_;
  std::set<std::string> fatal_hosts_;
};

}  // namespace net

#endif  // NET_SSL_FAKE_TRANSPORT_SECURITY_STATE_FOR_TESTING_H_
