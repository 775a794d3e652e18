/*
 * Wraps a procedure's own path building in further checks and turns the outcome into one net
 * error. Verify() resets the result, lets VerifyInternal fill in chain, key hashes and status
 * bits, then adds bits of its own to the same status word. The error is recomputed from the whole
 * word through MapCertStatusToNetError, so the order of that function's tables, more than the
 * order of the checks, decides which error the caller sees. The free functions do the single
 * checks on names, validity length, algorithms and keys. What one verification learns is kept in
 * its CertVerifyResult, not in the procedure.
 */
#include "net/cert/cert_verify_proc.h"

#include <openssl/bytestring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/unix_seconds.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/internal/compiled_root_store.h"
#include "net/cert/pki/ocsp.h"
#include "net/cert/pki/pem.h"
#include "net/cert/pki/signature_algorithm.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"
#include "url/canon_host.h"

namespace net {
namespace {

using RCD = RegistryControlledDomains;

// Roots whose certificates may only name hosts under a few suffixes.
constexpr std::string_view kFrenchSuffixes[] = {
    ".fr", ".gp", ".gf", ".mq", ".re", ".yt", ".pm",
    ".bl", ".mf", ".wf", ".pf", ".nc", ".tf"};
constexpr std::string_view kExampleSuffixes[] = {".example.com"};

// The hash is compared with every key hash of a chain, not just the last one, so the suffixes
// apply wherever the key stands. The span points at the static arrays above and owns nothing.
struct NameConstrainedRoot {
  std::array<uint8_t, 32> spki_sha256;
  std::span<const std::string_view> suffixes;
};

const NameConstrainedRoot kNameConstrainedRoots[] = {
    {{0x86, 0xc1, 0x3a, 0x34, 0x08, 0xdd, 0x1a, 0xa7, 0x7e, 0xe8, 0xb6,
      0x94, 0x7c, 0x03, 0x95, 0x87, 0x72, 0xf5, 0x31, 0x24, 0x8c, 0x16,
      0x27, 0xbe, 0xfb, 0x2c, 0x4f, 0x4b, 0x04, 0xd0, 0x44, 0x96},
     kFrenchSuffixes},
    {{0xa2, 0x2a, 0x88, 0x82, 0xba, 0x0c, 0xae, 0x9d, 0xf2, 0xc4, 0x5b,
      0x15, 0xa6, 0x1e, 0xfd, 0xfd, 0x19, 0x6b, 0xb1, 0x09, 0x19, 0xfd,
      0xac, 0x77, 0x9b, 0xd6, 0x08, 0x66, 0xda, 0xa8, 0xd2, 0x88},
     kExampleSuffixes},
};

// Meant for the date constants in this source: a date that cannot be converted stops the process
// at the CHECK instead of producing a wrong limit.
base::WallTime Utc(int year, int month, int day) {
  pki::der::GeneralizedTime time;
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint8_t>(month);
  time.day = static_cast<uint8_t>(day);
  int64_t seconds = 0;
  CHECK(pki::der::GeneralizedTimeToPosixTime(time, &seconds));
  return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
}

// Takes a whole AlgorithmIdentifier TLV and compares only the OID inside it; the parameters that
// may follow the OID play no part.
bool IsWeakSha1Algorithm(pki::der::Input tlv) {
  // RSA PKCS #1 with SHA-1 under both of its OIDs, and ECDSA with SHA-1.
  static constexpr uint8_t kRsaSha1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                         0x0d, 0x01, 0x01, 0x05};
  static constexpr uint8_t kRsaSha1Oiw[] = {0x2b, 0x0e, 0x03, 0x02, 0x1d};
  static constexpr uint8_t kEcdsaSha1[] = {0x2a, 0x86, 0x48, 0xce,
                                           0x3d, 0x04, 0x01};
  CBS cbs, seq, oid;
  CBS_init(&cbs, tlv.data(), tlv.size());
  if (!CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    // An algorithm that cannot be read counts as weak, so HasAcceptableSignatureAlgorithms turns
    // the certificate down instead of letting it through.
    return true;
  }
  const pki::der::Input value(oid);
  return value == pki::der::Input(kRsaSha1) ||
         value == pki::der::Input(kRsaSha1Oiw) ||
         value == pki::der::Input(kEcdsaSha1);
}

// Both algorithms of the certificate parse, agree, and are not SHA-1.
bool HasAcceptableSignatureAlgorithms(const CRYPTO_BUFFER* buffer) {
  std::span<const uint8_t> outer, tbs;
  if (!GetSignatureAlgorithmPair(CertBufferBytes(buffer), &outer, &tbs))
    return false;
  const auto outer_algorithm =
      pki::ParseSignatureAlgorithm(pki::der::Input(outer));
  const auto tbs_algorithm = pki::ParseSignatureAlgorithm(pki::der::Input(tbs));
  // The parsed values are compared, not the bytes, so two encodings that parse to the same
  // algorithm agree. An algorithm the parser does not accept already fails here, before the SHA-1
  // test.
  if (!outer_algorithm || !tbs_algorithm || *outer_algorithm != *tbs_algorithm)
    return false;
  return !IsWeakSha1Algorithm(pki::der::Input(outer));
}

// Returns null when parsing fails and drops the reasons. Invalid serial numbers are allowed, so
// they alone do not stop the OCSP check or the name metric. The const_cast is there for UpRef,
// which adds a reference to the buffer; the bytes are shared, not copied.
std::shared_ptr<const pki::ParsedCertificate> ParseLenient(
    const CRYPTO_BUFFER* buffer) {
  pki::ParseCertificateOptions options;
  options.allow_invalid_serial_numbers = true;
  pki::CertErrors errors;
  return pki::ParsedCertificate::Create(
      bssl::UpRef(const_cast<CRYPTO_BUFFER*>(buffer)), options, &errors);
}

// The view points into the hash passed in, so it must not outlive that object.
std::string_view SpkiHashView(const PublicKeyHash& hash) {
  return {reinterpret_cast<const char*>(hash.Bytes().data()),
          hash.Bytes().size()};
}

const char* KeyTypeName(PublicKeyType type) {
  switch (type) {
    case PublicKeyType::kRsa:
      return "RSA";
    case PublicKeyType::kEcdsa:
      return "ECDSA";
    case PublicKeyType::kUnknown:
      return "Unknown";
  }
  // Reached only by a value outside the enumerators above; the switch has no default label.
  CHECK(false) << "unknown key type";
  return "";
}

// Key sizes in bits that each get a bucket of their own: RSA (and keys of
// an unknown kind), then ECDSA.
constexpr int32_t kRsaKeySizes[] = {512,  768,  1024, 1536, 2048,
                                    3072, 4096, 8192, 16384};
constexpr int32_t kEcdsaKeySizes[] = {163, 192, 224, 233, 256,
                                      283, 384, 409, 521, 571};

// A histogram name must keep one set of ranges for its lifetime. That holds because the caller
// puts the key type into the name, and the type alone picks the ranges.
void RecordKeySize(const std::string& name, PublicKeyType type, size_t bits) {
  const bool ecdsa = type == PublicKeyType::kEcdsa;
  const std::vector<int32_t> ranges =
      ecdsa ? base::CustomHistogram::RangesFromValues(
                  kEcdsaKeySizes, std::size(kEcdsaKeySizes))
            : base::CustomHistogram::RangesFromValues(
                  kRsaKeySizes, std::size(kRsaKeySizes));
  // The size is clamped before the cast, since a size_t above the int32_t maximum would otherwise
  // change its value in the conversion.
  base::CustomHistogram::FactoryGet(name, ranges, base::kRecordedByHelperFlag)
      ->Add(static_cast<int32_t>(std::min<size_t>(bits, std::numeric_limits<int32_t>::max())));
}

// Records the key sizes of a publicly trusted chain; true when some RSA
// key is shorter than 1024 bits.
bool ExamineKeySizes(const X509Certificate& chain, bool record) {
  const base::WallTime start = chain.valid_start();
  // Both dates must hold for the "BR" name. A certificate valid from 2013-01-01 to 2013-12-31
  // starts late enough but expires before 2014, so it is recorded as "NonBR".
  const bool baseline = start >= Utc(2012, 7, 1) &&
                        chain.valid_expiry() >= Utc(2014, 1, 1);
  const auto buffers = chain.buffers();
  bool weak = false;
  for (size_t i = 0; i < buffers.size(); ++i) {
    size_t bits = 0;
    PublicKeyType type = PublicKeyType::kUnknown;
    X509Certificate::GetPublicKeyInfo(buffers[i].get(), &bits, &type);
    if (record) {
      // The first test wins, so a chain of one certificate is recorded as "Leaf" and not as
      // "Root". A full name reads like "CertificateType2.BR.Leaf.RSA".
      const char* position = i == 0                    ? "Leaf"
                             : i + 1 == buffers.size() ? "Root"
                                                       : "Intermediate";
      RecordKeySize(std::string("CertificateType2.") +
                        (baseline ? "BR" : "NonBR") + "." + position + "." +
                        KeyTypeName(type),
                    type, bits);
    }
    // Runs whether or not sizes are recorded. Only RSA keys can be weak here: 1023 bits is weak
    // and 1024 is not, while short ECDSA keys and keys of unknown type pass.
    if (type == PublicKeyType::kRsa && bits < 1024) weak = true;
  }
  return weak;
}

std::string PemText(std::string_view bytes, const char* label) {
  return pki::PEMEncode(bytes, label);
}

}  // namespace

