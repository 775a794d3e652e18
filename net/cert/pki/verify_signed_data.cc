/*
 * Parses public keys and checks signatures over DER data with BoringSSL. The overload that takes
 * an SPKI parses the key and hands it to the overload that takes an EVP_PKEY. That one compares
 * key type and algorithm before it sets up the digest and, for RSA-PSS, the padding. A malformed
 * key and a wrong signature both come back as a plain false.
 */
#include "net/cert/pki/verify_signed_data.h"

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

namespace net::pki {

namespace {

// BoringSSL queues an error for every refused signature; verification is
// an answer, not a failure, so the queue is left as it was found.
class ErrorQueueCleaner {
 public:
  // Empties the calling thread's whole queue on each way out of the scope.
  ~ErrorQueueCleaner() { ERR_clear_error(); }
};

// Null stands for an algorithm without a separate digest; Ed25519 requires a null digest in
// EVP_DigestVerifyInit.
const EVP_MD* DigestFor(SignatureAlgorithm algorithm) {
  switch (GetDigestAlgorithm(algorithm)) {
    case DigestAlgorithm::kSha1:
      return EVP_sha1();
    case DigestAlgorithm::kSha256:
      return EVP_sha256();
    case DigestAlgorithm::kSha384:
      return EVP_sha384();
    case DigestAlgorithm::kSha512:
      return EVP_sha512();
    case DigestAlgorithm::kNone:
      break;
  }
  return nullptr;
}

int KeyTypeFor(SignatureAlgorithm algorithm) {
  switch (algorithm) {
    case SignatureAlgorithm::kEcdsaSha1:
    case SignatureAlgorithm::kEcdsaSha256:
    case SignatureAlgorithm::kEcdsaSha384:
    case SignatureAlgorithm::kEcdsaSha512:
      return EVP_PKEY_EC;
    case SignatureAlgorithm::kEd25519:
      return EVP_PKEY_ED25519;
    // An algorithm not listed above counts as RSA, so a new non-RSA one needs its own case here.
    default:
      return EVP_PKEY_RSA;
  }
}

bool IsRsaPss(SignatureAlgorithm algorithm) {
  return algorithm == SignatureAlgorithm::kRsaPssSha256 ||
         algorithm == SignatureAlgorithm::kRsaPssSha384 ||
         algorithm == SignatureAlgorithm::kRsaPssSha512;
}

}  // namespace

bool ParsePublicKey(der::Input spki_tlv, bssl::UniquePtr<EVP_PKEY>* out) {
  ErrorQueueCleaner cleaner;
  CBS cbs = spki_tlv.AsCBS();
  bssl::UniquePtr<EVP_PKEY> key(EVP_parse_public_key(&cbs));
  // Bytes left after the structure make the key invalid; `out` is written only on success.
  if (!key || CBS_len(&cbs) != 0) return false;
  *out = std::move(key);
  return true;
}

bool VerifySignedData(SignatureAlgorithm algorithm, der::Input signed_data,
                      const der::BitString& signature, EVP_PKEY* public_key) {
  ErrorQueueCleaner cleaner;
  // The type check comes first so that the key, not just the algorithm, decides what is run.
  // `public_key` must not be null.
  if (signature.unused_bits() != 0 ||
      EVP_PKEY_id(public_key) != KeyTypeFor(algorithm)) {
    return false;
  }
  bssl::ScopedEVP_MD_CTX context;
  // Owned by `context`, so it is not freed here.
  EVP_PKEY_CTX* key_context = nullptr;
  if (!EVP_DigestVerifyInit(context.get(), &key_context, DigestFor(algorithm),
                            nullptr, public_key)) {
    return false;
  }
  // These settings only work after the init call has created `key_context`. A salt length of -1
  // means as long as the digest, for example 32 bytes with SHA-256.
  if (IsRsaPss(algorithm) &&
      (!EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) ||
       !EVP_PKEY_CTX_set_rsa_mgf1_md(key_context, DigestFor(algorithm)) ||
       !EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, -1))) {
    return false;
  }
  const der::Input bytes = signature.bytes();
  // The one-shot call is needed because Ed25519 has no incremental form; results other than 1
  // count as invalid.
  return EVP_DigestVerify(context.get(), bytes.data(), bytes.size(),
                          signed_data.data(), signed_data.size()) == 1;
}

bool VerifySignedData(SignatureAlgorithm algorithm, der::Input signed_data,
                      const der::BitString& signature, der::Input spki_tlv) {
  bssl::UniquePtr<EVP_PKEY> key;
  return ParsePublicKey(spki_tlv, &key) &&
         VerifySignedData(algorithm, signed_data, signature, key.get());
}

}  // namespace net::pki
