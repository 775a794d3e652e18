// Certificate transparency as the built-in procedure sees it: a verifier
// of the timestamps a connection supplied, a policy enforcer judging them
// and an optional per-host exception to the requirement. This program
// ships only the null verifier and enforcer and no exception: no timestamp
// is ever verified, CT is never enabled, so no chain is ever refused for
// it. The rest stays built so that an enabled enforcer finds it whole.

#ifndef NET_CERT_CT_POLICY_H_
#define NET_CERT_CT_POLICY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "net/base/public_key_hash.h"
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

// A per-host exception to the CT requirement, asked only about chains to
// known roots while CT is enabled.
class RequireCTDelegate {
 public:
  enum class CTRequirementLevel {
    kDefault,                 // no exception: the timestamps decide
    kNotRequired,             // not required for this host
    kNotRequiredAcrossNames,  // not required for any name of the leaf
  };
  virtual ~RequireCTDelegate() = default;
  // `hashes`: the SHA-256 of each path certificate's key, leaf first.
  virtual CTRequirementLevel IsCTRequiredForHost(
      std::string_view hostname, const X509Certificate& chain,
      const std::vector<PublicKeyHash>& hashes) const = 0;
};

// A CTRequirementStatus: nothing is required below private roots; an
// exception of the delegate (when there is one) overrides the requirement;
// otherwise a compliant (or untimely build's) set meets it.
inline uint32_t CheckCTRequirements(const RequireCTDelegate* delegate,
                                    std::string_view hostname,
                                    bool is_issued_by_known_root,
                                    const std::vector<PublicKeyHash>& hashes,
                                    const X509Certificate& chain,
                                    uint32_t compliance) {
  if (!is_issued_by_known_root) return CT_NOT_REQUIRED;
  if (delegate) {
    switch (delegate->IsCTRequiredForHost(hostname, chain, hashes)) {
      case RequireCTDelegate::CTRequirementLevel::kNotRequired:
        return CT_REQUIREMENT_OVERRIDDEN;
      case RequireCTDelegate::CTRequirementLevel::kNotRequiredAcrossNames:
        return CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES;
      case RequireCTDelegate::CTRequirementLevel::kDefault:
        break;
    }
  }
  return compliance == CT_POLICY_COMPLIES_VIA_SCTS ||
                 compliance == CT_POLICY_BUILD_NOT_TIMELY
             ? CT_REQUIREMENTS_MET
             : CT_REQUIREMENTS_NOT_MET;
}

}  // namespace net

#endif  // NET_CERT_CT_POLICY_H_
