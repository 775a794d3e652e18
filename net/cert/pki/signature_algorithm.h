#ifndef NET_CERT_PKI_SIGNATURE_ALGORITHM_H_
#define NET_CERT_PKI_SIGNATURE_ALGORITHM_H_

#include <optional>

#include "net/cert/pki/input.h"

namespace net::pki {

enum class SignatureAlgorithm {
  kRsaPkcs1Sha1,
  kRsaPkcs1Sha256,
  kRsaPkcs1Sha384,
  kRsaPkcs1Sha512,
  kEcdsaSha1,
  kEcdsaSha256,
  kEcdsaSha384,
  kEcdsaSha512,
  // RSASSA-PSS with MGF1 over the same digest and a salt of the digest's
  // length; no other parameter sets are accepted.
  kRsaPssSha256,
  kRsaPssSha384,
  kRsaPssSha512,
  kEd25519,
};

enum class DigestAlgorithm { kNone, kSha1, kSha256, kSha384, kSha512 };

// Parses an AlgorithmIdentifier TLV. RSA PKCS#1 accepts NULL or absent
// parameters (both are found in deployed certificates); ECDSA and Ed25519
// require them absent.
std::optional<SignatureAlgorithm> ParseSignatureAlgorithm(der::Input tlv);

// Parses a digest AlgorithmIdentifier TLV (NULL or absent parameters).
std::optional<DigestAlgorithm> ParseHashAlgorithm(der::Input tlv);

// The digest the algorithm signs with; kNone for Ed25519.
DigestAlgorithm GetDigestAlgorithm(SignatureAlgorithm algorithm);

}  // namespace net::pki

#endif  // NET_CERT_PKI_SIGNATURE_ALGORITHM_H_
