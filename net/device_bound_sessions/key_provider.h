// Where signing keys come from: a provider generates keys, rebuilds them
// from their wrapped form and they sign. On this platform there is no
// hardware-backed provider; the software provider, behind a switch that
// is off by default, keeps keys in process memory.

#ifndef NET_DEVICE_BOUND_SESSIONS_KEY_PROVIDER_H_
#define NET_DEVICE_BOUND_SESSIONS_KEY_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/device_bound_sessions/unexportable_key_types.h"

namespace unexportable_keys {

class SigningKey {
 public:
  virtual ~SigningKey() = default;
  virtual SignatureAlgorithm Algorithm() const = 0;
  virtual std::vector<uint8_t> GetSubjectPublicKeyInfo() const = 0;
  // The bytes from which the provider rebuilds this key. For software keys
  // this is the private key itself: keep it out of logs.
  virtual std::vector<uint8_t> GetWrappedKey() const = 0;
  // Stored-key attributes; keys of this platform's providers have none.
  virtual bool HasStoredKeyAttributes() const { return false; }
  virtual std::optional<std::vector<uint8_t>> SignSlowly(
      std::span<const uint8_t> data) = 0;
};

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // The first of `acceptable`, in the caller's order, the provider supports.
  virtual std::optional<SignatureAlgorithm> SelectAlgorithm(
      std::span<const SignatureAlgorithm> acceptable) = 0;
  virtual std::unique_ptr<SigningKey> GenerateSigningKeySlowly(
      std::span<const SignatureAlgorithm> acceptable) = 0;
  virtual std::unique_ptr<SigningKey> FromWrappedSigningKeySlowly(
      std::span<const uint8_t> wrapped_key) = 0;
  // Whether the provider can enumerate and delete keys it stores.
  virtual bool SupportsStoredKeys() const { return false; }
};

// RSA-2048 (RS256) and P-256 (ES256) keys in process memory. The wrapped
// form is the private key in DER, so a store that keeps it keeps the key.
class SoftwareKeyProvider : public KeyProvider {
 public:
  std::optional<SignatureAlgorithm> SelectAlgorithm(
      std::span<const SignatureAlgorithm> acceptable) override;
  std::unique_ptr<SigningKey> GenerateSigningKeySlowly(
      std::span<const SignatureAlgorithm> acceptable) override;
  std::unique_ptr<SigningKey> FromWrappedSigningKeySlowly(
      std::span<const uint8_t> wrapped_key) override;
};

// A new provider, or none: the software provider only while the switch
// "EnableBoundSessionCredentialsSoftwareKeysForManualTesting" is on (off by
// default); no platform provider exists here.
std::unique_ptr<KeyProvider> GetKeyProvider();
bool IsKeyProviderAvailable();

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_KEY_PROVIDER_H_