// Adds the monotonic time since synchronisation to the network time obtained then. The wall clock
// serves only as a cross-check: when the two clocks disagree too much, one of them cannot be
// relied on and no time is given. The outputs are written on success only.
bool NetworkTimeTracker::GetTime(base::WallTime wall_now,
                                 base::MonotonicTime monotonic_now,
                                 base::WallTime* network_time,
                                 base::TimeDelta* uncertainty) const {
  const base::TimeDelta wall_elapsed = wall_now - sync_wall_time;
  const base::TimeDelta monotonic_elapsed =
      monotonic_now - sync_monotonic_time;
  base::TimeDelta divergence;
  if (!wall_elapsed.IsInf()) {
    // A step back of up to 999 microseconds is tolerated; from 1000 on the call fails.
    if (wall_elapsed < base::TimeDelta::FromMicroseconds(-999)) return false;
    divergence = monotonic_elapsed - wall_elapsed;
  } else {
    if (wall_now < sync_wall_time) return false;
    // An infinite wall difference cannot be subtracted in a useful way, so the divergence is set
    // to the maximum, which the limit below then refuses.
    divergence = base::TimeDelta::Max();
  }
  // The limit holds in both directions. With 10 seconds passed on the wall clock and 75 on the
  // monotonic one, the divergence is 65 seconds and the call fails; with 70 against 10 it is
  // exactly 60 and passes.
  if ((divergence < base::TimeDelta() ? -divergence : divergence) >
      base::TimeDelta::FromSeconds(60)) return false;
  *network_time = sync_network_time + monotonic_elapsed;
  if (uncertainty) *uncertainty = divergence + sync_uncertainty;
  return true;
}

