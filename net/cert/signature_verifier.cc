/*
 * Verifies a signature over data that arrives in pieces, using one BoringSSL digest context. A
 * non-null verify_context_ is the sign that a verification is running: VerifyInit sets it,
 * VerifyUpdate needs it, and VerifyFinal clears it so the object can be used again. The signature
 * is copied at the start because it is needed only at the end.
 */
#include "net/cert/signature_verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "base/check.h"
#include "net/cert/keypair.h"

namespace crypto {
namespace {

struct ClearErrorsOnReturn {
  ~ClearErrorsOnReturn() { ERR_clear_error(); }
};

int KeyKindOf(VerifyAlgorithm algorithm) {
  // Everything but ECDSA counts as RSA, so a new algorithm for another key kind must be added
  // here.
  return algorithm == VerifyAlgorithm::kEcdsaSha256 ? kKeyKindEc : kKeyKindRsa;
}

const EVP_MD* DigestOf(VerifyAlgorithm algorithm) {
  return algorithm == VerifyAlgorithm::kRsaPkcs1Sha1 ? EVP_sha1()
                                                      : EVP_sha256();
}

}  // namespace

SignatureVerifier::SignatureVerifier() = default;

SignatureVerifier::~SignatureVerifier() = default;

bool SignatureVerifier::VerifyInit(VerifyAlgorithm algorithm,
                                   std::span<const uint8_t> signature,
                                   std::span<const uint8_t> public_key_info) {
  ClearErrorsOnReturn clear;
  // Checked before anything is touched, so the running verification keeps its context and
  // signature.
  if (verify_context_) return false;
  verify_context_.reset(EVP_MD_CTX_new());
  CHECK(verify_context_);
  signature_.assign(signature.begin(), signature.end());
  bssl::UniquePtr<EVP_PKEY> key = ParseSubjectPublicKeyInfo(public_key_info);
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  const EVP_MD* md = DigestOf(algorithm);
  // The null test must come first, as a key that failed to parse cannot be asked for its kind. The
  // context takes its own reference to the key, so `key` may go at return.
  bool ok = key && EVP_PKEY_id(key.get()) == KeyKindOf(algorithm) &&
            EVP_DigestVerifyInit(verify_context_.get(), &pkey_ctx, md, nullptr,
                                 key.get());
  if (ok && algorithm == VerifyAlgorithm::kRsaPssSha256) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pkey_ctx, md) &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, -1);
  }
  if (!ok) {
    // A failed start leaves nothing in progress, so the next VerifyInit
    // is not refused.
    verify_context_.reset();
    signature_.clear();
  }
  return ok;
}

void SignatureVerifier::VerifyUpdate(std::span<const uint8_t> data) {
  ClearErrorsOnReturn clear;
  CHECK(verify_context_) << "VerifyUpdate without a successful VerifyInit";
  CHECK(EVP_DigestVerifyUpdate(verify_context_.get(), data.data(),
                               data.size()));
}

bool SignatureVerifier::VerifyFinal() {
  ClearErrorsOnReturn clear;
  CHECK(verify_context_) << "VerifyFinal without a successful VerifyInit";
  // Malformed signatures also end here as a result other than 1, and so as false.
  const bool valid = EVP_DigestVerifyFinal(verify_context_.get(),
                                           signature_.data(),
                                           signature_.size()) == 1;
  verify_context_.reset();
  signature_.clear();
  return valid;
}

}  // namespace crypto
