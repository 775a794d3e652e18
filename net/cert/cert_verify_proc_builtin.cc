/*
 * Builds and judges certificate paths with the in-process path builder. VerifyInternal parses the
 * input, queues attempts (EV before DV, network time before system time) and runs the builder for
 * each; for each candidate path the builder calls back into BuiltinPathDelegate, which adds errors
 * for constraints, EV policy, revocation and CT. The best path's errors then become status bits
 * through MapPathErrorsToCertStatus. QWAC checks use the same builder with another trust store and
 * delegate. The procedure is filled in by CreateCertVerifyProcBuiltin before it is handed out;
 * after that, verifications only read it.
 */
#include "net/cert/cert_verify_proc_builtin.h"

#include "net/cert/cert_verifier.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/ct_policy.h"
#include "net/cert/ev_root_ca_metadata.h"
#include "net/cert/internal/mtc_anchor.h"
#include "net/cert/internal/revocation_checker.h"
#include "net/cert/qwac.h"
#include "net/cert/two_qwac.h"
#include "net/cert/pki/cert_issuer_source_static.h"
#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/name_constraints.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/pki/path_builder.h"
#include "net/cert/pki/simple_path_builder_delegate.h"
#include "net/cert/pki/trust_store_collection.h"
#include "net/cert/pki/trust_store_in_memory.h"
#include "net/log/net_log.h"
#include "net/cert/pki/pem.h"
#include "net/log/net_log_values.h"
#include "url/canon_host.h"

namespace net {

namespace {

// The overall deadline is set once per verification. The per-attempt minimum can push it back, so
// a verification with several attempts may run somewhat longer than 60 seconds.
constexpr base::TimeDelta kOverallDeadline = base::TimeDelta::FromSeconds(60);
constexpr base::TimeDelta kPerAttemptMinimum = base::TimeDelta::FromSeconds(5);
constexpr uint32_t kPathBuilderIterationLimit = 20;
constexpr size_t kMinRsaModulusBits = 1024;
constexpr uint8_t kAnyPolicyOid[] = {0x55, 0x1d, 0x20, 0x00};

// An EV attempt asks for the leaf's EV policies and requires the root to be recognised for one of
// them; a DV attempt accepts any policy.
enum class VerificationType { kEV = 0, kDV = 1 };

// One entry of the queue that VerifyInternal works through: what to look for, and which clock to
// judge it by.
struct VerificationAttempt {
  VerificationType type;
  bool use_system_time;
};

// What the procedure's checks of one candidate path found, kept with it.
struct PathDelegateData : pki::CertPathBuilderDelegateData {
  // These defaults are what the caller sees when a path fails before the revocation or CT checks
  // are reached.
  uint32_t ocsp_response_status = kOcspResponseNotChecked;
  uint32_t ocsp_revocation_status = kOcspRevocationUnknown;
  SignedCertificateTimestampAndStatusList scts;
  uint32_t ct_policy_compliance = CT_POLICY_COMPLIANCE_DETAILS_NOT_AVAILABLE;
  uint32_t ct_requirement_status = CT_NOT_REQUIRED;
};

// Returns null when parsing fails; the reasons go to `errors`, which the callers write to the log.
// Invalid serial numbers are allowed here too. The buffer is shared through an added reference,
// not copied.
std::shared_ptr<const pki::ParsedCertificate> ParseForVerification(
    const CRYPTO_BUFFER* buffer, pki::CertErrors* errors) {
  pki::ParseCertificateOptions options;
  options.allow_invalid_serial_numbers = true;
  return pki::ParsedCertificate::Create(
      bssl::UpRef(const_cast<CRYPTO_BUFFER*>(buffer)), options, errors);
}

}  // namespace

// Fails when the time has no GeneralizedTime form. The infinite times are passed on as the extreme
// second counts, so the conversion routine decides about them.
bool EncodeTimeAsGeneralizedTime(base::WallTime time,
                                 pki::der::GeneralizedTime* out) {
  int64_t seconds;
  if (time.IsMax()) {
    seconds = std::numeric_limits<int64_t>::max();
  } else if (time.IsMin()) {
    seconds = std::numeric_limits<int64_t>::min();
  } else {
    const int64_t us = (time - base::WallTime::UnixEpoch()).InMicroseconds();
    // Rounds down instead of towards zero, so times before 1970 land in the right second:
    // -1,500,000 microseconds divide to -1 with a negative remainder and become -2, while exactly
    // -1,000,000 stays -1.
    seconds = us / 1000000 - (us % 1000000 < 0 ? 1 : 0);
  }
  return pki::der::PosixTimeToGeneralizedTime(seconds, out);
}

bool GeneralizedTimeToTime(const pki::der::GeneralizedTime& generalized,
                           base::WallTime* out) {
  int64_t seconds = 0;
  if (!pki::der::GeneralizedTimeToPosixTime(generalized, &seconds))
    return false;
  int64_t us = 0;
  // A date too far away for a microsecond count is clamped to the nearest extreme instead of
  // wrapping round, so comparisons with it keep their direction.
  if (__builtin_mul_overflow(seconds, int64_t{1000000}, &us))
    us = seconds < 0 ? std::numeric_limits<int64_t>::min()
                     : std::numeric_limits<int64_t>::max();
  int64_t since_1601 = 0;
  // WallTime does not count from 1970, so the offset of the Unix epoch is added. The offset is
  // positive, so the sum can overflow only upwards, and the maximum is the right clamp.
  if (__builtin_add_overflow(us, base::WallTime::kUnixEpochMicroseconds,
                             &since_1601)) {
    since_1601 = std::numeric_limits<int64_t>::max();
  }
  *out = base::WallTime::FromMicroseconds(since_1601);
  return true;
}

namespace {

// Both keys are optional: a certificate that has no PEM form or an empty error list leaves its key
// out of the entry.
base::DictValue CertParams(const CRYPTO_BUFFER* buffer,
                           const pki::CertErrors& errors) {
  base::DictValue params;
  std::string pem;
  if (X509Certificate::DerToPem(CertBufferBytes(buffer), &pem))
    params.SetString("certificate", std::move(pem));
  if (!errors.empty()) params.SetString("errors", errors.ToDebugString());
  return params;
}

// The callers log before they look at the parse result, so a certificate that did not parse still
// appears in the log with its errors.
void AddCertEntry(const SourcedNetLog& net_log, NetLogEventType type,
                  const CRYPTO_BUFFER* buffer, const pki::CertErrors& errors) {
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntry(type, net_log.source(), NetLogEventPhase::NONE,
                              [&](NetLogCaptureMode) {
                                return CertParams(buffer, errors);
                              });
}

base::DictValue PathResultParams(const pki::CertPathBuilderResultPath& path) {
  base::DictValue params;
  params.SetBool("is_valid", path.IsValid());
  params.SetString("last_cert_trust", path.last_cert_trust.ToDebugString());
  base::ListValue certs;
  for (const auto& cert : path.certs) {
    std::string pem;
    // A certificate that cannot be written as PEM becomes an empty string, which keeps the
    // positions of the list in step with the path.
    if (!X509Certificate::DerToPem(cert->der_cert().span(), &pem)) pem.clear();
    certs.AppendString(std::move(pem));
  }
  params.SetList("certificates", std::move(certs));
  const std::string errors = path.errors.ToDebugString();
  if (!errors.empty()) params.SetString("errors", errors);
  return params;
}

// Collects the leaf's policies that are EV policies for some root. Whether the root of a given
// path is recognised for one of them is decided later, in CheckEVPolicy. The set holds views into
// the target, so the target must outlive it. A leaf without policies gives an empty set, and then
// no EV attempt is queued.
std::set<pki::der::Input> EVCandidatePolicies(
    const pki::ParsedCertificate& target) {
  std::set<pki::der::Input> policies;
  if (!target.policy_oids()) return policies;
  const EVRootCAMetadata* metadata = EVRootCAMetadata::GetInstance();
  for (const pki::der::Input& oid : *target.policy_oids()) {
    if (metadata->IsEVPolicyOID(oid)) policies.insert(oid);
  }
  return policies;
}

// Host names (and private addresses) that a self-signed certificate may
// reasonably come from without the user having been attacked.
bool IsLocalNetworkHost(std::string_view hostname) {
  url::CanonHostInfo info;
  const std::string host = CanonicalizeBareHost(hostname, &info);
  if (host.empty()) return false;
  if (info.IsIPAddress()) {
    const IPAddress address(std::span<const uint8_t>(
        info.address, static_cast<size_t>(info.AddressLength())));
    return !IsGloballyRoutable(address);
  }
  // Both spellings count, with and without the final dot, so "printer.local" and "printer.local."
  // match. A bare "printer" does not.
  return base::HasSuffix(host, ".local",
                         base::CaseSensitivity::kInsensitiveAscii) ||
         base::HasSuffix(host, ".local.",
                         base::CaseSensitivity::kInsensitiveAscii);
}

// Within the permitted DNS names and address ranges of an additional
// anchor (nothing is checked without any).
void CheckExtraConstraints(const CertificateWithConstraints& constraints,
                           const pki::ParsedCertificate& target,
                           pki::CertErrors* errors) {
  if (constraints.permitted_dns_names.empty() &&
      constraints.permitted_cidrs.empty()) {
    return;
  }
  // Expresses the entry as permitted subtrees, so the ordinary name constraint code does the
  // matching. Only the name types marked as present are limited: an entry with DNS names alone
  // puts no limit on IP addresses. The address ranges are views of the entry's bytes, which
  // outlive this call.
  pki::GeneralNames permitted;
  for (const std::string& name : constraints.permitted_dns_names) {
    permitted.dns_names.push_back(name);
    permitted.present_name_types |= pki::GENERAL_NAME_DNS_NAME;
  }
  for (const auto& range : constraints.permitted_cidrs) {
    permitted.ip_address_ranges.emplace_back(pki::der::Input(range.address),
                                             pki::der::Input(range.mask));
    permitted.present_name_types |= pki::GENERAL_NAME_IP_ADDRESS;
  }
  pki::CertErrors build_errors;
  auto name_constraints = pki::NameConstraints::CreateFromPermittedSubtrees(
      std::move(permitted), &build_errors);
  // Constraints that cannot be built count as violated. Otherwise a malformed range would lift the
  // limits it was meant to set.
  if (!name_constraints) {
    errors->AddError(pki::cert_errors::kNotPermittedByNameConstraints);
    return;
  }
  // Violations are added to `errors`; the callers pass either the path's own list, which makes the
  // path invalid, or a scratch list that they inspect.
  name_constraints->IsPermittedCert(target.normalized_subject(),
                                    target.subject_alt_names(), errors);
}

// Compared with the version bounds of root constraints. The static local is built once, on first
// use, and concurrent first calls are handled by the language.
const base::DottedVersion& ProgramVersion() {
  static const base::DottedVersion version("150.0.7847.0");
  return version;
}

// One constraint set; CT is not enabled in this program, so the two SCT
// conditions are never evaluated.
// `valid_sct_times`: the timestamps of the path's valid SCTs, or null while
// CT is not enabled (the SCT conditions are then not evaluated).
bool SatisfiesConstraintSet(const RootCertConstraints& set,
                            const pki::ParsedCertificate& target,
                            const std::vector<base::WallTime>* valid_sct_times,
                            bool mtc_anchored) {
  // The leaf's notBefore against each bound, which must encode as a
  // GeneralizedTime.
  base::WallTime not_before;
  // The leaf's date is decoded only when a bound needs it, so an odd notBefore does not matter to
  // a set without date bounds. If it is needed and cannot be decoded, the set is not satisfied.
  if ((set.leaf_not_before_max || set.leaf_not_before_min_exclusive) &&
      !GeneralizedTimeToTime(target.tbs().validity_not_before, &not_before)) {
    return false;
  }
  pki::der::GeneralizedTime unused;
  // The upper bound is inclusive and the lower one exclusive: a leaf whose notBefore equals
  // leaf_not_before_max passes, one that equals leaf_not_before_min_exclusive fails.
  if (set.leaf_not_before_max &&
      (!EncodeTimeAsGeneralizedTime(*set.leaf_not_before_max, &unused) ||
       not_before > *set.leaf_not_before_max)) {
    return false;
  }
  if (set.leaf_not_before_min_exclusive &&
      (!EncodeTimeAsGeneralizedTime(*set.leaf_not_before_min_exclusive,
                                    &unused) ||
       !(not_before > *set.leaf_not_before_min_exclusive))) {
    return false;
  }
  // Null and empty differ here. Null skips both conditions, while an empty list fails whichever of
  // them is set, because there is no timestamp that could meet it.
  if (valid_sct_times) {
    const auto& times = *valid_sct_times;
    // One early timestamp is enough for sct_not_after, while sct_all_after needs every one to be
    // late. With timestamps from May and July and a limit in June, the first condition holds
    // through the May one and the second fails because of it.
    if (set.sct_not_after &&
        std::none_of(times.begin(), times.end(), [&](base::WallTime t) {
          return t <= *set.sct_not_after;
        })) {
      return false;
    }
    if (set.sct_all_after &&
        (times.empty() ||
         !std::all_of(times.begin(), times.end(), [&](base::WallTime t) {
           return t > *set.sct_all_after;
         }))) {
      return false;
    }
  }
  if (!set.permitted_dns_names.empty()) {
    CertificateWithConstraints names;
    names.permitted_dns_names = set.permitted_dns_names;
    pki::CertErrors name_errors;
    CheckExtraConstraints(names, target, &name_errors);
    // The scratch error list keeps a failed name check out of the path's errors, since another
    // constraint set may still be satisfied.
    if (name_errors.ContainsAnyErrorWithSeverity(pki::CertErrorSeverity::kHigh))
      return false;
  }
  // The range is half open: the minimum version itself is included, the maximum excluded.
  if (set.min_version && ProgramVersion() < *set.min_version) return false;
  if (set.max_version_exclusive &&
      !(ProgramVersion() < *set.max_version_exclusive)) {
    return false;
  }
  // Index conditions make sense only for a leaf whose serial number encodes a log index, so paths
  // that end in an ordinary root are finished here.
  if (!mtc_anchored) return true;
  return MtcIndexSatisfiesConstraints(
      set, MtcIndexFromSerial(target.tbs().serial_number));
}

class CertVerifyProcBuiltin;

// Lives on the stack of VerifyInternal for one attempt. It keeps views of the host name, OCSP
// response and SCT list and plain pointers to the procedure and the revocation flag, all of which
// must outlive the builder's run.
class BuiltinPathDelegate : public pki::SimplePathBuilderDelegate {
 public:
  BuiltinPathDelegate(const CertVerifyProcBuiltin* proc, VerificationType type,
                      std::string_view hostname, int flags,
                      std::string_view ocsp_response,
                      std::string_view sct_list, base::WallTime now,
                      base::MonotonicTime deadline,
                      base::MonotonicClockSource* monotonic_clock,
                      const SourcedNetLog& net_log, bool* checked_revocation)
      : SimplePathBuilderDelegate(kMinRsaModulusBits, DigestPolicy::kStrong),
        proc_(proc),
        type_(type),
        hostname_(hostname),
        flags_(flags),
        ocsp_response_(ocsp_response),
        sct_list_(sct_list),
        now_(now),
        deadline_(deadline),
        monotonic_clock_(monotonic_clock),
        net_log_(net_log),
        checked_revocation_(checked_revocation) {}