constexpr base::Feature kVerifyQWACs{"VerifyQWACs",
                                     base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kSelfSignedLocalNetworkInterstitial{
    "SelfSignedLocalNetworkInterstitial", base::FEATURE_DISABLED_BY_DEFAULT};

// The feature states are read once, when the environment is built. A procedure keeps its own copy,
// so a later change of a feature does not reach procedures that already exist.
BuiltinVerifyEnvironment::BuiltinVerifyEnvironment()
    : verify_qwacs(base::IsFeatureEnabled(kVerifyQWACs)),
      self_signed_local_network_interstitial(
          base::IsFeatureEnabled(kSelfSignedLocalNetworkInterstitial)) {}

// Starts with the built-in CRL set because the CertVerifyProc constructor insists on having one.
CertVerifyProcImplParams::CertVerifyProcImplParams()
    : crl_set(BuiltinCRLSet()) {}
CertVerifyProcImplParams::CertVerifyProcImplParams(
    const CertVerifyProcImplParams&) = default;
CertVerifyProcImplParams& CertVerifyProcImplParams::operator=(
    const CertVerifyProcImplParams&) = default;
CertVerifyProcImplParams::~CertVerifyProcImplParams() = default;

CertVerifyProcInstanceParams::CertVerifyProcInstanceParams() = default;
CertVerifyProcInstanceParams::CertVerifyProcInstanceParams(
    const CertVerifyProcInstanceParams&) = default;
CertVerifyProcInstanceParams& CertVerifyProcInstanceParams::operator=(
    const CertVerifyProcInstanceParams&) = default;
CertVerifyProcInstanceParams::~CertVerifyProcInstanceParams() = default;

// A null clock selects the process default. The clock is kept as a plain pointer, so one passed in
// must outlive the procedure.
CertVerifyProc::CertVerifyProc(std::shared_ptr<const CRLSet> crl_set,
                               base::WallClockSource* wall_clock)
    : crl_set_(std::move(crl_set)),
      wall_clock_(wall_clock
                      ? wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()) {
  CHECK(crl_set_) << "a verification procedure needs a CRL set";
}

CertVerifyProc::~CertVerifyProc() = default;

// Null is the "does not verify" answer, which a procedure without support for these bindings gives
// for every input.
X509CertificateRef CertVerifyProc::Verify2QwacBinding(
    std::string_view, std::string_view, std::span<const uint8_t>,
    const SourcedNetLog&) const {
  return nullptr;
}

// Sets the status bit as well as returning the error, so that the two agree as they do for other
// failures.
int CertVerifyProc::Verify2QwacInternal(const X509CertificateRef&,
                                        std::string_view,
                                        CertVerifyResult* result,
                                        const SourcedNetLog&) const {
  result->cert_status |= CERT_STATUS_INVALID;
  return ERR_CERT_INVALID;
}

// There is no early return: after VerifyInternal every check still runs even when an error is
// already known, so the status word collects all problems and the BEGIN log entry gets its END.
int CertVerifyProc::Verify(const X509CertificateRef& cert,
                           std::string_view hostname,
                           std::string_view ocsp_response,
                           std::string_view sct_list, int flags,
                           CertVerifyResult* result,
                           const SourcedNetLog& net_log) const {
  CHECK(cert);
  CHECK(result);
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC, net_log.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.SetList("certificates", cert->ChainToNetLogList());
          if (!ocsp_response.empty()) {
            params.SetString("stapled_ocsp_response",
                             PemText(ocsp_response, "NETLOG OCSP RESPONSE"));
          }
          if (!sct_list.empty())
            params.SetString("tls_sct_list",
                             PemText(sct_list, "NETLOG SCT LIST"));
          params.Set("host", NetLogStringValue(hostname));
          params.SetInt("verify_flags", flags);
          params.Set("crlset_sequence",
                     NetLogNumberValue(int64_t{crl_set_->sequence()}));
          if (crl_set_->IsExpired(wall_clock_)) params.SetBool("crlset_is_expired", true);
          return params;
        });
  }

  // Path building and revocation checks may block: the worker that runs
  // this may bring up another thread meanwhile.
  base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::MAY_BLOCK);
  // The order matters: Reset() clears what the caller's result held, then the input chain is put
  // in as a fallback, so a VerifyInternal that returns early still leaves the non-null chain that
  // the CHECK and the later steps need.
  result->Reset();
  result->verified_cert = cert;
  int rv = VerifyInternal(cert, hostname, ocsp_response, sct_list, flags,
                          result, net_log);
  CHECK(result->verified_cert);
  // On success there must be one key hash per certificate, since the interception and name
  // constraint checks below look only at the hashes; a missing hash would skip a certificate
  // silently.
  if (rv == OK) {
    CHECK_EQ(result->verified_cert->buffers().size(),
             result->public_key_hashes.size());
  }
  const X509Certificate& chain = *result->verified_cert;
  // Recomputes the error from the whole status word. Call it only after setting an error bit,
  // because MapCertStatusToNetError stops the process when it finds none.
  auto map = [&] { rv = MapCertStatusToNetError(result->cert_status); };

  const auto buffers = chain.buffers();
  if (buffers.size() > 1) {
    // The last certificate is left out, so a root that signs itself with SHA-1 does not spoil the
    // chain. With three certificates, indexes 0 and 1 are examined. A chain of one is not examined
    // at all.
    for (size_t i = 0; i + 1 < buffers.size(); ++i) {
      if (!HasAcceptableSignatureAlgorithms(buffers[i].get())) {
        result->cert_status |= CERT_STATUS_INVALID;
        map();
        break;
      }
    }
  }

  if (!cert->MatchesHostname(hostname)) {
    result->cert_status |= CERT_STATUS_COMMON_NAME_INVALID;
    map();
  }

  // Skipped when VerifyInternal has already recorded a verdict on the stapled response, so that
  // verdict is not overwritten.
  if (result->ocsp_response_status == kOcspResponseNotChecked)
    CheckStapledOcsp(ocsp_response, result);

  // A known interception key blocks only a chain that is also revoked. Otherwise the bit is
  // informational and rv stays as it was. The first matching key settles it.
  for (const PublicKeyHash& hash : result->public_key_hashes) {
    if (!crl_set_->IsKnownInterceptionKey(SpkiHashView(hash))) continue;
    if (result->cert_status & CERT_STATUS_REVOKED) {
      result->cert_status |= CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED;
      map();
    } else {
      result->cert_status |= CERT_STATUS_KNOWN_INTERCEPTION_DETECTED;
    }
    break;
  }

  std::vector<std::string> dns_names, ip_addresses;
  cert->ReadSubjectAltNames(&dns_names, &ip_addresses);
  // The names come from the caller's leaf, while the key hashes come from the path that was built,
  // so the constraints follow the root really used.
  if (HasNameConstraintsViolation(result->public_key_hashes,
                                  cert->subject().common_name, dns_names,
                                  ip_addresses)) {
    result->cert_status |= CERT_STATUS_NAME_CONSTRAINT_VIOLATION;
    map();
  }

  // An rv that is not a certificate error is kept, so a weak key does not hide a failure of
  // another kind; the bit is set in either case.
  if (ExamineKeySizes(chain, result->is_issued_by_known_root)) {
    result->cert_status |= CERT_STATUS_WEAK_KEY;
    if (rv == OK || IsCertificateNetError(rv)) map();
  }

  if (result->is_issued_by_known_root) {
    // From here on an earlier error stands. If the validity is too long and the name is not
    // unique, both bits are set, but the second test no longer finds rv at OK and leaves it alone.
    if (HasTooLongValidity(*cert)) {
      result->cert_status |= CERT_STATUS_VALIDITY_TOO_LONG;
      if (rv == OK) map();
    }
    if (IsHostnameNonUnique(hostname)) {
      result->cert_status |= CERT_STATUS_NON_UNIQUE_NAME;
      if (rv == OK) map();
    }
  }

  if (rv == OK) {
    int32_t id = 0;
    // The first listed key in the order of the hashes gives the sample. When none is listed, 0 is
    // recorded, and the second histogram tells whether the root was nevertheless a known one.
    for (const PublicKeyHash& hash : result->public_key_hashes) {
      id = TrustAnchorHistogramIdForSpki(hash.Bytes());
      if (id != 0) break;
    }
    base::RecordHistogramSparse("Net.Certificate.TrustAnchor.Verify", id);
    if (id == 0) {
      base::RecordHistogramBoolean("Net.Certificate.TrustAnchor.VerifyOutOfDate",
                                   result->is_issued_by_known_root);
    }
  }

  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFY_PROC, net_log.source(),
        NetLogEventPhase::END,
        [&](NetLogCaptureMode) { return result->ToValue(rv); });
  }
  return rv;
}

