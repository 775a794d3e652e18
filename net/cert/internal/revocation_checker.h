// Revocation checking of a validated path. The program has no network
// fetcher for OCSP or CRLs, so what counts is the stapled OCSP response,
// whether certificates carry revocation pointers at all, and how much the
// chosen policy tolerates.

#ifndef NET_CERT_INTERNAL_REVOCATION_CHECKER_H_
#define NET_CERT_INTERNAL_REVOCATION_CHECKER_H_

#include <cstdint>
#include <string_view>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/parsed_certificate.h"

namespace net {

struct RevocationPolicy {
  bool check_revocation = false;
  bool networking_allowed = false;
  bool crl_allowed = false;
  bool allow_missing_info = true;
  bool allow_unable_to_check = true;
  // A stapled response for the target may be at most seven days old.
  bool enforce_baseline_requirements = false;
};

// What the stapled OCSP response said about the target.
struct StapledOcspResult {
  uint32_t response_status = 0;    // the OCSP checker's details code
  uint32_t revocation_status = 2;  // GOOD 0, REVOKED 1, UNKNOWN 2
};

// `flags` are the procedure's verify flags.
RevocationPolicy ChooseRevocationPolicy(const pki::ParsedCertificateList& certs,
                                        int flags,
                                        const SystemTrustStore& trust_store);

// Adds at most one revocation error, to the certificate concerned.
// `deadline` is null for none.
void CheckValidatedChainRevocation(const pki::ParsedCertificateList& certs,
                                   const RevocationPolicy& policy,
                                   base::MonotonicTime deadline,
                                   base::MonotonicClockSource* monotonic_clock,
                                   std::string_view stapled_ocsp_response,
                                   base::WallTime now,
                                   pki::CertPathErrors* errors,
                                   StapledOcspResult* stapled_result);

}  // namespace net

#endif  // NET_CERT_INTERNAL_REVOCATION_CHECKER_H_