  void CheckPathAfterVerification(const pki::CertPathBuilder& builder,
                                  pki::CertPathBuilderResultPath* path) override;
  bool IsDeadlineExpired() override {
    // A null deadline means no limit. Time exactly at the deadline has not yet expired.
    return !deadline_.IsNull() && deadline_ < monotonic_clock_->Now();
  }
  bool IsDebugLogEnabled() override { return net_log_.IsCapturing(); }
  void DebugLog(std::string_view message) override {
    net_log_.AddEventWithStringParams(
        NetLogEventType::CERT_VERIFY_PROC_PATH_BUILDER_DEBUG, "debug",
        message);
  }

 private:
  void CheckRootConstraints(pki::CertPathBuilderResultPath* path);
  // Unlike the other steps, this one and CheckCRLSet report through their return value, which
  // decides whether the following checks run.
  bool CheckEVPolicy(const pki::CertPathBuilderResultPath& path);
  bool CheckCRLSet(pki::CertPathBuilderResultPath* path);
  void CheckRevocation(pki::CertPathBuilderResultPath* path);
  void CheckMtcRevocation(pki::CertPathBuilderResultPath* path);
  void CheckCtPolicy(const X509Certificate& cert,
                     pki::CertPathBuilderResultPath* path);

  const CertVerifyProcBuiltin* const proc_;
  const VerificationType type_;
  const std::string_view hostname_;
  const int flags_;
  const std::string_view ocsp_response_;
  const std::string_view sct_list_;
  // The time of the attempt: the system's or the network's.
  const base::WallTime now_;
  const base::MonotonicTime deadline_;
  base::MonotonicClockSource* const monotonic_clock_;
  SourcedNetLog net_log_;
  // Belongs to VerifyInternal and is shared by all its attempts; it is only ever set to true here.
  bool* const checked_revocation_;
};

// Shared between worker threads once created, so verification runs through const methods and keeps
// its working state in locals. Data that describes a candidate path travels with the path as
// PathDelegateData.
class CertVerifyProcBuiltin : public CertVerifyProc {
 public:
  // Takes over the trust store. The environment is copied, but the clocks, CT verifier and
  // enforcer inside it remain pointers to objects that must outlive the procedure.
  CertVerifyProcBuiltin(std::shared_ptr<const CRLSet> crl_set,
                        std::unique_ptr<SystemTrustStore> system_trust_store,
                        std::optional<NetworkTimeTracker> network_time_tracker,
                        const BuiltinVerifyEnvironment& environment)
      : CertVerifyProc(std::move(crl_set), environment.wall_clock),
        system_trust_store_(std::move(system_trust_store)),
        network_time_tracker_(std::move(network_time_tracker)),
        environment_(environment),
        monotonic_clock_(
            environment.monotonic_clock
                ? environment.monotonic_clock
                : base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

  // Creation only: the procedure is immutable once handed out.
  void AddAdditionalTrust(const SourcedNetLog& net_log,
                          const CertVerifyProcInstanceParams& params);

  SystemTrustStore* system_trust_store() const {
    return system_trust_store_.get();
  }
  pki::TrustStoreInMemory* additional_trust_store() const {
    return &additional_trust_store_;
  }
  // wall_clock() is protected in the base class; this makes it available to the path delegate,
  // which is not a derived class.
  base::WallClockSource* wall_clock_source() const { return wall_clock(); }
  // The fallback is a member, so the returned reference stays valid for as long as the procedure,
  // with or without a configured verifier.
  const CTVerifier& ct_verifier() const {
    return environment_.ct_verifier ? *environment_.ct_verifier
                                    : null_ct_verifier_;
  }
  const CTPolicyEnforcer& ct_policy_enforcer() const {
    return environment_.ct_policy_enforcer ? *environment_.ct_policy_enforcer
                                           : null_ct_policy_enforcer_;
  }
  const RequireCTDelegate* require_ct_delegate() const {
    return require_ct_delegate_.get();
  }
  const std::vector<CertificateWithConstraints>& constrained_anchors() const {
    return constrained_anchors_;
  }

 X509CertificateRef Verify2QwacBinding(
      std::string_view binding, std::string_view hostname,
      std::span<const uint8_t> tls_certificate_der,
      const SourcedNetLog& net_log) const override;

 protected:
  int Verify2QwacInternal(const X509CertificateRef& cert,
                          std::string_view hostname, CertVerifyResult* result,
                          const SourcedNetLog& net_log) const override;
  int VerifyInternal(const X509CertificateRef& cert, std::string_view hostname,
                     std::string_view ocsp_response, std::string_view sct_list,
                     int flags, CertVerifyResult* result,
                     const SourcedNetLog& net_log) const override;

 private:
  // After a successful verification, while "VerifyQWACs" is enabled: adds
  // IS_QWAC when the leaf is a one-QWAC with a path to the QWAC list.
  void CheckOneQwac(const pki::CertPathBuilderResultPath& best_path,
                    const pki::der::GeneralizedTime& time,
                    CertVerifyResult* result,
                    const SourcedNetLog& net_log) const;
  // "CERT_VERIFY_PROC_VELLUM_ROOT_STORE_VERSION" when the store has a
  // version or knows when its MTC metadata was updated.
  void LogRootStoreVersion(const SourcedNetLog& net_log) const {
    const int64_t version = system_trust_store_->GetVersion();
    const std::optional<int64_t> mtc_update =
        system_trust_store_->GetMtcMetadataUpdateTime();
    if ((version == 0 && !mtc_update) || !net_log.IsCapturing()) return;
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC_VELLUM_ROOT_STORE_VERSION,
        net_log.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.Set("version_major", NetLogNumberValue(version));
          if (mtc_update) {
            params.Set("mtc_metadata_update_time",
                       NetLogNumberValue(*mtc_update));
          }
          return params;
        });
  }
  void LogAdditionalCert(const SourcedNetLog& net_log,
                         const pki::ParsedCertificate& cert,
                         const pki::CertificateTrust& trust);
  void AddWithConstraints(const SourcedNetLog& net_log,
                          const CertificateWithConstraints& entry,
                          const pki::CertificateTrust& trust);