// Needs the leaf and its issuer to judge the response. It only fills in the two OCSP fields and
// sets no status bit, so a bad or missing response does not fail the verification here.
void CertVerifyProc::CheckStapledOcsp(std::string_view ocsp_response,
                                      CertVerifyResult* result) const {
  if (ocsp_response.empty()) {
    result->ocsp_response_status = kOcspResponseMissing;
    result->ocsp_revocation_status = kOcspRevocationUnknown;
    return;
  }
  const auto buffers = result->verified_cert->buffers();
  const CRYPTO_BUFFER* leaf_buffer = buffers[0].get();
  const CRYPTO_BUFFER* issuer_buffer = nullptr;
  if (buffers.size() > 1) {
    issuer_buffer = buffers[1].get();
  } else if (X509Certificate::IsSelfSigned(leaf_buffer)) {
    // A self-signed certificate standing alone is its own issuer. A lone certificate that is not
    // self-signed has no issuer to check the response against and stays unchecked.
    issuer_buffer = leaf_buffer;
  } else {
    result->ocsp_response_status = kOcspResponseNotChecked;
    result->ocsp_revocation_status = kOcspRevocationUnknown;
    return;
  }
  auto leaf = ParseLenient(leaf_buffer);
  auto issuer = ParseLenient(issuer_buffer);
  if (!leaf || !issuer) {
    result->ocsp_response_status =
        static_cast<uint32_t>(pki::OCSPResponseDetails::NOT_CHECKED);
    return;
  }
  pki::OCSPResponseDetails details = pki::OCSPResponseDetails::NOT_CHECKED;
  const int64_t now_seconds = base::WallTimeToUnixSeconds(wall_clock_->Now());
  const pki::OCSPRevocationStatus status =
      pki::CheckOCSP(pki::der::Input(ocsp_response), *leaf, *issuer,
                     now_seconds, 604800, &details);
  result->ocsp_response_status = static_cast<uint32_t>(details);
  result->ocsp_revocation_status = static_cast<uint32_t>(status);
}

