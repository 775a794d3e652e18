#ifndef NET_CERT_PKI_TRUST_STORE_H_
#define NET_CERT_PKI_TRUST_STORE_H_

#include <optional>
#include <string>
#include <string_view>

#include "net/cert/pki/cert_issuer_source.h"

namespace net::pki {

// How far a certificate is trusted. The numbers are kept by callers that
// store trust, so they do not change.
enum class CertificateTrustType {
  DISTRUSTED = 0,
  UNSPECIFIED = 1,
  TRUSTED_ANCHOR = 2,
  TRUSTED_ANCHOR_OR_LEAF = 3,
  TRUSTED_LEAF = 4,
};

// The trust a store gives one certificate: its type and the checks that
// still apply to it. A plain anchor stands for a name and a key only; the
// flags make its validity period and its constraints (basic constraints,
// key usage, name constraints, policies, extended key usage) count too.
struct CertificateTrust {
  static constexpr CertificateTrust ForTrustAnchor() {
    return {CertificateTrustType::TRUSTED_ANCHOR};
  }
  static constexpr CertificateTrust ForTrustAnchorOrLeaf() {
    return {CertificateTrustType::TRUSTED_ANCHOR_OR_LEAF};
  }
  static constexpr CertificateTrust ForTrustedLeaf() {
    return {CertificateTrustType::TRUSTED_LEAF};
  }
  static constexpr CertificateTrust ForUnspecified() {
    return {CertificateTrustType::UNSPECIFIED};
  }
  static constexpr CertificateTrust ForDistrusted() {
    return {CertificateTrustType::DISTRUSTED};
  }

  constexpr CertificateTrust WithEnforceAnchorExpiry(bool value = true) const {
    CertificateTrust copy = *this;
    copy.enforce_anchor_expiry = value;
    return copy;
  }
  constexpr CertificateTrust WithEnforceAnchorConstraints(
      bool value = true) const {
    CertificateTrust copy = *this;
    copy.enforce_anchor_constraints = value;
    return copy;
  }
  // With enforced constraints: the anchor must carry basic constraints
  // saying it is a CA (a root without them is otherwise taken as one).
  constexpr CertificateTrust WithRequireAnchorBasicConstraints(
      bool value = true) const {
    CertificateTrust copy = *this;
    copy.require_anchor_basic_constraints = value;
    return copy;
  }
  // A trusted leaf counts only when it is self-signed.
  constexpr CertificateTrust WithRequireLeafSelfSigned(bool value = true) const {
    CertificateTrust copy = *this;
    copy.require_leaf_selfsigned = value;
    return copy;
  }

  constexpr bool IsTrustAnchor() const {
    return type == CertificateTrustType::TRUSTED_ANCHOR ||
           type == CertificateTrustType::TRUSTED_ANCHOR_OR_LEAF;
  }
  constexpr bool IsTrustLeaf() const {
    return type == CertificateTrustType::TRUSTED_LEAF ||
           type == CertificateTrustType::TRUSTED_ANCHOR_OR_LEAF;
  }
  constexpr bool IsDistrusted() const {
    return type == CertificateTrustType::DISTRUSTED;
  }
  constexpr bool HasUnspecifiedTrust() const {
    return type == CertificateTrustType::UNSPECIFIED;
  }

  // "TRUSTED_ANCHOR+enforce_anchor_expiry+..."; FromDebugString reads the
  // same text back and refuses unknown words.
  std::string ToDebugString() const;
  static std::optional<CertificateTrust> FromDebugString(std::string_view text);

  friend constexpr bool operator==(const CertificateTrust&,
                                   const CertificateTrust&) = default;

  CertificateTrustType type = CertificateTrustType::UNSPECIFIED;
  bool enforce_anchor_expiry = false;
  bool enforce_anchor_constraints = false;
  bool require_anchor_basic_constraints = false;
  bool require_leaf_selfsigned = false;
  // Set only on the trust of a Merkle-tree-certificate anchor: the
  // identifier of the log it stands for, in storage of the trust store
  // that outlives every verification. Nothing in this library builds such
  // paths yet; the verifier's MTC checks key on it.
  std::string_view mtc_anchor_id = {};
};

// A source of issuers that also says how far each certificate is trusted.
class TrustStore : public CertIssuerSource {
 public:
  // The trust of `cert` itself; UNSPECIFIED for one the store does not
  // know.
  virtual CertificateTrust GetTrust(const ParsedCertificate* cert) = 0;

  // Stores answer at once; none starts a slow lookup.
  void AsyncGetIssuersOf(const ParsedCertificate*,
                         std::unique_ptr<Request>* out_req) override {
    out_req->reset();
  }
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_TRUST_STORE_H_
