#include "extension_package/crypto.h"

#include <cstdint>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/crypto.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

namespace extension_package {

std::string Sha256Digest(std::string_view data) {
  std::string digest(kSha256Length, '\0');
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
         reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

Sha256Hash::Sha256Hash() { SHA256_Init(&context_); }

Sha256Hash::~Sha256Hash() { OPENSSL_cleanse(&context_, sizeof(context_)); }

void Sha256Hash::Update(std::string_view data) {
  SHA256_Update(&context_, data.data(), data.size());
}

std::string Sha256Hash::Finish() {
  std::string digest(kSha256Length, '\0');
  SHA256_Final(reinterpret_cast<uint8_t*>(digest.data()), &context_);
  return digest;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct SignatureVerifier::State {
  State() { EVP_MD_CTX_init(&context); }
  ~State() { EVP_MD_CTX_cleanup(&context); }
  EVP_MD_CTX context;
  std::string signature;
};

SignatureVerifier::SignatureVerifier() = default;
SignatureVerifier::SignatureVerifier(SignatureVerifier&&) noexcept = default;
SignatureVerifier& SignatureVerifier::operator=(SignatureVerifier&&) noexcept =
    default;
SignatureVerifier::~SignatureVerifier() = default;

bool SignatureVerifier::VerifyInit(Algorithm algorithm,
                                   std::string_view signature,
                                   std::string_view public_key_der) {
  state_.reset();
  CBS cbs;
  CBS_init(&cbs, reinterpret_cast<const uint8_t*>(public_key_der.data()),
           public_key_der.size());
  PrivateKey key(EVP_parse_public_key(&cbs));
  // Trailing bytes after the key would let two encodings share one id.
  if (!key || CBS_len(&cbs) != 0) return false;
  const int expected_type =
      algorithm == Algorithm::kRsaPkcs1Sha256 ? EVP_PKEY_RSA : EVP_PKEY_EC;
  if (EVP_PKEY_id(key.get()) != expected_type) return false;

  auto state = std::make_unique<State>();
  EVP_PKEY_CTX* pkey_context = nullptr;
  if (!EVP_DigestVerifyInit(&state->context, &pkey_context, EVP_sha256(),
                            nullptr, key.get())) {
    return false;
  }
  if (algorithm == Algorithm::kRsaPkcs1Sha256 &&
      !EVP_PKEY_CTX_set_rsa_padding(pkey_context, RSA_PKCS1_PADDING)) {
    return false;
  }
  state->signature.assign(signature);
  state_ = std::move(state);
  return true;
}

void SignatureVerifier::VerifyUpdate(std::string_view data) {
  if (state_) EVP_DigestVerifyUpdate(&state_->context, data.data(), data.size());
}

bool SignatureVerifier::VerifyFinal() {
  if (!state_) return false;
  const bool valid =
      EVP_DigestVerifyFinal(
          &state_->context,
          reinterpret_cast<const uint8_t*>(state_->signature.data()),
          state_->signature.size()) == 1;
  state_.reset();
  return valid;
}

PrivateKey GenerateRsa2048() {
  bssl::UniquePtr<RSA> rsa(RSA_new());
  bssl::UniquePtr<BIGNUM> exponent(BN_new());
  if (!rsa || !exponent || !BN_set_word(exponent.get(), RSA_F4) ||
      !RSA_generate_key_ex(rsa.get(), 2048, exponent.get(), nullptr)) {
    return nullptr;
  }
  PrivateKey key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_RSA(key.get(), rsa.release())) return nullptr;
  return key;
}

std::string ExportEVPPublicKey(const EVP_PKEY& key) {
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_length = 0;
  if (!CBB_init(&cbb, 0) ||
      !EVP_marshal_public_key(&cbb, const_cast<EVP_PKEY*>(&key)) ||
      !CBB_finish(&cbb, &der, &der_length)) {
    CBB_cleanup(&cbb);
    return std::string();
  }
  std::string result(reinterpret_cast<const char*>(der), der_length);
  OPENSSL_free(der);
  return result;
}

}  // namespace extension_package