// Returns the error of the first rule that matches, so the tables are in order of severity. For
// DATE_INVALID together with REVOKED the first table already answers ERR_CERT_REVOKED.
int MapCertStatusToNetError(CertStatus status) {
  struct Rule {
    CertStatus bit;
    int error;
  };
  static constexpr Rule kRules[] = {
      {CERT_STATUS_INVALID, ERR_CERT_INVALID},
      {CERT_STATUS_PINNED_KEY_MISSING, ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN},
      {CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED,
       ERR_CERT_KNOWN_INTERCEPTION_BLOCKED},
      {CERT_STATUS_REVOKED, ERR_CERT_REVOKED},
  };
  for (const Rule& rule : kRules) {
    if (status & rule.bit) return rule.error;
  }
  // The local-network bit takes precedence over an unknown authority, so the status falls through
  // to the later table. There a wrong host name still comes first: AUTHORITY_INVALID,
  // SELF_SIGNED_LOCAL_NETWORK and COMMON_NAME_INVALID together give ERR_CERT_COMMON_NAME_INVALID.
  if ((status & CERT_STATUS_AUTHORITY_INVALID) &&
      !(status & CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK)) {
    return ERR_CERT_AUTHORITY_INVALID;
  }
  static constexpr Rule kLaterRules[] = {
      {CERT_STATUS_COMMON_NAME_INVALID, ERR_CERT_COMMON_NAME_INVALID},
      {CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK,
       ERR_CERT_SELF_SIGNED_LOCAL_NETWORK},
      {CERT_STATUS_CERTIFICATE_TRANSPARENCY_REQUIRED,
       ERR_CERTIFICATE_TRANSPARENCY_REQUIRED},
      {CERT_STATUS_NAME_CONSTRAINT_VIOLATION,
       ERR_CERT_NAME_CONSTRAINT_VIOLATION},
      {CERT_STATUS_WEAK_SIGNATURE_ALGORITHM, ERR_CERT_WEAK_SIGNATURE_ALGORITHM},
      {CERT_STATUS_WEAK_KEY, ERR_CERT_WEAK_KEY},
      {CERT_STATUS_DATE_INVALID, ERR_CERT_DATE_INVALID},
      {CERT_STATUS_VALIDITY_TOO_LONG, ERR_CERT_VALIDITY_TOO_LONG},
      {CERT_STATUS_NON_UNIQUE_NAME, ERR_CERT_NON_UNIQUE_NAME},
      {CERT_STATUS_UNABLE_TO_CHECK_REVOCATION,
       ERR_CERT_UNABLE_TO_CHECK_REVOCATION},
      {CERT_STATUS_NO_REVOCATION_MECHANISM, ERR_CERT_NO_REVOCATION_MECHANISM},
  };
  for (const Rule& rule : kLaterRules) {
    if (status & rule.bit) return rule.error;
  }
  // Callers must have set at least one bit that has a rule; a status without one ends here.
  CHECK(false) << "no error for certificate status " << status;
  return ERR_FAILED;
}

