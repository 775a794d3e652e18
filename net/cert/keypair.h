// KeyPair: sole owner of one BoringSSL key (public, or public and private),
// with generation, import and export in the DER forms that certificates,
// pins and stored keys use, and one-shot signing.
//
//   KeyPair key = GenerateEcP256();
//   std::vector<uint8_t> spki = ExportEVPPublicKey(key);
//   std::vector<uint8_t> sig = Sign(SignatureAlgorithm::kEcdsaSha256, key, data);
//
// Imports report failure with an empty result. Generation, export and
// signing fail only on memory exhaustion or misuse (a key of the wrong
// kind), which stop the process. The operations that parse or generate
// leave the calling thread's library error queue empty, whatever the
// outcome, so a failure here never surfaces in a later, unrelated call.

#ifndef NET_CERT_KEYPAIR_H_
#define NET_CERT_KEYPAIR_H_

#include <openssl/base.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crypto {

// Key kinds as the library numbers them.
enum KeyKind : int {
  kKeyKindRsa = 6,
  kKeyKindEc = 408,
  kKeyKindX25519 = 948,
  kKeyKindEd25519 = 949,
  kKeyKindMlDsa44 = 967,
  kKeyKindMlDsa65 = 968,
  kKeyKindMlDsa87 = 969,
};

// The library's number of the P-256 curve.
inline constexpr int kCurveP256 = 415;

class KeyPair {
 public:
  // Takes over `key`, which must not be null.
  explicit KeyPair(bssl::UniquePtr<EVP_PKEY> key);
  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(KeyPair&&) noexcept = default;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair();

  EVP_PKEY* key() const { return key_.get(); }
  // One of KeyKind for the kinds this layer handles.
  int kind() const;

 private:
  bssl::UniquePtr<EVP_PKEY> key_;
};

// RSA with public exponent 65537.
KeyPair GenerateRsa(size_t bits);
KeyPair GenerateRsa2048();
// `curve` is the library's curve number.
KeyPair GenerateEc(int curve);
KeyPair GenerateEcP256();

// A PKCS #1 RSAPrivateKey; nothing when it does not parse or bytes follow it.
std::optional<KeyPair> FromRSAPrivateKey(std::span<const uint8_t> der);
// An RFC 5915 ECPrivateKey on P-256; nothing on failure or trailing bytes.
std::optional<KeyPair> FromEcP256PrivateKey(std::span<const uint8_t> der);
// A SubjectPublicKeyInfo of an RSA, EC, X25519, Ed25519 or ML-DSA-44 key.
// A malformed structure, trailing bytes or another kind of key give nothing
// and a warning in the log.
std::optional<KeyPair> FromSubjectPublicKeyInfo(std::span<const uint8_t> der);
// The library key of a SubjectPublicKeyInfo of any kind; null on failure or
// trailing bytes. Logs nothing.
bssl::UniquePtr<EVP_PKEY> ParseSubjectPublicKeyInfo(
    std::span<const uint8_t> der);
// An EC public key on P-256 from an encoded (X9.62) point; nothing when the
// point is not on the curve.
std::optional<KeyPair> PublicKeyFromP256Point(std::span<const uint8_t> point);

// PKCS #1 RSAPrivateKey; the key must be a private RSA key.
std::vector<uint8_t> ToRSAPrivateKey(const KeyPair& key);
// ECPrivateKey without the optional parameters and public key; the key must
// be a private P-256 key.
std::vector<uint8_t> ToEcP256PrivateKey(const KeyPair& key);
// The SubjectPublicKeyInfo of the public half.
std::vector<uint8_t> ExportEVPPublicKey(const KeyPair& key);

bool IsRsaKey(const KeyPair& key);
// An EC key on P-256.
bool IsEcKey(const KeyPair& key);
// Big-endian without leading zeros; the key must be RSA.
std::vector<uint8_t> RsaModulusBytes(const KeyPair& key);
std::vector<uint8_t> RsaExponentBytes(const KeyPair& key);

// The algorithms of Sign. 0-6 need an RSA key, 7-10 an EC key, 11 an
// Ed25519 key, 12 an ML-DSA-44 key.
enum class SignatureAlgorithm : int32_t {
  kRsaPkcs1Sha1 = 0,
  kRsaPkcs1Sha256 = 1,
  kRsaPkcs1Sha384 = 2,
  kRsaPkcs1Sha512 = 3,
  kRsaPssSha256 = 4,
  kRsaPssSha384 = 5,
  kRsaPssSha512 = 6,
  kEcdsaSha1 = 7,
  kEcdsaSha256 = 8,
  kEcdsaSha384 = 9,
  kEcdsaSha512 = 10,
  kEd25519 = 11,
  kMlDsa44 = 12,
};

// A signature by the private `key` over `data`. A key of the wrong kind
// stops the process.
std::vector<uint8_t> Sign(SignatureAlgorithm algorithm, const KeyPair& key,
                          std::span<const uint8_t> data);
// The name the key services use for Sign.
inline std::vector<uint8_t> SignWithKeyPair(SignatureAlgorithm algorithm,
                                            const KeyPair& key,
                                            std::span<const uint8_t> data) {
  return Sign(algorithm, key, data);
}

}  // namespace crypto

#endif  // NET_CERT_KEYPAIR_H_
