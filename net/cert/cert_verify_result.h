// CertVerifyResult: the outcome of one certificate verification, a plain
// value that travels from the verifying thread back to the caller by copy.

#ifndef NET_CERT_CERT_VERIFY_RESULT_H_
#define NET_CERT_CERT_VERIFY_RESULT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/values.h"
#include "net/base/public_key_hash.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/signed_certificate_timestamp.h"
#include "net/cert/x509_certificate.h"

namespace net {

// How the timestamps of a chain meet the transparency policy.
enum CTPolicyCompliance : uint32_t {
  CT_POLICY_COMPLIES_VIA_SCTS = 0,
  CT_POLICY_NOT_ENOUGH_SCTS = 1,
  CT_POLICY_NOT_DIVERSE_SCTS = 2,
  CT_POLICY_BUILD_NOT_TIMELY = 3,
  CT_POLICY_COMPLIANCE_DETAILS_NOT_AVAILABLE = 4,
};

enum CTRequirementStatus : uint32_t {
  CT_NOT_REQUIRED = 0,
  CT_REQUIREMENTS_MET = 1,
  CT_REQUIREMENTS_NOT_MET = 2,
  CT_REQUIREMENT_OVERRIDDEN = 3,
  CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES = 4,
};

// The names of the net-log forms; a value outside 0 to 4 stops the process.
const char* CTPolicyComplianceName(uint32_t compliance);
const char* CTRequirementStatusName(uint32_t status);

// The OCSP fields before any check: not checked, revocation unknown.
inline constexpr uint32_t kOcspResponseNotChecked = 0;
inline constexpr uint32_t kOcspResponseMissing = 1;
inline constexpr uint32_t kOcspRevocationUnknown = 2;

struct CertVerifyResult {
  // Everything as after Reset, and no trust anchor identifier.
  CertVerifyResult();
  CertVerifyResult(const CertVerifyResult&);
  CertVerifyResult& operator=(const CertVerifyResult&);
  ~CertVerifyResult();

  // Back to the state of a new result, except trust_anchor_histogram_id.
  void Reset();

  // The net-log form; "net_error" only for a negative `net_error`.
  base::DictValue ToValue(int net_error) const;

  // The chain as built, leaf first, ending at the trust anchor.
  X509CertificateRef verified_cert;
  CertStatus cert_status = 0;
  // The SHA-256 hash of each certificate's SubjectPublicKeyInfo, in the
  // order of verified_cert.
  std::vector<PublicKeyHash> public_key_hashes;
  bool is_issued_by_known_root = false;
  uint32_t ocsp_response_status = kOcspResponseNotChecked;
  uint32_t ocsp_revocation_status = kOcspRevocationUnknown;
  SignedCertificateTimestampAndStatusList scts;
  uint32_t ct_policy_compliance = CT_POLICY_COMPLIANCE_DETAILS_NOT_AVAILABLE;
  uint32_t ct_requirement_status = CT_NOT_REQUIRED;
  std::optional<int32_t> trust_anchor_histogram_id;
};

}  // namespace net

#endif  // NET_CERT_CERT_VERIFY_RESULT_H_