bool HasTooLongValidity(const X509Certificate& cert) {
  const base::WallTime start = cert.valid_start();
  const base::WallTime expiry = cert.valid_expiry();
  // Without two finite dates in the right order there is no length to measure, so such a
  // certificate counts as too long.
  if (start.IsNull() || expiry.IsNull() || start.IsMax() || expiry.IsMax() ||
      expiry < start) {
    return true;
  }
  int64_t limit_days = 47;
  // The limit depends on the start date, and a start exactly on a boundary gets the shorter limit.
  // A 300-day certificate starting on 2026-03-01 is within 398 days; the same length starting on
  // 2026-06-01 exceeds 200 and is too long.
  if (start < Utc(2026, 3, 15)) {
    limit_days = 398;
  } else if (start < Utc(2027, 3, 15)) {
    limit_days = 200;
  } else if (start < Utc(2029, 3, 15)) {
    limit_days = 100;
  }
  // A validity of exactly the limit is still allowed.
  return expiry - start > base::TimeDelta::FromDays(limit_days);
}

// One name outside the suffixes is enough to fail. IP addresses and names without a known registry
// are passed over, so an empty list is permitted.
bool AreNamesPermitted(const std::vector<std::string>& names,
                       std::span<const std::string_view> suffixes) {
  for (const std::string& name : names) {
    url::CanonHostInfo info;
    const std::string host = CanonicalizeHost(name, &info);
    if (info.IsIPAddress()) continue;
    // No registry-controlled domain: none (0), or no host at all (an empty
    // name, or one that does not canonicalise).
    const size_t registry =
        RCD::GetRegistryLength(host, RCD::ExcludeUnknown, RCD::IncludePrivate)
            .length;
    if (registry == 0 || registry == RCD::kNoRegistry) continue;
    const bool permitted = std::any_of(
        suffixes.begin(), suffixes.end(), [&](std::string_view suffix) {
          // The host must be longer than the suffix, and the suffix starts with a dot. For
          // ".example.com", "a.example.com" is permitted, while "example.com" and "badexample.com"
          // are not.
          return host.size() > suffix.size() &&
                 base::HasSuffix(host, suffix,
                                 base::CaseSensitivity::kInsensitiveAscii);
        });
    if (!permitted) return false;
  }
  return true;
}

