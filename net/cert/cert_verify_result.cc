/*
 * Restores a verification result to its starting values and renders one as a dictionary for the
 * net log. ToValue passes the two transparency fields through the name functions, so an
 * out-of-range number stored earlier stops the process only once the result is logged.
 */
#include "net/cert/cert_verify_result.h"

#include <utility>

#include "base/check.h"

namespace net {

const char* CTPolicyComplianceName(uint32_t compliance) {
  // The position in the table is the value, so the order must follow CTPolicyCompliance: 4 gives
  // the last name.
  static const char* const kNames[] = {
      "COMPLIES_VIA_SCTS", "NOT_ENOUGH_SCTS", "NOT_DIVERSE_SCTS",
      "BUILD_NOT_TIMELY", "COMPLIANCE_DETAILS_NOT_AVAILABLE"};
  // The parameter is a plain number and may hold what the enum does not define; 5 would read past
  // the table. Being unsigned, it needs no lower limit.
  CHECK_LT(compliance, std::size(kNames)) << "unknown CT policy compliance";
  return kNames[compliance];
}

const char* CTRequirementStatusName(uint32_t status) {
  // Indexed by CTRequirementStatus in the same way, so a new status needs its name added at the
  // matching position.
  static const char* const kNames[] = {
      "CT_NOT_REQUIRED", "CT_REQUIREMENTS_MET", "CT_REQUIREMENTS_NOT_MET",
      "CT_REQUIREMENT_OVERRIDDEN",
      "CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES"};
  CHECK_LT(status, std::size(kNames)) << "unknown CT requirement status";
  return kNames[status];
}

CertVerifyResult::CertVerifyResult() = default;
CertVerifyResult::CertVerifyResult(const CertVerifyResult&) = default;
CertVerifyResult& CertVerifyResult::operator=(const CertVerifyResult&) =
    default;
CertVerifyResult::~CertVerifyResult() = default;

// The values repeat the member initializers of the class; the two must change together, or a
// reused result would differ from a new one.
void CertVerifyResult::Reset() {
  verified_cert = nullptr;
  cert_status = 0;
  public_key_hashes.clear();
  is_issued_by_known_root = false;
  ocsp_response_status = kOcspResponseNotChecked;
  ocsp_revocation_status = kOcspRevocationUnknown;
  scts.clear();
  ct_policy_compliance = CT_POLICY_COMPLIANCE_DETAILS_NOT_AVAILABLE;
  ct_requirement_status = CT_NOT_REQUIRED;
}

base::DictValue CertVerifyResult::ToValue(int net_error) const {
  base::DictValue dict;
  if (net_error < 0) base::DictSetInt(dict, "net_error", net_error);
  base::DictSetBool(dict, "is_issued_by_known_root", is_issued_by_known_root);
  // The flags are logged as one signed decimal number: 0x04010000 appears as 67174400.
  base::DictSetInt(dict, "cert_status", static_cast<int32_t>(cert_status));
  base::DictValue certificates;
  // Without a chain the list is empty, but the key is still present.
  base::DictSetList(certificates, "certificates",
                    verified_cert ? verified_cert->ChainToNetLogList()
                                  : base::ListValue());
  base::DictSetDict(dict, "verified_cert", std::move(certificates));
  base::ListValue hashes;
  for (const PublicKeyHash& hash : public_key_hashes)
    hashes.AppendString(hash.ToText());
  base::DictSetList(dict, "public_key_hashes", std::move(hashes));
  base::DictSetDict(dict, "scts", SCTListToValue(scts));
  base::DictSetCString(dict, "ct_compliance_status",
                       CTPolicyComplianceName(ct_policy_compliance));
  base::DictSetCString(dict, "ct_requirement_status",
                       CTRequirementStatusName(ct_requirement_status));
  return dict;
}

}  // namespace net