  // The trust stores answer lookups without changing, but their interface
  // is not const.
  const std::unique_ptr<SystemTrustStore> system_trust_store_;
  const NullCTVerifier null_ct_verifier_;
  const NullCTPolicyEnforcer null_ct_policy_enforcer_;
  std::shared_ptr<const RequireCTDelegate> require_ct_delegate_;
  mutable pki::TrustStoreInMemory additional_trust_store_;
  // The order counts: for a path's last certificate the first entry with the same DER is applied
  // and later ones are ignored. Filled during creation and only read afterwards.
  std::vector<CertificateWithConstraints> constrained_anchors_;
  const std::optional<NetworkTimeTracker> network_time_tracker_;
  const BuiltinVerifyEnvironment environment_;
  base::MonotonicClockSource* const monotonic_clock_;
};

// Called by the builder for a candidate path; an error added here makes the path invalid, and the
// builder may go on to look for another. The steps depend on their order: SCTs are verified first
// because the root constraints use their timestamps, the constraints come before the validity test
// so that a violation counts, and revocation comes last, for paths that passed everything else.
void BuiltinPathDelegate::CheckPathAfterVerification(
    const pki::CertPathBuilder&, pki::CertPathBuilderResultPath* path) {
  net_log_.BeginEvent(NetLogEventType::CERT_VERIFY_PROC_PATH_BUILT);
  if (!path->delegate_data)
    path->delegate_data = std::make_unique<PathDelegateData>();
  // The cast relies on this delegate being the one that attaches data to these paths, always as
  // PathDelegateData.
  auto* data = static_cast<PathDelegateData*>(path->delegate_data.get());
  // The timestamps of the path's leaf and its issuer; a path to an MTC
  // anchor gets no CT processing, so its timestamps are not verified.
  std::vector<CertBuffer> issuer;
  // The issuer goes along because an SCT embedded in a certificate is signed over the hash of the
  // issuer's key. A path of one certificate has no issuer, and the list stays empty.
  if (path->certs.size() > 1) {
    issuer.push_back(
        bssl::UpRef(const_cast<CRYPTO_BUFFER*>(path->certs[1]->cert_buffer())));
  }
  const X509CertificateRef ct_cert = X509Certificate::CreateFromLeafBuffer(
      bssl::UpRef(const_cast<CRYPTO_BUFFER*>(path->certs[0]->cert_buffer())),
      std::move(issuer));
  if (ct_cert && path->last_cert_trust.mtc_anchor_id.empty()) {
    proc_->ct_verifier().Verify(*ct_cert, ocsp_response_, sct_list_, now_,
                                &data->scts, net_log_);
  }

  // Extra constraints of the additional anchors: the first entry for the
  // path's last certificate decides.
  const auto& last = path->certs.back();
  for (const CertificateWithConstraints& entry : proc_->constrained_anchors()) {
    // The DER is compared, not the pointer, so an anchor that was parsed twice is still
    // recognised.
    if (entry.certificate->der_cert() != last->der_cert()) continue;
    CheckExtraConstraints(entry, *path->certs.front(),
                          path->errors.GetErrorsForCert(0));
    break;
  }
  CheckRootConstraints(path);

  // The EV error goes to the leaf's list and makes an otherwise good path invalid for this
  // attempt; the DV attempt that is queued after it does not ask for EV. A path revoked by the CRL
  // set gets no further revocation or CT check.
  if (path->IsValid()) {
    if (type_ == VerificationType::kEV && !CheckEVPolicy(*path)) {
      path->errors.GetErrorsForCert(0)->AddError(
          cert_errors::kPathLacksEVPolicy);
    } else if (CheckCRLSet(path)) {
      // An MTC anchor's own revoked ranges stand in for OCSP and CRLs, and
      // its paths get no CT processing.
      if (!path->last_cert_trust.mtc_anchor_id.empty()) {
        CheckMtcRevocation(path);
      } else {
        CheckRevocation(path);
        if (ct_cert) CheckCtPolicy(*ct_cert, path);
      }
    }
  }

  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC_PATH_BUILT, net_log_.source(),
        NetLogEventPhase::END,
        [&](NetLogCaptureMode) { return PathResultParams(*path); });
  }
}

