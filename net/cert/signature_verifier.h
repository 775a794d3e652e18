// SignatureVerifier: checks one signature over data fed in pieces.
//
//   SignatureVerifier verifier;
//   if (verifier.VerifyInit(VerifyAlgorithm::kEcdsaSha256, sig, spki)) {
//     verifier.VerifyUpdate(part1);
//     verifier.VerifyUpdate(part2);
//     bool valid = verifier.VerifyFinal();
//   }
//
// VerifyUpdate and VerifyFinal must follow a successful VerifyInit. Every
// step leaves the calling thread's library error queue empty.

#ifndef NET_CERT_SIGNATURE_VERIFIER_H_
#define NET_CERT_SIGNATURE_VERIFIER_H_

#include <openssl/base.h>
#include <openssl/digest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace crypto {

// 0, 1 and 3 need an RSA key, 2 an EC key.
enum class VerifyAlgorithm : int32_t {
  kRsaPkcs1Sha1 = 0,
  kRsaPkcs1Sha256 = 1,
  kEcdsaSha256 = 2,
  kRsaPssSha256 = 3,
};

class SignatureVerifier {
 public:
  SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;
  ~SignatureVerifier();

  // Starts checking `signature` under the key of the SubjectPublicKeyInfo
  // `public_key_info`. False, and no verification started, when the key
  // does not parse or is not of the algorithm's kind; false without any
  // change while another verification is in progress.
  [[nodiscard]] bool VerifyInit(VerifyAlgorithm algorithm,
                                std::span<const uint8_t> signature,
                                std::span<const uint8_t> public_key_info);
  void VerifyUpdate(std::span<const uint8_t> data);
  // Whether the signature is valid over everything fed in; ends the
  // verification either way.
  [[nodiscard]] bool VerifyFinal();

 private:
  std::vector<uint8_t> signature_;
  bssl::UniquePtr<EVP_MD_CTX> verify_context_;
};

}  // namespace crypto

#endif  // NET_CERT_SIGNATURE_VERIFIER_H_
