// Certificate transparency as the built-in procedure sees it: a verifier
// of the timestamps a connection supplied and a policy enforcer judging
// them. This program ships only the null ones: no timestamp is ever
// verified, CT is never enabled, so no chain is ever refused for it.

#ifndef NET_CERT_CT_POLICY_H_
#define NET_CERT_CT_POLICY_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/time/time.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/signed_certificate_timestamp.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"

namespace net {

class CTVerifier {
 public:
  virtual ~CTVerifier() = default;
  // Fills `*output` with the timestamps found for `cert` (its leaf and
  // issuer) in the stapled response, the TLS extension and the leaf.
  virtual void Verify(const X509Certificate& cert,
                      std::string_view stapled_ocsp_response,
                      std::string_view sct_list, base::WallTime now,
                      SignedCertificateTimestampAndStatusList* output,
                      const SourcedNetLog& net_log) const = 0;
};

class NullCTVerifier : public CTVerifier {
 public:
  void Verify(const X509Certificate&, std::string_view, std::string_view,
              base::WallTime, SignedCertificateTimestampAndStatusList* output,
              const SourcedNetLog&) const override {
    output->clear();
  }
};

class CTPolicyEnforcer {
 public:
  virtual ~CTPolicyEnforcer() = default;
  // A CTPolicyCompliance value.
  virtual uint32_t CheckCompliance(
      const X509Certificate& cert,
      const SignedCertificateTimestampAndStatusList& verified_scts,
      base::WallTime now, const SourcedNetLog& net_log) const = 0;
  virtual std::optional<base::WallTime> GetLogDisqualificationTime(
      std::string_view log_id) const = 0;
  virtual bool IsCtEnabled() const = 0;
};

class NullCTPolicyEnforcer : public CTPolicyEnforcer {
 public:
  uint32_t CheckCompliance(const X509Certificate&,
                           const SignedCertificateTimestampAndStatusList&,
                           base::WallTime,
                           const SourcedNetLog&) const override {
    return CT_POLICY_BUILD_NOT_TIMELY;
  }
  std::optional<base::WallTime> GetLogDisqualificationTime(
      std::string_view) const override {
    return std::nullopt;
  }
  bool IsCtEnabled() const override { return false; }
};

// A CTRequirementStatus: nothing is required below private roots; a
// compliant (or untimely build's) set meets the requirement.
inline uint32_t CheckCTRequirements(bool is_issued_by_known_root,
                                    uint32_t compliance) {
  if (!is_issued_by_known_root) return CT_NOT_REQUIRED;
  return compliance == CT_POLICY_COMPLIES_VIA_SCTS ||
                 compliance == CT_POLICY_BUILD_NOT_TIMELY
             ? CT_REQUIREMENTS_MET
             : CT_REQUIREMENTS_NOT_MET;
}

}  // namespace net

#endif  // NET_CERT_CT_POLICY_H_