// Applies the root store's own conditions. Anchors added for this procedure and locally installed
// roots are exempt, even when the same certificate is in the root store. The sets are
// alternatives: satisfying one is enough, and a root without sets has no conditions.
void BuiltinPathDelegate::CheckRootConstraints(
    pki::CertPathBuilderResultPath* path) {
  const pki::ParsedCertificate* last = path->certs.back().get();
  if (proc_->additional_trust_store()->GetTrust(last).IsTrustAnchor()) return;
  SystemTrustStore* system = proc_->system_trust_store();
  if (system->IsLocallyTrustedRoot(last)) return;
  const auto sets = system->GetConstraintsForPath(*path);
  if (sets.empty()) return;
  const pki::ParsedCertificate& target = *path->certs.front();
  // Valid SCTs: verified, and from a log not disqualified by now.
  std::optional<std::vector<base::WallTime>> valid_sct_times;
  const CTPolicyEnforcer& enforcer = proc_->ct_policy_enforcer();
  // While CT is not enabled the optional stays empty and is passed on as null, which skips the SCT
  // conditions. Once enabled, the list exists even when no SCT qualifies, and an empty list fails
  // those conditions.
  if (enforcer.IsCtEnabled()) {
    valid_sct_times.emplace();
    const auto* data =
        static_cast<PathDelegateData*>(path->delegate_data.get());
    for (const auto& sct : data->scts) {
      if (sct.status != SCT_STATUS_OK || !sct.sct) continue;
      const std::optional<base::WallTime> disqualified =
          enforcer.GetLogDisqualificationTime(sct.sct->log_id);
      // An SCT stops counting at the very moment its log is disqualified: with now_ equal to that
      // time it is already dropped.
      if (disqualified && !(now_ < *disqualified)) continue;
      valid_sct_times->push_back(sct.sct->timestamp);
    }
  }
  const bool satisfied =
      std::any_of(sets.begin(), sets.end(), [&](const RootCertConstraints& set) {
        return SatisfiesConstraintSet(
            set, target, valid_sct_times ? &*valid_sct_times : nullptr,
            !path->last_cert_trust.mtc_anchor_id.empty());
      });
  if (!satisfied) {
    // Goes to the errors of no particular certificate; MapPathErrorsToCertStatus turns it into an
    // invalid authority.
    path->errors.GetOtherErrors()->AddError(
        cert_errors::kPathDoesNotSatisfyRootConstraints);
  }
}

// EV needs a pair: a policy that survived processing along the whole path, and a root recognised
// for just that policy. The root is identified by the SHA-256 of its whole DER, not of its key. A
// path without a trust anchor cannot be EV.
bool BuiltinPathDelegate::CheckEVPolicy(
    const pki::CertPathBuilderResultPath& path) {
  const pki::ParsedCertificate* trusted = path.GetTrustedCert();
  if (!trusted) return false;
  const auto digest = crypto::Sha256Digest(trusted->der_cert().span());
  EVRootCAMetadata::Fingerprint fingerprint;
  std::copy(digest.begin(), digest.end(), fingerprint.begin());
  const EVRootCAMetadata* metadata = EVRootCAMetadata::GetInstance();
  return std::any_of(path.user_constrained_policy_set.begin(),
                     path.user_constrained_policy_set.end(),
                     [&](const pki::der::Input& oid) {
                       return metadata->HasEVPolicyOID(fingerprint, oid);
                     });
}

// The CRL set's verdict on the path; false when it revokes a certificate.
bool BuiltinPathDelegate::CheckCRLSet(pki::CertPathBuilderResultPath* path) {
  // Only the verdict REVOKED ends the checks; with any other one the caller goes on to the next
  // kind of revocation check.
  return CheckChainRevocationUsingCRLSet(*proc_->crl_set(), path->certs,
                                         &path->errors,
                                         proc_->wall_clock_source()) !=
         CRLSet::REVOKED;
}

void BuiltinPathDelegate::CheckMtcRevocation(
    pki::CertPathBuilderResultPath* path) {
  const MtcAnchorInfo* info = proc_->system_trust_store()->GetMtcAnchorInfo(
      path->last_cert_trust.mtc_anchor_id);
  if (!info) return;
  // A serial that is no index cannot be in a range; nothing revokes it.
  const std::optional<uint64_t> index =
      MtcIndexFromSerial(path->certs.front()->tbs().serial_number);
  // Marks the leaf with the same error as other revocation checks do, so it maps to the same
  // status bit.
  if (index && IsMtcIndexRevoked(info->revoked_ranges, *index)) {
    path->errors.GetErrorsForCert(0)->AddError(
        pki::cert_errors::kCertificateRevoked);
  }
}

// Runs the check that the policy for this path asks for; failures go straight into the path's
// errors. The stapled response's outcome is kept with the path, and when it is copied to the
// result, Verify() sees that the response was handled and does not check it again.
void BuiltinPathDelegate::CheckRevocation(
    pki::CertPathBuilderResultPath* path) {
  const RevocationPolicy policy = ChooseRevocationPolicy(
      path->certs, flags_, *proc_->system_trust_store());
  // Stays set even if this path is rejected and a later attempt wins, so
  // CERT_STATUS_REV_CHECKING_ENABLED says that checking was asked for on some path, not
  // necessarily on the one returned.
  if (policy.check_revocation) *checked_revocation_ = true;
  StapledOcspResult stapled;
  CheckValidatedChainRevocation(path->certs, policy, deadline_,
                                monotonic_clock_, ocsp_response_, now_,
                                &path->errors, &stapled);
  auto* data = static_cast<PathDelegateData*>(path->delegate_data.get());
  data->ocsp_response_status = stapled.response_status;
  data->ocsp_revocation_status = stapled.revocation_status;
}

// Only while the enforcer has CT enabled, which the shipped null one never
// has.
void BuiltinPathDelegate::CheckCtPolicy(const X509Certificate& cert,
                                        pki::CertPathBuilderResultPath* path) {
  const CTPolicyEnforcer& enforcer = proc_->ct_policy_enforcer();
  if (!enforcer.IsCtEnabled()) return;
  auto* data = static_cast<PathDelegateData*>(path->delegate_data.get());
  SignedCertificateTimestampAndStatusList verified;
  for (const auto& sct : data->scts) {
    // The enforcer sees only SCTs that verified; the others stay in the path's data and reach the
    // caller with their status.
    if (sct.status == SCT_STATUS_OK) verified.push_back(sct);
  }
  data->ct_policy_compliance =
      enforcer.CheckCompliance(cert, verified, now_, net_log_);
  const pki::ParsedCertificate* trusted = path->GetTrustedCert();
  const bool known_root =
      trusted && proc_->system_trust_store()->IsKnownRoot(trusted);
  // Hashes of all keys in the path, leaf first, because a requirement or an exception may depend
  // on any key in the chain.
  std::vector<PublicKeyHash> hashes;
  for (const auto& path_cert : path->certs) {
    hashes.emplace_back(PublicKeyHashTag::kSha256,
                        crypto::Sha256Digest(path_cert->tbs().spki_tlv.span()));
  }
  data->ct_requirement_status =
      CheckCTRequirements(proc_->require_ct_delegate(), hostname_, known_root,
                          hashes, cert, data->ct_policy_compliance);
  const bool sxg = flags_ & CertVerifyProcFlags::VERIFY_SXG_CT_REQUIREMENTS;
  // With the SXG flag, a chain to a known root must positively meet the requirements. A status of
  // CT_NOT_REQUIRED, which passes ordinarily, is then an error as well.
  if (data->ct_requirement_status == CT_REQUIREMENTS_NOT_MET ||
      (known_root && sxg && data->ct_requirement_status != CT_REQUIREMENTS_MET)) {
    path->errors.GetErrorsForCert(0)->AddError(
        cert_errors::kPathDoesNotMeetCtRequirements);
  }
}

// A time as the log writes it: milliseconds since 1970, the null time 0,
// the infinite times the extremes.
int64_t LoggedTimeMillis(base::WallTime time) {
  // The null and infinite times are dealt with first because they are markers and not points in
  // time that could be converted.
  if (time.IsNull()) return 0;
  if (time.IsMax()) return std::numeric_limits<int64_t>::max();
  if (time.IsMin()) return std::numeric_limits<int64_t>::min();
  return base::WallTimeToUnixMillis(time);
}

base::DictValue AttemptParams(const VerificationAttempt& attempt,
                              base::WallTime network_time) {
  base::DictValue params;
  // The key is written only for EV attempts, so its absence in the log means DV.
  if (attempt.type == VerificationType::kEV)
    params.SetBool("is_ev_attempt", true);
  params.SetBool("is_network_time_attempt", !attempt.use_system_time);
  if (!attempt.use_system_time) {
    params.Set("network_time_value",
               NetLogNumberValue(LoggedTimeMillis(network_time)));
  }
  return params;
}

base::DictValue AttemptResultParams(const pki::CertPathBuilder::Result& result) {
  base::DictValue params;
  // The index refers to the builder's list of paths and is logged even when none of them is valid.
  params.SetBool("has_valid_path", result.HasValidPath());
  params.SetInt("best_result_index",
                static_cast<int32_t>(result.best_result_index));
  if (result.exceeded_iteration_limit)
    params.SetBool("exceeded_iteration_limit", true);
  if (result.exceeded_deadline) params.SetBool("exceeded_deadline", true);
  return params;
}

