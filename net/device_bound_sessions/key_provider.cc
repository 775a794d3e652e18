/*
 * Implements signing keys held as in-memory key pairs, and the provider that generates them or
 * rebuilds them from bytes. Generation and rebuilding both end in the same key class, which works
 * out its algorithm, wrapped form and signature scheme from the kind of pair it holds.
 * GetKeyProvider hands out this provider only while the feature below is on.
 */
#include "net/device_bound_sessions/key_provider.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "net/cert/keypair.h"

namespace unexportable_keys {

namespace {

constinit const base::Feature kSoftwareKeysForManualTesting{
    "EnableBoundSessionCredentialsSoftwareKeysForManualTesting",
    base::FEATURE_DISABLED_BY_DEFAULT};

// Holds an RSA or a P-256 pair. Export and signing treat whatever is not RSA as P-256, so a new
// kind of key needs a branch in each method.
class SoftwareSigningKey : public SigningKey {
 public:
  explicit SoftwareSigningKey(crypto::KeyPair key) : key_(std::move(key)) {}

  SignatureAlgorithm Algorithm() const override {
    if (crypto::IsRsaKey(key_)) return SignatureAlgorithm::kRsaPkcs1Sha256;
    // Stops the process rather than report an algorithm that the key cannot use.
    CHECK(crypto::IsEcKey(key_)) << "software key of kind " << key_.kind();
    return SignatureAlgorithm::kEcdsaSha256;
  }

  std::vector<uint8_t> GetSubjectPublicKeyInfo() const override {
    return crypto::ExportEVPPublicKey(key_);
  }

  std::vector<uint8_t> GetWrappedKey() const override {
    return crypto::IsRsaKey(key_) ? crypto::ToRSAPrivateKey(key_)
                                  : crypto::ToEcP256PrivateKey(key_);
  }

  std::optional<std::vector<uint8_t>> SignSlowly(
      std::span<const uint8_t> data) override {
    return crypto::SignWithKeyPair(
        crypto::IsRsaKey(key_) ? crypto::SignatureAlgorithm::kRsaPkcs1Sha256
                               : crypto::SignatureAlgorithm::kEcdsaSha256,
        key_, data);
  }

 private:
  crypto::KeyPair key_;
};

}  // namespace

std::optional<SignatureAlgorithm> SoftwareKeyProvider::SelectAlgorithm(
    std::span<const SignatureAlgorithm> acceptable) {
  // The caller's order decides: for PSS, ECDSA, PKCS1 the PSS entry is skipped and ECDSA is
  // returned, although PKCS1 is supported too.
  auto found = std::ranges::find_if(acceptable, [](SignatureAlgorithm a) {
    return a == SignatureAlgorithm::kRsaPkcs1Sha256 ||
           a == SignatureAlgorithm::kEcdsaSha256;
  });
  if (found == acceptable.end()) return std::nullopt;
  return *found;
}

std::unique_ptr<SigningKey> SoftwareKeyProvider::GenerateSigningKeySlowly(
    std::span<const SignatureAlgorithm> acceptable) {
  std::optional<SignatureAlgorithm> algorithm = SelectAlgorithm(acceptable);
  if (!algorithm) return nullptr;
  // Selection returns one of two algorithms, so anything but RSA here means P-256.
  return std::make_unique<SoftwareSigningKey>(
      *algorithm == SignatureAlgorithm::kRsaPkcs1Sha256
          ? crypto::GenerateRsa2048()
          : crypto::GenerateEc(crypto::kCurveP256));
}

std::unique_ptr<SigningKey> SoftwareKeyProvider::FromWrappedSigningKeySlowly(
    std::span<const uint8_t> wrapped_key) {
  // The bytes carry no separate kind, so each format is tried in turn; null means that neither
  // parser took them.
  std::optional<crypto::KeyPair> key = crypto::FromEcP256PrivateKey(wrapped_key);
  if (!key) key = crypto::FromRSAPrivateKey(wrapped_key);
  if (!key) return nullptr;
  return std::make_unique<SoftwareSigningKey>(std::move(*key));
}

std::unique_ptr<KeyProvider> GetKeyProvider() {
  if (base::IsFeatureEnabled(kSoftwareKeysForManualTesting))
    return std::make_unique<SoftwareKeyProvider>();
  return nullptr;
}

// Builds a provider and drops it, so the answer follows the feature's state at the time of the
// call.
bool IsKeyProviderAvailable() { return GetKeyProvider() != nullptr; }

}  // namespace unexportable_keys