bool HasNameConstraintsViolation(const std::vector<PublicKeyHash>& hashes,
                                 const std::string& common_name,
                                 const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses) {
  for (const NameConstrainedRoot& root : kNameConstrainedRoots) {
    for (const PublicKeyHash& hash : hashes) {
      if (!std::equal(root.spki_sha256.begin(), root.spki_sha256.end(),
                      hash.Bytes().begin())) {
        continue;
      }
      // The common name stands in only when the certificate has neither DNS names nor IP
      // addresses. With IP addresses alone the list is empty, and an empty list is permitted.
      const std::vector<std::string> names =
          dns_names.empty() && ip_addresses.empty()
              ? std::vector<std::string>{common_name}
              : dns_names;
      if (!AreNamesPermitted(names, root.suffixes)) return true;
    }
  }
  return false;
}

// Walks the DER just far enough to reach both fields. The results are views into `der` that
// include tag and length, so they live only as long as the input. `*tbs` may already be written
// when the function returns false, so use neither output then.
bool GetSignatureAlgorithmPair(std::span<const uint8_t> der,
                               std::span<const uint8_t>* outer,
                               std::span<const uint8_t>* tbs) {
  CBS input, cert, tbs_cert, element;
  CBS_init(&input, der.data(), der.size());
  if (!CBS_get_asn1(&input, &cert, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&cert, &tbs_cert, CBS_ASN1_SEQUENCE)) {
    return false;
  }
  // The version is optional because a version 1 certificate leaves it out. The serial number has
  // to be stepped over before the signature field can be read.
  constexpr unsigned kVersionTag =
      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0;
  if (!CBS_get_optional_asn1(&tbs_cert, nullptr, nullptr, kVersionTag) ||
      !CBS_get_asn1(&tbs_cert, nullptr, CBS_ASN1_INTEGER) ||
      !CBS_get_asn1_element(&tbs_cert, &element, CBS_ASN1_SEQUENCE)) {
    return false;
  }
  *tbs = {CBS_data(&element), CBS_len(&element)};
  // `cert` now stands just behind the TBS part, since reading that part moved it on, so the next
  // element is the outer algorithm.
  if (!CBS_get_asn1_element(&cert, &element, CBS_ASN1_SEQUENCE)) return false;
  *outer = {CBS_data(&element), CBS_len(&element)};
  return true;
}