// The QWAC delegate with the builtin delegate's logging:
// each candidate path is logged as "CERT_VERIFY_PROC_PATH_BUILT".
class LoggingQwacPathDelegate : public QwacPathDelegate {
 public:
  LoggingQwacPathDelegate(bool two_qwac, const SourcedNetLog& net_log)
      : QwacPathDelegate(two_qwac), net_log_(net_log) {}

  void CheckPathAfterVerification(
      const pki::CertPathBuilder& builder,
      pki::CertPathBuilderResultPath* path) override {
    net_log_.BeginEvent(NetLogEventType::CERT_VERIFY_PROC_PATH_BUILT);
    // The base class runs between the two log events, so the END entry already shows the errors it
    // added to the path.
    QwacPathDelegate::CheckPathAfterVerification(builder, path);
    if (net_log_.IsCapturing()) {
      net_log_.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_PATH_BUILT, net_log_.source(),
          NetLogEventPhase::END,
          [&](NetLogCaptureMode) { return PathResultParams(*path); });
    }
  }
  bool IsDebugLogEnabled() override { return net_log_.IsCapturing(); }
  void DebugLog(std::string_view message) override {
    net_log_.AddEventWithStringParams(
        NetLogEventType::CERT_VERIFY_PROC_PATH_BUILDER_DEBUG, "debug", message);
  }

 private:
  SourcedNetLog net_log_;
};

// A path-building attempt for a QWAC, logged with "is_qwac_attempt".
pki::CertPathBuilder::Result RunQwacAttempt(pki::CertPathBuilder& builder,
                                            const SourcedNetLog& net_log) {
  // Writes the same event type as ordinary attempts; the "is_qwac_attempt" flag is what tells them
  // apart in the log.
  SourcedNetLog(net_log).AddEntryWithBoolParams(
      NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT,
      NetLogEventPhase::BEGIN, "is_qwac_attempt", true);
  pki::CertPathBuilder::Result result = builder.Run();
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT, net_log.source(),
        NetLogEventPhase::END,
        [&](NetLogCaptureMode) { return AttemptResultParams(result); });
  }
  return result;
}

// True when some path failed for a reason that can depend on the clock: expired, not yet valid,
// revoked, or revocation status not available. A different time may give a different answer. Other
// failures, such as a bad signature, would simply repeat.
bool NeedsSystemTimeRetry(const pki::CertPathBuilder::Result& result) {
  return std::any_of(
      result.paths.begin(), result.paths.end(), [](const auto& path) {
        return path->errors.ContainsError(
                   pki::cert_errors::kValidityFailedNotAfter) ||
               path->errors.ContainsError(
                   pki::cert_errors::kValidityFailedNotBefore) ||
               path->errors.ContainsError(
                   pki::cert_errors::kCertificateRevoked) ||
               path->errors.ContainsError(
                   pki::cert_errors::kUnableToCheckRevocation);
      });
}

