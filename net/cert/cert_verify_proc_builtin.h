// CertVerifyProcBuiltin: the program's one verification procedure. It
// builds a path from the server's certificate to a trust anchor of the
// system trust store or of the per-context additional store, applies the
// program's policies to every candidate path (extra constraints of
// additional anchors, root-store constraints, EV, the CRL set), and maps
// the best path's errors to a certificate status.

#ifndef NET_CERT_CERT_VERIFY_PROC_BUILTIN_H_
#define NET_CERT_CERT_VERIFY_PROC_BUILTIN_H_

#include <memory>
#include <optional>

#include "base/feature_list.h"
#include "base/time/clock_source.h"
#include "net/cert/cert_verify_proc.h"
#include "net/cert/crl_set.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/parse_values.h"

namespace net {

// Errors the procedure's own policies put on candidate paths.
namespace cert_errors {
inline constexpr char kPathDoesNotSatisfyRootConstraints[] =
    "Path does not satisfy VRS constraints";
inline constexpr char kPathLacksEVPolicy[] = "Path does not have an EV policy";
inline constexpr char kPathDoesNotMeetCtRequirements[] =
    "Path does not meet CT requirements";
}  // namespace cert_errors

// Fills the additional trust store from `instance_params` and logs each
// addition on a "CERT_VERIFY_PROC_CREATED" source.
std::shared_ptr<CertVerifyProc> CreateCertVerifyProcBuiltin(
    std::shared_ptr<const CRLSet> crl_set,
    std::unique_ptr<SystemTrustStore> system_trust_store,
    const CertVerifyProcInstanceParams& instance_params,
    std::optional<NetworkTimeTracker> network_time_tracker,
    const BuiltinVerifyEnvironment& environment = {});

// Wall time to the calendar form, by whole seconds since 1970 (rounded
// toward negative infinity); false when the library cannot represent it.
[[nodiscard]] bool EncodeTimeAsGeneralizedTime(base::WallTime time,
                                               pki::der::GeneralizedTime* out);
// The calendar form to wall time (saturating).
[[nodiscard]] bool GeneralizedTimeToTime(
    const pki::der::GeneralizedTime& generalized, base::WallTime* out);

// The status bits for the errors of a path (INVALID at least when it
// holds any high-severity error).
void MapPathErrorsToCertStatus(const pki::CertPathErrors& errors,
                               CertStatus* status);

}  // namespace net

#endif  // NET_CERT_CERT_VERIFY_PROC_BUILTIN_H_
