// Certificate checks of a WebTransport server given by fingerprints: the
// leaf is accepted when its SHA-256 digest is one of the fingerprints, it
// is valid now and for at most the maximum validity (14 days for the
// client), and its key type passes the policy. No chain is verified.

#ifndef NET_QUIC_WEB_TRANSPORT_FINGERPRINT_PROOF_VERIFIER_H_
#define NET_QUIC_WEB_TRANSPORT_FINGERPRINT_PROOF_VERIFIER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/quic/web_transport_client.h"

namespace net {

class WebTransportFingerprintProofVerifier {
 public:
  enum class Status : int32_t {
    kValidCertificate = 0,
    kUnknownFingerprint = 1,
    kCertificateParseFailure = 2,
    kExpiryTooLong = 3,
    kExpired = 4,
    kInternalError = 5,
    kDisallowedKeyAlgorithm = 6,
  };

  // `clock` gives the wall time the validity is checked against.
  WebTransportFingerprintProofVerifier(base::WallClockSource* clock,
                                       int max_validity_days);
  virtual ~WebTransportFingerprintProofVerifier();

  // Algorithm "sha-256" (any case) and 32 bytes as colon-separated hex
  // pairs; false (nothing added) for anything else.
  [[nodiscard]] bool AddFingerprint(const CertificateFingerprint& fingerprint);
  // The leaf of `certs` (DER, leaf first).
  [[nodiscard]] Status Verify(const std::vector<std::string>& certs,
                              std::string* details);

 protected:
  // The key policy: every key type by default.
  virtual bool IsKeyTypeAllowedByPolicy(int evp_pkey_type, int curve_nid) const;

 private:
  base::WallClockSource* const clock_;
  const base::TimeDelta max_validity_;
  std::vector<std::array<uint8_t, 32>> fingerprints_;
};

// The client's policy: ECDSA P-256, ECDSA P-384 or Ed25519 keys only.
class KeyPolicyFingerprintProofVerifier
    : public WebTransportFingerprintProofVerifier {
 public:
  using WebTransportFingerprintProofVerifier::WebTransportFingerprintProofVerifier;

 protected:
  bool IsKeyTypeAllowedByPolicy(int evp_pkey_type, int curve_nid) const override;
};

}  // namespace net

#endif  // NET_QUIC_WEB_TRANSPORT_FINGERPRINT_PROOF_VERIFIER_H_