// Works in three stages: prepare the times, certificates and attempts; run the attempts until one
// yields a valid path; then copy the best path into the result. When no path is valid, the best
// one of the last attempt is still reported with its errors, so the caller gets a chain to show.
int CertVerifyProcBuiltin::VerifyInternal(
    const X509CertificateRef& cert, std::string_view hostname,
    std::string_view ocsp_response, std::string_view sct_list, int flags,
    CertVerifyResult* result,
    const SourcedNetLog& net_log) const {
  base::MonotonicTime deadline = monotonic_clock_->Now() + kOverallDeadline;

  pki::der::GeneralizedTime system_time;
  // Without a usable clock value no validity date can be judged, so verification ends here. The
  // result still holds the input chain that Verify() put there.
  if (!EncodeTimeAsGeneralizedTime(wall_clock()->Now(), &system_time)) {
    result->cert_status |= CERT_STATUS_AUTHORITY_INVALID;
    return ERR_CERT_AUTHORITY_INVALID;
  }
  bool network_time_usable = false;
  base::WallTime network_time;
  pki::der::GeneralizedTime network_generalized;
  if (network_time_tracker_ &&
      network_time_tracker_->GetTime(wall_clock()->Now(),
                                     monotonic_clock_->Now(), &network_time,
                                     nullptr)) {
    // Network time is used only if it can also be encoded, because the builder takes a
    // GeneralizedTime. Otherwise all attempts use the system clock.
    network_time_usable =
        EncodeTimeAsGeneralizedTime(network_time, &network_generalized);
  }

  LogRootStoreVersion(net_log);

  pki::CertErrors target_errors;
  auto target = ParseForVerification(cert->cert_buffer(), &target_errors);
  AddCertEntry(net_log, NetLogEventType::CERT_VERIFY_PROC_TARGET_CERT,
               cert->cert_buffer(), target_errors);
  if (!target) {
    result->cert_status |= CERT_STATUS_INVALID;
    return ERR_CERT_INVALID;
  }
  pki::CertIssuerSourceStatic intermediates;
  for (const CertBuffer& buffer : cert->intermediate_buffers()) {
    pki::CertErrors errors;
    auto parsed = ParseForVerification(buffer.get(), &errors);
    AddCertEntry(net_log, NetLogEventType::CERT_VERIFY_PROC_INPUT_CERT,
                 buffer.get(), errors);
    // An intermediate that does not parse is left out instead of failing the verification, since a
    // path may exist without it. Only an unreadable leaf is fatal.
    if (parsed) intermediates.AddCert(std::move(parsed));
  }

  // The collection refers to the two stores without owning them; both belong to the procedure and
  // outlive this call.
  pki::TrustStoreCollection trust;
  trust.AddTrustStore(&additional_trust_store_);
  trust.AddTrustStore(system_trust_store_->GetTrustStore());

  std::vector<VerificationAttempt> attempts;
  const bool use_system_time = !network_time_usable;
  // EV goes first because the loop stops at the first valid path: with DV in front, a certificate
  // that qualifies for EV would be reported as plain DV.
  if (!EVCandidatePolicies(*target).empty())
    attempts.push_back({VerificationType::kEV, use_system_time});
  attempts.push_back({VerificationType::kDV, use_system_time});
  bool checked_revocation = false;

  pki::CertPathBuilder::Result builder_result;
  pki::der::GeneralizedTime attempt_time;
  VerificationType last_type = VerificationType::kDV;
  // The queue can grow while it is worked through, so the size is read again on each pass.
  for (size_t index = 0; index < attempts.size(); ++index) {
    // A copy, not a reference, because the push_back at the end of the loop may reallocate the
    // vector.
    const VerificationAttempt attempt = attempts[index];
    last_type = attempt.type;
    if (net_log.IsCapturing()) {
      net_log.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT,
          net_log.source(), NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
            return AttemptParams(attempt, network_time);
          });
    }
    // Gives a late attempt some time of its own. An attempt that starts 58 seconds in runs until
    // second 63 instead of 60; one that starts after 10 seconds keeps the 60-second limit.
    deadline = std::max(deadline, monotonic_clock_->Now() + kPerAttemptMinimum);
    attempt_time = attempt.use_system_time ? system_time : network_generalized;
    // An EV attempt passes the leaf's own EV policies as the acceptable set, so the policies that
    // survive can be tested in CheckEVPolicy. A DV attempt is satisfied with any policy.
    const std::set<pki::der::Input> policies =
        attempt.type == VerificationType::kEV
            ? EVCandidatePolicies(*target)
            : std::set<pki::der::Input>{pki::der::Input(kAnyPolicyOid)};
    const base::WallTime now =
        attempt.use_system_time ? wall_clock()->Now() : network_time;
    // A new delegate and builder for each attempt, since type, clock and deadline are fixed when
    // they are constructed. The flag for revocation checking is the part they share.
    BuiltinPathDelegate delegate(this, attempt.type, hostname, flags,
                                 ocsp_response, sct_list, now, deadline,
                                 monotonic_clock_, net_log,
                                 &checked_revocation);
    pki::CertPathBuilder builder(
        target, &trust, &delegate, attempt_time, pki::KeyPurpose::SERVER_AUTH,
        pki::InitialExplicitPolicy::kFalse, policies,
        pki::InitialPolicyMappingInhibit::kFalse,
        pki::InitialAnyPolicyInhibit::kFalse);
    builder.AddCertIssuerSource(&intermediates);
    // The QWAC store serves only as a source of further intermediates here. It is not in the trust
    // collection, so a path cannot end there on its account.
    if (environment_.verify_qwacs)
      builder.AddCertIssuerSource(system_trust_store_->GetQwacTrustStore());
    if (!(flags & CertVerifyProcFlags::VERIFY_DISABLE_NETWORK_FETCHES))
      VLOG(1) << "No net_fetcher for performing AIA chasing.";
    // Limits the work that a tangle of cross-signed certificates can cause within one attempt, in
    // addition to the deadline.
    builder.SetIterationLimit(kPathBuilderIterationLimit);
    builder_result = builder.Run();
    if (net_log.IsCapturing()) {
      net_log.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_PATH_BUILD_ATTEMPT,
          net_log.source(), NetLogEventPhase::END, [&](NetLogCaptureMode) {
            return AttemptResultParams(builder_result);
          });
    }
    // After an exceeded deadline no further attempt is made, because it would be granted another
    // five seconds each time.
    if (builder_result.HasValidPath() || builder_result.exceeded_deadline)
      break;
    // Retries go to the end of the queue. If EV and DV both fail by network time because of the
    // dates, the order becomes EV network, DV network, EV system, DV system. A system-time attempt
    // is not repeated, so the loop ends after four attempts at most.
    if (!attempt.use_system_time && NeedsSystemTimeRetry(builder_result))
      attempts.push_back({attempt.type, true});
  }

  const pki::CertPathBuilderResultPath* best =
      builder_result.GetBestPathPossiblyInvalid();
  // The builder found no path at all, not even a bad one, so there are no errors to map and the
  // authority counts as unknown.
  if (!best) {
    result->cert_status |= CERT_STATUS_AUTHORITY_INVALID;
    return ERR_CERT_AUTHORITY_INVALID;
  }
  // One hash per certificate, leaf first, in the order of the chain assembled below; Verify()
  // checks that the two counts match.
  for (const auto& path_cert : best->certs) {
    const auto hash = crypto::Sha256Digest(path_cert->tbs().spki_tlv.span());
    result->public_key_hashes.emplace_back(PublicKeyHashTag::kSha256, hash);
  }
  if (best->GetTrustedCert()) {
    // A path to an MTC anchor ends in the anchor, not in a root
    // certificate: the anchor is what the store must know.
    const std::string_view mtc_anchor = best->last_cert_trust.mtc_anchor_id;
    // Verify() applies the limits on validity length and non-unique names only when this is set,
    // so a private root does not bring them in.
    result->is_issued_by_known_root =
        mtc_anchor.empty()
            ? system_trust_store_->IsKnownRoot(best->certs.back().get())
            : system_trust_store_->IsKnownMtcAnchor(mtc_anchor);
    if (system_trust_store_->GetVersion() != 0) {
      // When the store has no identifier for the path, the fallback is 2 for a known root and 1
      // for any other anchor.
      result->trust_anchor_histogram_id =
          system_trust_store_->GetTrustAnchorHistogramId(*best).value_or(
              result->is_issued_by_known_root ? 2 : 1);
    }
  }
  // last_type belongs to the attempt that ended the loop. With a valid path, that is the attempt
  // that found it.
  if (best->IsValid() && last_type == VerificationType::kEV)
    result->cert_status |= CERT_STATUS_IS_EV;
  if (checked_revocation) result->cert_status |= CERT_STATUS_REV_CHECKING_ENABLED;

  std::vector<CertBuffer> chain;
  // Starts at 1 because the leaf is taken from the caller's certificate; the rest is replaced by
  // the path that was built, which may differ from the chain the server sent.
  for (size_t i = 1; i < best->certs.size(); ++i)
    chain.push_back(bssl::UpRef(
        const_cast<CRYPTO_BUFFER*>(best->certs[i]->cert_buffer())));
  result->verified_cert = X509Certificate::WithIntermediates(cert, std::move(chain));

  MapPathErrorsToCertStatus(best->errors, &result->cert_status);
  if (!best->IsValid()) {
    // An invalid path must have left an error bit by now. Without one, the code below would take
    // the success branch and return OK.
    CHECK(IsCertStatusError(result->cert_status));
    VLOG(1) << "CertVerifyProcBuiltin for " << hostname << " failed:\n"
            << best->errors.ToDebugString();
  }
  // The data is missing when the delegate was not called for this path; the fields then keep their
  // reset values, and Verify() can still look at the stapled response.
  if (const auto* data =
          static_cast<const PathDelegateData*>(best->delegate_data.get())) {
    result->ocsp_response_status = data->ocsp_response_status;
    result->ocsp_revocation_status = data->ocsp_revocation_status;
    result->scts = data->scts;
    result->ct_policy_compliance = data->ct_policy_compliance;
    result->ct_requirement_status = data->ct_requirement_status;
    base::RecordHistogramExactLinear("Net.CertVerifier.CTRequirementStatus",
                                     static_cast<int32_t>(
                                         data->ct_requirement_status),
                                     5);
  }

  if (IsCertStatusError(result->cert_status)) {
    if (environment_.self_signed_local_network_interstitial &&
        IsLocalNetworkHost(hostname) &&
        X509Certificate::IsSelfSigned(cert->cert_buffer())) {
      // The bit is added before the mapping, because it changes the outcome: AUTHORITY_INVALID
      // alone gives ERR_CERT_AUTHORITY_INVALID, and with this bit
      // ERR_CERT_SELF_SIGNED_LOCAL_NETWORK. It is added only where verification has failed
      // already, so it does not turn a good certificate into a bad one.
      result->cert_status |= CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK;
    }
    return MapCertStatusToNetError(result->cert_status);
  }
  // From here on the path is valid, so these metrics count successful verifications only.
  RecordNameNormalizationMetric(".Builtin", *result->verified_cert,
                                result->is_issued_by_known_root);
  if (result->trust_anchor_histogram_id) {
    base::RecordHistogramSparse("Net.Certificate.TrustAnchor2.Verify",
                                *result->trust_anchor_histogram_id);
  }
  // Uses the time of the attempt that succeeded, so the dates are judged by the same clock for
  // both paths.
  if (environment_.verify_qwacs)
    CheckOneQwac(*best, attempt_time, result, net_log);
  return OK;
}

// Cannot fail a verification: it adds the QWAC bit or leaves the result alone. One sample is
// recorded per call: 0 for no QWAC marks, 1 for incomplete marks, 2 for no path to the QWAC list,
// 3 for a QWAC.
void CertVerifyProcBuiltin::CheckOneQwac(
    const pki::CertPathBuilderResultPath& best_path,
    const pki::der::GeneralizedTime& time, CertVerifyResult* result,
    const SourcedNetLog& net_log) const {
  CHECK(best_path.IsValid());
  auto record = [](int32_t sample) {
    base::RecordHistogramExactLinear("Net.CertVerifier.Qwac.1Qwac", sample, 4);
  };
  const std::shared_ptr<const pki::ParsedCertificate>& target =
      best_path.certs.front();
  const QwacStatus policies = Get1QwacPolicyStatus(PoliciesOf(*target));
  const QwacStatus statements = GetQcStatementsStatus(*target);
  if (policies == QwacStatus::kNotQwac && statements == QwacStatus::kNotQwac)
    return record(0);
  // Both the policies and the QC statements must be complete; a certificate with only one of the
  // two is recorded as 1 and not pursued further.
  if (policies != QwacStatus::kHas || statements != QwacStatus::kHas)
    return record(1);

  // The certificates of the path just found are offered as issuers for the second path. It is
  // built against the QWAC store alone, so it may end at a different anchor.
  pki::CertIssuerSourceStatic issuers;
  for (size_t i = 1; i < best_path.certs.size(); ++i)
    issuers.AddCert(best_path.certs[i]);
  LoggingQwacPathDelegate delegate(/*two_qwac=*/false, net_log);
  pki::CertPathBuilder builder(target, system_trust_store_->GetQwacTrustStore(),
                               &delegate, time, pki::KeyPurpose::SERVER_AUTH,
                               pki::InitialExplicitPolicy::kFalse,
                               {pki::der::Input(kAnyPolicyOid)},
                               pki::InitialPolicyMappingInhibit::kFalse,
                               pki::InitialAnyPolicyInhibit::kFalse);
  builder.AddCertIssuerSource(&issuers);
  builder.SetIterationLimit(kPathBuilderIterationLimit);
  if (RunQwacAttempt(builder, net_log).HasValidPath()) {
    record(3);
    result->cert_status |= CERT_STATUS_IS_QWAC;
  } else {
    record(2);
  }
}

constexpr char k2QwacHistogram[] = "Net.CertVerifier.Qwac.2QwacBinding";

// All outcomes share one histogram with samples 0 to 14: 1 is success, 2 to 7 are failures before
// a path is built or of the binding itself, 8 to 14 are verification errors, and 0 is what has no
// sample of its own.
void Record2Qwac(int32_t sample) {
  base::RecordHistogramExactLinear(k2QwacHistogram, sample, 15);
}