int32_t TrustAnchorHistogramIdForSpki(std::span<const uint8_t, 32> hash) {
  return CompiledTrustAnchorIdForSpki(hash);
}

// Samples: 0 when a certificate does not parse, 1 when each issuer name equals the next subject
// byte for byte, 2 when some pair differs, 3 for a single certificate. Chains to known roots are
// not recorded.
void RecordNameNormalizationMetric(std::string_view histogram_suffix,
                                   const X509Certificate& verified_cert,
                                   bool is_issued_by_known_root) {
  if (is_issued_by_known_root) return;
  const auto buffers = verified_cert.buffers();
  int32_t sample = 1;
  if (buffers.size() == 1) {
    sample = 3;
  } else {
    std::vector<std::shared_ptr<const pki::ParsedCertificate>> parsed;
    for (const CertBuffer& buffer : buffers) {
      auto cert = ParseLenient(buffer.get());
      if (!cert) {
        sample = 0;
        break;
      }
      parsed.push_back(std::move(cert));
    }
    // The condition on `sample` skips the comparison after a parse failure and ends it at the
    // first differing pair.
    for (size_t i = 0; sample == 1 && i + 1 < parsed.size(); ++i) {
      if (parsed[i]->tbs().issuer_tlv != parsed[i + 1]->tbs().subject_tlv)
        sample = 2;
    }
  }
  base::RecordHistogramExactLinear(
      std::string("Net.CertVerifier.NameNormalizationPrivateRoots") +
          std::string(histogram_suffix),
      sample, 4);
}

}  // namespace net
