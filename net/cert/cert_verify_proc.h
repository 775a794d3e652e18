// CertVerifyProc: the blocking, thread-safe verification procedure that
// the multi-threaded verifier runs on worker threads. Verify() wraps the
// procedure's own VerifyInternal with the checks every verification gets,
// whatever built the path: signature algorithms of the chain, the host
// name, a stapled OCSP response, known interception keys, two roots'
// hard-wired name constraints, weak keys, and for publicly trusted chains
// the validity length and non-unique names. Immutable once created, so
// any number of threads may verify on one procedure at once.

#ifndef NET_CERT_CERT_VERIFY_PROC_H_
#define NET_CERT_CERT_VERIFY_PROC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/public_key_hash.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/crl_set.h"
#include "net/cert/internal/trust_store_vellum.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/x509_certificate.h"
#include "net/log/sourced_net_log.h"

namespace net {

// A time obtained from the network at one moment, carried forward by the
// monotonic clock.
struct NetworkTimeTracker {
  base::WallTime sync_wall_time;
  base::MonotonicTime sync_monotonic_time;
  base::WallTime sync_network_time;
  base::TimeDelta sync_uncertainty;

  // The network time now; false when the wall clock went back by a
  // millisecond or more, or wall and monotonic clocks diverged by more
  // than a minute since synchronisation.
  bool GetTime(base::WallTime wall_now, base::MonotonicTime monotonic_now,
               base::WallTime* network_time,
               base::TimeDelta* uncertainty) const;
};

extern const base::Feature kVerifyQWACs;
extern const base::Feature kSelfSignedLocalNetworkInterstitial;

// What a procedure reads from the process: feature states and clocks.
// Tests set their own.
class CTPolicyEnforcer;
class CTVerifier;
class RequireCTDelegate;

struct BuiltinVerifyEnvironment {
  BuiltinVerifyEnvironment();

  bool verify_qwacs;
  bool self_signed_local_network_interstitial;
  // The null verifier and enforcer (CT never enabled) when null; not owned.
  const CTVerifier* ct_verifier = nullptr;
  const CTPolicyEnforcer* ct_policy_enforcer = nullptr;
  // The system's clocks when null.
  base::WallClockSource* wall_clock = nullptr;
  base::MonotonicClockSource* monotonic_clock = nullptr;
};

// An additional anchor or leaf with names its chains may use.
struct CertificateWithConstraints {
  struct IpRange {
    std::vector<uint8_t> address;  // 4 or 16 bytes
    std::vector<uint8_t> mask;     // the same length
  };
  std::shared_ptr<const pki::ParsedCertificate> certificate;
  std::vector<std::string> permitted_dns_names;
  std::vector<IpRange> permitted_cidrs;
};

// The process-level inputs of procedure creation.
struct CertVerifyProcImplParams {
  CertVerifyProcImplParams();
  CertVerifyProcImplParams(const CertVerifyProcImplParams&);
  CertVerifyProcImplParams& operator=(const CertVerifyProcImplParams&);
  ~CertVerifyProcImplParams();

  std::shared_ptr<const CRLSet> crl_set;
  std::optional<NetworkTimeTracker> network_time_tracker;
  // Replaces the compiled-in root store.
  std::optional<RootStoreData> root_store_data;
  // The MTC log metadata the root store loads its MTC anchors against.
  std::optional<MtcMetadata> root_store_extra;
  BuiltinVerifyEnvironment environment;
};

// The per-context trust additions.
struct CertVerifyProcInstanceParams {
  CertVerifyProcInstanceParams();
  CertVerifyProcInstanceParams(const CertVerifyProcInstanceParams&);
  CertVerifyProcInstanceParams& operator=(const CertVerifyProcInstanceParams&);
  ~CertVerifyProcInstanceParams();