// Covers the errors found after path building. Certificate errors without a case share 14, and an
// error that is not about a certificate gives 0.
int32_t TwoQwacSampleFor(int error) {
  switch (error) {
    case ERR_CERT_COMMON_NAME_INVALID:
      return 8;
    case ERR_CERT_DATE_INVALID:
      return 9;
    case ERR_CERT_AUTHORITY_INVALID:
      return 10;
    case ERR_CERT_INVALID:
      return 11;
    case ERR_CERT_WEAK_KEY:
      return 12;
    case ERR_CERT_NAME_CONSTRAINT_VIOLATION:
      return 13;
    default:
      return IsCertificateNetError(error) ? 14 : 0;
  }
}

// Resembles Verify() but is called directly by Verify2QwacBinding, so it resets the result, writes
// its log events and checks the host name itself. It records a sample on failure only; success is
// recorded by the caller, once the binding as a whole has held.
int CertVerifyProcBuiltin::Verify2QwacInternal(
    const X509CertificateRef& cert, std::string_view hostname,
    CertVerifyResult* result, const SourcedNetLog& net_log) const {
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC_2QWAC, net_log.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.Set("host", NetLogStringValue(hostname));
          params.SetList("certificates", cert->ChainToNetLogList());
          return params;
        });
  }
  result->Reset();
  result->verified_cert = cert;
  // Each way out goes through this, so the BEGIN entry above gets an END entry with the final
  // state of the result.
  auto finish = [&](int error) {
    if (net_log.IsCapturing()) {
      net_log.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_2QWAC, net_log.source(),
          NetLogEventPhase::END,
          [&](NetLogCaptureMode) { return result->ToValue(error); });
    }
    return error;
  };
  // For failures before a path exists: records the sample, sets the bit and returns the error the
  // status maps to. Here sample 0 is recorded like any other, unlike in the helper of the same
  // name in Verify2QwacBinding.
  auto fail = [&](int32_t sample, CertStatus bit) {
    Record2Qwac(sample);
    result->cert_status |= bit;
    return finish(MapCertStatusToNetError(result->cert_status));
  };

  LogRootStoreVersion(net_log);
  pki::CertErrors target_errors;
  auto target = ParseForVerification(cert->cert_buffer(), &target_errors);
  AddCertEntry(net_log, NetLogEventType::CERT_VERIFY_PROC_TARGET_CERT,
               cert->cert_buffer(), target_errors);
  if (!target) return fail(5, CERT_STATUS_INVALID);
  const QwacStatus statuses[] = {GetQcStatementsStatus(*target),
                                 Get2QwacPolicyStatus(PoliciesOf(*target)),
                                 Get2QwacEkuStatus(*target)};
  // QC statements, policies and key usage must all be complete. Sample 7 means that some mark of a
  // QWAC was present, 6 that there was none.
  if (!std::all_of(std::begin(statuses), std::end(statuses),
                   [](QwacStatus s) { return s == QwacStatus::kHas; })) {
    const bool any = std::any_of(
        std::begin(statuses), std::end(statuses),
        [](QwacStatus s) { return s != QwacStatus::kNotQwac; });
    return fail(any ? 7 : 6, CERT_STATUS_INVALID);
  }
  pki::CertIssuerSourceStatic intermediates;
  for (const CertBuffer& buffer : cert->intermediate_buffers()) {
    pki::CertErrors errors;
    auto parsed = ParseForVerification(buffer.get(), &errors);
    AddCertEntry(net_log, NetLogEventType::CERT_VERIFY_PROC_INPUT_CERT,
                 buffer.get(), errors);
    if (parsed) intermediates.AddCert(std::move(parsed));
  }
  pki::der::GeneralizedTime time;
  if (!EncodeTimeAsGeneralizedTime(wall_clock()->Now(), &time))
    return fail(0, CERT_STATUS_AUTHORITY_INVALID);

  // Only the QWAC store serves as trust store, so neither the ordinary roots nor the additional
  // anchors can vouch for this certificate.
  LoggingQwacPathDelegate delegate(/*two_qwac=*/true, net_log);
  pki::CertPathBuilder builder(
      target, system_trust_store_->GetQwacTrustStore(), &delegate, time,
      pki::KeyPurpose::ANY_EKU, pki::InitialExplicitPolicy::kFalse,
      {pki::der::Input(kAnyPolicyOid)}, pki::InitialPolicyMappingInhibit::kFalse,
      pki::InitialAnyPolicyInhibit::kFalse);
  builder.AddCertIssuerSource(&intermediates);
  builder.SetIterationLimit(kPathBuilderIterationLimit);
  const pki::CertPathBuilder::Result built = RunQwacAttempt(builder, net_log);
  const pki::CertPathBuilderResultPath* best = built.GetBestPathPossiblyInvalid();
  if (!best) {
    // Without any path the input chain stays in verified_cert and no hashes are recorded.
    result->cert_status |= CERT_STATUS_AUTHORITY_INVALID;
  } else {
    if (!best->IsValid()) {
      VLOG(1) << "Verify2QwacInternal for " << hostname << " failed:\n"
              << best->errors.ToDebugString();
    }
    std::vector<CertBuffer> chain;
    for (size_t i = 1; i < best->certs.size(); ++i) {
      chain.push_back(bssl::UpRef(
          const_cast<CRYPTO_BUFFER*>(best->certs[i]->cert_buffer())));
    }
    result->verified_cert =
        X509Certificate::WithIntermediates(cert, std::move(chain));
    for (const auto& path_cert : best->certs) {
      result->public_key_hashes.emplace_back(
          PublicKeyHashTag::kSha256,
          crypto::Sha256Digest(path_cert->tbs().spki_tlv.span()));
    }
    MapPathErrorsToCertStatus(best->errors, &result->cert_status);
  }
  // A missing or invalid path must have left an error bit; otherwise the test below would report
  // OK.
  CHECK((best && best->IsValid()) || IsCertStatusError(result->cert_status));
  // Comes after path building and is added to the bits already set, so a wrong host name is
  // reported by the priority in MapCertStatusToNetError: an invalid authority still comes first.
  if (!cert->MatchesHostname(hostname))
    result->cert_status |= CERT_STATUS_COMMON_NAME_INVALID;
  if (!IsCertStatusError(result->cert_status)) return finish(OK);
  const int error = MapCertStatusToNetError(result->cert_status);
  Record2Qwac(TwoQwacSampleFor(error));
  return finish(error);
}

// Returns the bound certificate's chain, or null on any failure; the reason goes to the log and
// the histogram only. The tests run in a fixed order: parse, expiry, signature, certificate, and
// last whether the binding names this TLS certificate.
X509CertificateRef CertVerifyProcBuiltin::Verify2QwacBinding(
    std::string_view binding_text, std::string_view hostname,
    std::span<const uint8_t> tls_certificate_der,
    const SourcedNetLog& net_log) const {
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC_2QWAC_BINDING, net_log.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.Set("binding", NetLogStringValue(binding_text));
          params.Set("host", NetLogStringValue(hostname));
          if (!tls_certificate_der.empty()) {
            params.SetString(
                "tls_certificate",
                pki::PEMEncode(
                    std::string_view(reinterpret_cast<const char*>(
                                         tls_certificate_der.data()),
                                     tls_certificate_der.size()),
                    "CERTIFICATE"));
          }
          return params;
        });
  }
  auto fail = [&](int32_t sample, std::string description) {
    // Sample 0 means "do not record" here. It is used when Verify2QwacInternal has already
    // recorded its own, so one binding does not count twice.
    if (sample) Record2Qwac(sample);
    if (net_log.IsCapturing()) {
      net_log.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_2QWAC_BINDING, net_log.source(),
          NetLogEventPhase::END, [&](NetLogCaptureMode) {
            base::DictValue params;
            params.SetInt("net_error", ERR_FAILED);
            params.SetString("error_description", description);
            return params;
          });
    }
    return X509CertificateRef();
  };
  auto parsed = TwoQwacCertBinding::Parse(binding_text);
  if (auto* error = std::get_if<std::string>(&parsed))
    return fail(2, "binding parsing error: " + *error);
  // A reference into `parsed`, which has to stay alive until the function ends.
  const TwoQwacCertBinding& binding = std::get<TwoQwacCertBinding>(parsed);
  const int64_t now =
      (wall_clock()->Now() - base::WallTime::UnixEpoch()).InSeconds();
  // A binding past its stated expiry vouches for nothing any more.
  if (binding.HasExpiredAt(now))
    return fail(2, "binding parsing error: binding expired");
  // The signature is checked before any path is built, so a binding that was not signed with its
  // own certificate's key costs no path building.
  if (!binding.VerifySignature()) return fail(3, "binding signature invalid");
  CertVerifyResult result;
  if (Verify2QwacInternal(binding.two_qwac_cert(), hostname, &result,
                          net_log) != OK) {
    return fail(0, "2-QWAC cert verify failed");
  }
  // A valid certificate and signature are not enough: the binding must also cover the certificate
  // of this very connection, or a binding issued for another server's certificate could be reused.
  if (!binding.BindsTlsCert(tls_certificate_der))
    return fail(4, "TLS cert not bound");
  Record2Qwac(1);
  SourcedNetLog(net_log).AddEntryWithBoolParams(
      NetLogEventType::CERT_VERIFY_PROC_2QWAC_BINDING,
                                 NetLogEventPhase::END,
                                 "is_valid_2qwac_binding", true);
  return result.verified_cert;
}

