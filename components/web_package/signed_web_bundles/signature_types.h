// The public keys and signatures carried in a signed bundle's integrity
// block. Each is made only through its checked factory, which tests the
// shape (and, for ECDSA keys, that the bytes name a point on P-256); no
// signature is verified anywhere.

#ifndef COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNATURE_TYPES_H_
#define COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNATURE_TYPES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "components/web_package/signed_web_bundles/value_or_error.h"

namespace web_package {

class Ed25519PublicKey {
 public:
  static constexpr size_t kLength = 32;
  static ValueOrError<Ed25519PublicKey> Create(std::span<const uint8_t> bytes);
  const std::array<uint8_t, kLength>& bytes() const { return bytes_; }
  bool operator==(const Ed25519PublicKey&) const = default;

 private:
  explicit Ed25519PublicKey(std::span<const uint8_t> bytes);
  std::array<uint8_t, kLength> bytes_;
};

class Ed25519Signature {
 public:
  static constexpr size_t kLength = 64;
  static ValueOrError<Ed25519Signature> Create(std::span<const uint8_t> bytes);
  const std::array<uint8_t, kLength>& bytes() const { return bytes_; }
  bool operator==(const Ed25519Signature&) const = default;

 private:
  explicit Ed25519Signature(std::span<const uint8_t> bytes);
  std::array<uint8_t, kLength> bytes_;
};

// The compressed SEC1 form of a point on P-256.
class EcdsaP256PublicKey {
 public:
  static constexpr size_t kLength = 33;
  static ValueOrError<EcdsaP256PublicKey> Create(
      std::span<const uint8_t> bytes);
  const std::array<uint8_t, kLength>& bytes() const { return bytes_; }
  bool operator==(const EcdsaP256PublicKey&) const = default;

 private:
  explicit EcdsaP256PublicKey(std::span<const uint8_t> bytes);
  std::array<uint8_t, kLength> bytes_;
};

// A DER-encoded ECDSA P-256 signature: 64 to 72 bytes, content unparsed.
class EcdsaP256Sha256Signature {
 public:
  static constexpr size_t kMinLength = 64;
  static constexpr size_t kMaxLength = 72;
  static ValueOrError<EcdsaP256Sha256Signature> Create(
      std::span<const uint8_t> bytes);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool operator==(const EcdsaP256Sha256Signature&) const = default;

 private:
  explicit EcdsaP256Sha256Signature(std::span<const uint8_t> bytes);
  std::vector<uint8_t> bytes_;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_SIGNATURE_TYPES_H_
