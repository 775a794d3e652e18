// The digest, signature and key operations that package verification and
// extension loading need, over BoringSSL.

#ifndef EXTENSION_PACKAGE_CRYPTO_H_
#define EXTENSION_PACKAGE_CRYPTO_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace extension_package {

inline constexpr size_t kSha256Length = 32;

// The 32-byte SHA-256 digest of `data`.
std::string Sha256Digest(std::string_view data);

// A streaming SHA-256.
class Sha256Hash {
 public:
  Sha256Hash();
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;
  ~Sha256Hash();

  void Update(std::string_view data);
  // The digest of everything fed; the hash is then spent.
  std::string Finish();

 private:
  SHA256_CTX context_;
};

// False when the lengths differ; otherwise compares in a time that does not
// depend on where the bytes differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// One streaming signature check over a DER SubjectPublicKeyInfo key.
class SignatureVerifier {
 public:
  enum class Algorithm {
    kRsaPkcs1Sha256 = 1,
    kEcdsaSha256 = 2,
  };

  SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;
  SignatureVerifier(SignatureVerifier&&) noexcept;
  SignatureVerifier& operator=(SignatureVerifier&&) noexcept;
  ~SignatureVerifier();

  // False when the key does not parse completely as a key of the
  // algorithm's type, or the verification cannot start.
  [[nodiscard]] bool VerifyInit(Algorithm algorithm, std::string_view signature,
                                std::string_view public_key_der);
  void VerifyUpdate(std::string_view data);
  // Whether the signature is valid over everything fed.
  [[nodiscard]] bool VerifyFinal();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct PrivateKeyRelease {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyRelease>;

// A new 2048-bit RSA key pair; null on failure.
PrivateKey GenerateRsa2048();
// The public half as DER SubjectPublicKeyInfo; empty on failure.
std::string ExportEVPPublicKey(const EVP_PKEY& key);

}  // namespace extension_package

#endif  // EXTENSION_PACKAGE_CRYPTO_H_
