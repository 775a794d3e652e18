/*
 * Turns raw bytes into key and signature objects in two steps. A static Create tests the input and
 * returns either a message with the expected and received sizes or the finished object; the
 * private constructor then copies the bytes and checks nothing itself. The size test must
 * therefore come before construction.
 */
#include "components/web_package/signed_web_bundles/signature_types.h"

#include <algorithm>

#include "base/strings/stringprintf.h"
#include "net/cert/keypair.h"

namespace web_package {

Ed25519PublicKey::Ed25519PublicKey(std::span<const uint8_t> bytes) {
  // Copies as many bytes as the span holds, so a span longer than the array would write past its
  // end; Create lets only 32 through.
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ValueOrError<Ed25519PublicKey> Ed25519PublicKey::Create(
    std::span<const uint8_t> bytes) {
  if (bytes.size() != kLength) {
    return ValueOrError<Ed25519PublicKey>::Error(
        base::StringPrintf("The Ed25519 public key does not have the correct length. "
               "Expected %zu bytes, but received %zu bytes.",
               kLength, bytes.size()));
  }
  return Ed25519PublicKey(bytes);
}

Ed25519Signature::Ed25519Signature(std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ValueOrError<Ed25519Signature> Ed25519Signature::Create(
    std::span<const uint8_t> bytes) {
  if (bytes.size() != kLength) {
    return ValueOrError<Ed25519Signature>::Error(
        base::StringPrintf("The signature has the wrong length. Expected %zu, but got %zu "
               "bytes.",
               kLength, bytes.size()));
  }
  return Ed25519Signature(bytes);
}

EcdsaP256PublicKey::EcdsaP256PublicKey(std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ValueOrError<EcdsaP256PublicKey> EcdsaP256PublicKey::Create(
    std::span<const uint8_t> bytes) {
  // Size is tested before the point is parsed, so a 65-byte uncompressed point gets this message,
  // while 33 bytes that name no point get the parse message below.
  if (bytes.size() != kLength) {
    return ValueOrError<EcdsaP256PublicKey>::Error(
        base::StringPrintf("The ECDSA P-256 public key does not have the correct length. "
               "Expected %zu bytes, but received %zu bytes.",
               kLength, bytes.size()));
  }
  // Only presence matters; the parsed key is dropped and the bytes kept.
  if (!crypto::PublicKeyFromP256Point(bytes)) {
    return ValueOrError<EcdsaP256PublicKey>::Error(
        "Unable to parse a valid ECDSA P-256 key from the given bytes.");
  }
  return EcdsaP256PublicKey(bytes);
}

EcdsaP256Sha256Signature::EcdsaP256Sha256Signature(
    std::span<const uint8_t> bytes)
    : bytes_(bytes.begin(), bytes.end()) {}

ValueOrError<EcdsaP256Sha256Signature> EcdsaP256Sha256Signature::Create(
    std::span<const uint8_t> bytes) {
  // Both bounds are inclusive: 64 and 72 bytes pass, 63 and 73 do not. As the size varies, the
  // bytes live in a vector and not in a fixed array.
  if (bytes.size() < kMinLength || bytes.size() > kMaxLength) {
    return ValueOrError<EcdsaP256Sha256Signature>::Error(
        base::StringPrintf("The ECDSA P-256 SHA-256 signature does not have the correct "
               "length. Expected from %zu to %zu bytes, but received %zu "
               "bytes.",
               kMinLength, kMaxLength, bytes.size()));
  }
  return EcdsaP256Sha256Signature(bytes);
}

}  // namespace web_package
