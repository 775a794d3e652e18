/*
 * Picks a revocation policy from the verify flags and the kind of root, then applies it to a path
 * that has already been validated. CheckValidatedChainRevocation walks the path from the root's
 * side down to the leaf and stops at the first error. For the leaf a stapled OCSP response is
 * evaluated first; where that does not settle the matter, the outcome depends on the policy and on
 * whether the certificate names a usable http pointer, since nothing is fetched.
 */
#include "net/cert/internal/revocation_checker.h"

#include "base/logging.h"
#include "base/time/unix_seconds.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/ocsp.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// 7 * 24 * 60 * 60 seconds.
constexpr int64_t kMaxStapledAgeSeconds = 604800;

bool IsHttpPointer(std::string_view uri) {
  const url::CanonicalURL url(uri);
  return url.is_valid() && url.HasScheme("http");
}

// Counts the usable pointers of one certificate. Without a fetcher
// nothing is fetched; a passed deadline ends the scan of that kind.
bool HasRevocationPointer(const pki::ParsedCertificate& cert,
                          const RevocationPolicy& policy,
                          base::MonotonicTime deadline,
                          base::MonotonicClockSource* clock) {
  auto deadline_passed = [&] {
    return !deadline.IsNull() && deadline < clock->Now();
  };
  bool found = false;
  for (std::string_view uri : cert.ocsp_uris()) {
    if (!IsHttpPointer(uri)) continue;
    // Set before the deadline test, so a pointer counts as found even when time has run out.
    found = true;
    if (deadline_passed()) break;
    if (policy.networking_allowed)
      LOG(ERROR) << "Cannot fetch OCSP as didn't specify a |net_fetcher|";
  }
  if (!policy.crl_allowed) return found;
  for (const pki::ParsedDistributionPoint& point :
       cert.crl_distribution_points()) {
    // Points limited to some reasons or naming a separate CRL issuer do not count; a certificate
    // with only these and no OCSP pointer is treated as having none.
    if (!point.distribution_point_fullname || point.reasons ||
        point.crl_issuer) {
      continue;
    }
    for (std::string_view uri :
         point.distribution_point_fullname->uniform_resource_identifiers) {
      if (!IsHttpPointer(uri)) continue;
      found = true;
      if (deadline_passed()) return found;
      if (policy.networking_allowed)
        LOG(ERROR) << "Cannot fetch CRL as didn't specify a |net_fetcher|";
    }
  }
  return found;
}

}  // namespace

RevocationPolicy ChooseRevocationPolicy(const pki::ParsedCertificateList& certs,
                                        int flags,
                                        const SystemTrustStore& trust_store) {
  const bool known_root =
      !certs.empty() && trust_store.IsKnownRoot(certs.back().get());
  // Tested first, so it overrides both checking flags below.
  if (flags & CertVerifyProcFlags::VERIFY_DISABLE_NETWORK_FETCHES)
    return {false, false, false, true, true, false};
  if ((flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS) &&
      !certs.empty() && !known_root) {
    // The strict policy: a missing pointer and a failure to check are both errors.
    return {true, true, true, false, false, false};
  }
  // The tolerant policy: under a known root CRLs are left out and the stapled age limit applies;
  // under another root it is the reverse.
  if (flags & CertVerifyProcFlags::VERIFY_REV_CHECKING_ENABLED)
    return {true, true, !known_root, true, true, known_root};
  return {false, false, false, true, true, false};
}

void CheckValidatedChainRevocation(const pki::ParsedCertificateList& certs,
                                   const RevocationPolicy& policy,
                                   base::MonotonicTime deadline,
                                   base::MonotonicClockSource* monotonic_clock,
                                   std::string_view stapled_ocsp_response,
                                   base::WallTime now,
                                   pki::CertPathErrors* errors,
                                   StapledOcspResult* stapled_result) {
  *stapled_result = {};
  // With an empty path, size() - 1 below would wrap around and index far outside the list.
  if (certs.empty()) return;
  const int64_t now_seconds =
      base::WallTimeToUnixSeconds(now);
  // The root itself is never checked; each certificate's issuer is the
  // next one of the path.
  for (size_t i = certs.size() - 1; i-- > 0;) {
    const pki::ParsedCertificate& cert = *certs[i];
    const pki::ParsedCertificate& issuer = *certs[i + 1];
    if (i == 0 && !stapled_ocsp_response.empty()) {
      pki::OCSPResponseDetails details = pki::OCSPResponseDetails::NOT_CHECKED;
      const pki::OCSPRevocationStatus status = pki::CheckOCSP(
          pki::der::Input(stapled_ocsp_response), cert, issuer, now_seconds,
          policy.enforce_baseline_requirements
              ? std::optional<int64_t>(kMaxStapledAgeSeconds)
              : std::nullopt,
          &details);
      stapled_result->response_status = static_cast<uint32_t>(details);
      stapled_result->revocation_status = static_cast<uint32_t>(status);
      // GOOD settles the leaf without looking at its pointers; UNKNOWN falls through to the
      // policy.
      if (status == pki::OCSPRevocationStatus::GOOD) continue;
      if (status == pki::OCSPRevocationStatus::REVOKED) {
        errors->GetErrorsForCert(i)->AddError(
            pki::cert_errors::kCertificateRevoked);
        return;
      }
    }
    // Placed after the stapled check, so a REVOKED response fails the path even under a policy
    // that checks nothing else.
    if (!policy.check_revocation) continue;
    // A pointer here means the status could not be checked, and no pointer means there is no
    // information. The strict policy rejects both, so only a GOOD stapled response gets a
    // certificate past it.
    if (HasRevocationPointer(cert, policy, deadline, monotonic_clock)) {
      if (!policy.allow_unable_to_check) {
        errors->GetErrorsForCert(i)->AddError(
            pki::cert_errors::kUnableToCheckRevocation);
        return;
      }
    } else if (!policy.allow_missing_info) {
      errors->GetErrorsForCert(i)->AddError(
          pki::cert_errors::kNoRevocationMechanism);
      return;
    }
  }
}

}  // namespace net