  std::vector<std::shared_ptr<const pki::ParsedCertificate>>
      additional_trust_anchors;
  std::vector<std::shared_ptr<const pki::ParsedCertificate>>
      additional_trust_anchors_with_enforced_constraints;
  std::vector<CertificateWithConstraints>
      additional_trust_anchors_with_constraints;
  std::vector<CertificateWithConstraints> additional_trust_leafs;
  std::vector<CertificateWithConstraints> additional_trust_anchors_and_leafs;
  std::vector<std::shared_ptr<const pki::ParsedCertificate>>
      additional_untrusted_authorities;
  // Whole SubjectPublicKeyInfo TLVs.
  std::vector<std::string> additional_distrusted_spkis;
  // Per-host exceptions to the CT requirement; none in this program.
  std::shared_ptr<const RequireCTDelegate> require_ct_delegate;
};

class CertVerifyProc {
 public:
  explicit CertVerifyProc(std::shared_ptr<const CRLSet> crl_set,
                          base::WallClockSource* wall_clock = nullptr);
  CertVerifyProc(const CertVerifyProc&) = delete;
  CertVerifyProc& operator=(const CertVerifyProc&) = delete;
  virtual ~CertVerifyProc();

  // Blocking. `flags` are CertVerifyProcFlags. Returns OK or the error the
  // result's status maps to.
  [[nodiscard]] int Verify(const X509CertificateRef& cert,
                           std::string_view hostname,
                           std::string_view ocsp_response,
                           std::string_view sct_list, int flags,
                           CertVerifyResult* result,
                           const SourcedNetLog& net_log) const;

  // The certificate a two-QWAC binding names, when it verifies.
  virtual X509CertificateRef Verify2QwacBinding(
      std::string_view binding, std::string_view hostname,
      std::span<const uint8_t> tls_certificate_der,
      const SourcedNetLog& net_log) const;

  const std::shared_ptr<const CRLSet>& crl_set() const { return crl_set_; }

 protected:
  [[nodiscard]] virtual int Verify2QwacInternal(
      const X509CertificateRef& cert, std::string_view hostname,
      CertVerifyResult* result, const SourcedNetLog& net_log) const;
  [[nodiscard]] virtual int VerifyInternal(
      const X509CertificateRef& cert, std::string_view hostname,
      std::string_view ocsp_response, std::string_view sct_list, int flags,
      CertVerifyResult* result, const SourcedNetLog& net_log) const = 0;

  base::WallClockSource* wall_clock() const { return wall_clock_; }

 private:
  void CheckStapledOcsp(std::string_view ocsp_response,
                        CertVerifyResult* result) const;

  const std::shared_ptr<const CRLSet> crl_set_;
  base::WallClockSource* const wall_clock_;
};

// The error for a status word with at least one error bit.
[[nodiscard]] int MapCertStatusToNetError(CertStatus status);

// Longer than the longest validity allowed for a publicly trusted leaf
// issued at its notBefore.
bool HasTooLongValidity(const X509Certificate& cert);

// A chain through one of the roots with hard-wired name constraints names
// a host outside them.
bool HasNameConstraintsViolation(const std::vector<PublicKeyHash>& hashes,
                                 const std::string& common_name,
                                 const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses);
bool AreNamesPermitted(const std::vector<std::string>& names,
                       std::span<const std::string_view> suffixes);

// The outer signatureAlgorithm and the TBS "signature" TLVs of a DER
// certificate.
bool GetSignatureAlgorithmPair(std::span<const uint8_t> der,
                               std::span<const uint8_t>* outer,
                               std::span<const uint8_t>* tbs);

// The trust-anchor metric's identifier of a root key; 0 when not listed.
int32_t TrustAnchorHistogramIdForSpki(std::span<const uint8_t, 32> hash);

void RecordNameNormalizationMetric(std::string_view histogram_suffix,
                                   const X509Certificate& verified_cert,
                                   bool is_issued_by_known_root);

}  // namespace net

#endif  // NET_CERT_CERT_VERIFY_PROC_H_