// Works on a certificate that has already been parsed, so the error list is empty and only
// certificate and trust are logged.
void CertVerifyProcBuiltin::LogAdditionalCert(
    const SourcedNetLog& net_log, const pki::ParsedCertificate& cert,
    const pki::CertificateTrust& trust) {
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntry(
      NetLogEventType::CERT_VERIFY_PROC_ADDITIONAL_CERT, net_log.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue params = CertParams(cert.cert_buffer(), {});
        params.SetString("trust", trust.ToDebugString());
        return params;
      });
}

void CertVerifyProcBuiltin::AddWithConstraints(
    const SourcedNetLog& net_log, const CertificateWithConstraints& entry,
    const pki::CertificateTrust& trust) {
  // The first trust given to a certificate stays: a second entry for it adds neither trust nor
  // constraints and is not logged.
  if (additional_trust_store_.Contains(entry.certificate.get())) return;
  // Entries without limits are not stored, because CheckExtraConstraints would do nothing for
  // them. For a certificate accepted as a leaf, the path can end in that certificate itself, so
  // its entry is found there too.
  if (!entry.permitted_dns_names.empty() || !entry.permitted_cidrs.empty())
    constrained_anchors_.push_back(entry);
  additional_trust_store_.AddCertificate(entry.certificate, trust);
  LogAdditionalCert(net_log, *entry.certificate, trust);
}

// The order of the lists sets their precedence, since the later steps skip a certificate the store
// already has. One listed both with constraints and as a plain anchor keeps its constraints,
// because the constrained list is handled first. Must run before the procedure is shared, as it
// changes members that verification reads without a lock.
void CertVerifyProcBuiltin::AddAdditionalTrust(
    const SourcedNetLog& net_log, const CertVerifyProcInstanceParams& params) {
  require_ct_delegate_ = params.require_ct_delegate;
  // Makes the anchor's own constraints count and demands basic constraints in it, where a plain
  // anchor from additional_trust_anchors is added without either demand.
  const pki::CertificateTrust constrained_anchor =
      pki::CertificateTrust::ForTrustAnchor()
          .WithEnforceAnchorConstraints()
          .WithRequireAnchorBasicConstraints();
  for (const std::string& spki : params.additional_distrusted_spkis) {
    // Works by key and not by certificate, so it covers any certificate that carries this
    // SubjectPublicKeyInfo.
    additional_trust_store_.AddDistrustedSpki(spki);
    if (net_log.IsCapturing()) {
      net_log.net_log()->AddEntry(
          NetLogEventType::CERT_VERIFY_PROC_ADDITIONAL_CERT, net_log.source(),
          NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
            base::DictValue entry;
            entry.Set("spki", NetLogBinaryValue(spki.data(), spki.size()));
            entry.SetString("trust", pki::CertificateTrust::ForDistrusted()
                                         .ToDebugString());
            return entry;
          });
    }
  }
  for (const CertificateWithConstraints& entry :
       params.additional_trust_anchors_with_constraints) {
    additional_trust_store_.AddCertificate(entry.certificate,
                                           constrained_anchor);
    constrained_anchors_.push_back(entry);
    // Logged with the trust really given, constraints included.
    LogAdditionalCert(net_log, *entry.certificate, constrained_anchor);
  }
  for (const CertificateWithConstraints& entry : params.additional_trust_leafs)
    AddWithConstraints(net_log, entry, pki::CertificateTrust::ForTrustedLeaf());
  for (const CertificateWithConstraints& entry :
       params.additional_trust_anchors_and_leafs) {
    AddWithConstraints(net_log, entry,
                       pki::CertificateTrust::ForTrustAnchorOrLeaf()
                           .WithEnforceAnchorConstraints()
                           .WithRequireAnchorBasicConstraints());
  }
  // For lists whose entries carry no names of their own. The certificates of
  // additional_untrusted_authorities pass through here last, with unspecified trust: they can help
  // to build a path but cannot end one.
  auto add_plain = [&](const auto& certs, const pki::CertificateTrust& trust) {
    for (const auto& cert : certs) {
      if (additional_trust_store_.Contains(cert.get())) continue;
      additional_trust_store_.AddCertificate(cert, trust);
      LogAdditionalCert(net_log, *cert, trust);
    }
  };
  add_plain(params.additional_trust_anchors_with_enforced_constraints,
            constrained_anchor);
  add_plain(params.additional_trust_anchors,
            pki::CertificateTrust::ForTrustAnchor());
  add_plain(params.additional_untrusted_authorities,
            pki::CertificateTrust::ForUnspecified());
}

}  // namespace

std::shared_ptr<CertVerifyProc> CreateCertVerifyProcBuiltin(
    std::shared_ptr<const CRLSet> crl_set,
    std::unique_ptr<SystemTrustStore> system_trust_store,
    const CertVerifyProcInstanceParams& instance_params,
    std::optional<NetworkTimeTracker> network_time_tracker,
    const BuiltinVerifyEnvironment& environment) {
  // Created as the concrete type because AddAdditionalTrust is not part of the base class. It runs
  // before the pointer is returned, so no other thread can see the procedure half filled.
  auto proc = std::make_shared<CertVerifyProcBuiltin>(
      std::move(crl_set), std::move(system_trust_store),
      std::move(network_time_tracker), environment);
  SourcedNetLog net_log = SourcedNetLog::MakeProcessWide(
      NetLogSourceType::CERT_VERIFY_PROC_CREATED);
  net_log.BeginEvent(NetLogEventType::CERT_VERIFY_PROC_CREATED);
  // Stands between the two events, so the entries for the added certificates appear within the
  // creation event in the log.
  proc->AddAdditionalTrust(net_log, instance_params);
  net_log.EndEvent(NetLogEventType::CERT_VERIFY_PROC_CREATED);
  return proc;
}

void MapPathErrorsToCertStatus(const pki::CertPathErrors& errors,
                               CertStatus* status) {
  // Warnings alone leave the status untouched, so a valid path keeps a status without error bits.
  if (!errors.ContainsHighSeverityErrors()) return;
  namespace ce = pki::cert_errors;
  struct Rule {
    std::vector<pki::CertErrorId> ids;
    CertStatus bit;
  };
  const Rule kRules[] = {
      {{ce::kCertificateRevoked}, CERT_STATUS_REVOKED},
      {{ce::kNoRevocationMechanism}, CERT_STATUS_NO_REVOCATION_MECHANISM},
      {{ce::kUnableToCheckRevocation}, CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
      {{ce::kUnacceptablePublicKey}, CERT_STATUS_WEAK_KEY},
      {{ce::kValidityFailedNotAfter, ce::kValidityFailedNotBefore},
       CERT_STATUS_DATE_INVALID},
      {{ce::kDistrustedByTrustStore, ce::kVerifySignedDataFailed,
        ce::kNoIssuersFound, ce::kSubjectDoesNotMatchIssuer,
        ce::kDeadlineExceeded, ce::kIterationLimitExceeded,
        cert_errors::kPathDoesNotSatisfyRootConstraints},
       CERT_STATUS_AUTHORITY_INVALID},
      {{cert_errors::kPathDoesNotMeetCtRequirements},
       CERT_STATUS_CERTIFICATE_TRANSPARENCY_REQUIRED},
  };
  // The rules do not exclude one another. An expired certificate from an unknown issuer gets both
  // DATE_INVALID and AUTHORITY_INVALID, and MapCertStatusToNetError later picks the latter.
  for (const Rule& rule : kRules) {
    if (std::any_of(rule.ids.begin(), rule.ids.end(),
                    [&](pki::CertErrorId id) { return errors.ContainsError(id); }))
      *status |= rule.bit;
  }
  // Catches high-severity errors that have no rule, such as a name constraint violation, so that a
  // failed path cannot leave a status without an error bit. VerifyInternal and Verify2QwacInternal
  // both CHECK for this.
  if (!IsCertStatusError(*status)) *status |= CERT_STATUS_INVALID;
}

}  // namespace net
