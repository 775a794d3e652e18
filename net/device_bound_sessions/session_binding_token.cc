/*
 * Builds session-binding tokens and describes public keys as JSON. A token takes two steps: one of
 * the Create functions returns the text to sign, the caller signs exactly those bytes, and
 * AppendTokenSignature adds the third part. PublicKeyToJwk serves both the registration header and
 * JwkThumbprint. It reports a key it cannot describe as an empty dictionary, which the two callers
 * turn into no token and an empty string. Nothing is kept between calls.
 */
#include "net/device_bound_sessions/session_binding_token.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "base/base64.h"
#include "base/check.h"
#include "base/json/json_writer.h"
#include "net/cert/ecdsa_utils.h"
#include "net/cert/keypair.h"

namespace net::device_bound_sessions {

namespace {

// The deepest value written here is a header holding the "jwk" dictionary, two levels, so this
// limit is not reached.
constexpr size_t kTokenJsonDepth = 200;
constexpr size_t kP256CoordinateBytes = 32;

std::string Base64UrlNoPadding(std::span<const uint8_t> bytes) {
  std::string out;
  base::EncodeBase64Url(bytes, base::Base64UrlEncodePolicy::kOmitPadding, &out);
  return out;
}

std::string Base64UrlNoPadding(std::string_view text) {
  std::string out;
  base::EncodeBase64Url(text, base::Base64UrlEncodePolicy::kOmitPadding, &out);
  return out;
}

// Members are written sorted by name, not in the order they were set. If either part cannot be
// written there is no token at all.
std::optional<std::string> EncodeToken(const base::DictValue& header,
                                       const base::DictValue& payload) {
  std::optional<std::string> header_text =
      base::JsonWriteToString(kTokenJsonDepth, header);
  std::optional<std::string> payload_text = base::JsonWriteToString(
      base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS, kTokenJsonDepth, payload);
  if (!header_text || !payload_text) return std::nullopt;
  return Base64UrlNoPadding(*header_text) + "." +
         Base64UrlNoPadding(*payload_text);
}

base::DictValue TokenHeader(SignatureAlgorithm algorithm) {
  base::DictValue header;
  header.SetCString("alg", SignatureAlgorithmTokenName(algorithm));
  header.SetCString("typ", "dbsc+jwt");
  return header;
}

base::DictValue EcJwk(EVP_PKEY* key) {
  // The get0 calls lend pointers owned by the key, so nothing obtained from them is freed and the
  // key must outlive them. An RSA key yields null here and ends as an empty dictionary.
  const EC_KEY* ec_key = EVP_PKEY_get0_EC_KEY(key);
  if (!ec_key) return {};
  const EC_POINT* point = EC_KEY_get0_public_key(ec_key);
  const EC_GROUP* group = EC_KEY_get0_group(ec_key);
  bssl::UniquePtr<BIGNUM> x(BN_new());
  bssl::UniquePtr<BIGNUM> y(BN_new());
  if (!point || !group || !x || !y ||
      !EC_POINT_get_affine_coordinates_GFp(group, point, x.get(), y.get(),
                                           nullptr)) {
    return {};
  }
  std::array<uint8_t, kP256CoordinateBytes> x_bytes;
  std::array<uint8_t, kP256CoordinateBytes> y_bytes;
  // Pads with leading zeros, so a coordinate whose number is short still fills 32 bytes and its
  // encoding keeps a fixed length. A number too large for 32 bytes fails.
  if (!BN_bn2bin_padded(x_bytes.data(), x_bytes.size(), x.get()) ||
      !BN_bn2bin_padded(y_bytes.data(), y_bytes.size(), y.get())) {
    return {};
  }
  base::DictValue jwk;
  jwk.SetCString("kty", "EC");
  jwk.SetCString("crv", "P-256");
  jwk.SetString("x", Base64UrlNoPadding(x_bytes));
  jwk.SetString("y", Base64UrlNoPadding(y_bytes));
  return jwk;
}

base::DictValue RsaJwk(bssl::UniquePtr<EVP_PKEY> key) {
  crypto::KeyPair pair(std::move(key));
  // An EC key passed with RS256 parses without trouble and is turned away here.
  if (!crypto::IsRsaKey(pair)) return {};
  base::DictValue jwk;
  jwk.SetCString("kty", "RSA");
  jwk.SetString("n", Base64UrlNoPadding(crypto::RsaModulusBytes(pair)));
  jwk.SetString("e", Base64UrlNoPadding(crypto::RsaExponentBytes(pair)));
  return jwk;
}

}  // namespace

const char* SignatureAlgorithmTokenName(SignatureAlgorithm algorithm) {
  switch (algorithm) {
    case SignatureAlgorithm::kRsaPkcs1Sha1:
      return "RS1";
    case SignatureAlgorithm::kRsaPkcs1Sha256:
      return "RS256";
    case SignatureAlgorithm::kEcdsaSha256:
      return "ES256";
    case SignatureAlgorithm::kRsaPssSha256:
      return "PS256";
  }
  // CHECK(false) ends the process, so the return after it is not reached.
  CHECK(false) << "signature algorithm " << static_cast<int>(algorithm);
  return "";
}

base::DictValue PublicKeyToJwk(SignatureAlgorithm algorithm,
                               std::span<const uint8_t> subject_public_key_info) {
  // Decided before the key is parsed: a valid RSA key with PS256 still gets an empty dictionary,
  // although PS256 has a token name.
  if (algorithm != SignatureAlgorithm::kEcdsaSha256 &&
      algorithm != SignatureAlgorithm::kRsaPkcs1Sha256) {
    return {};
  }
  bssl::UniquePtr<EVP_PKEY> key =
      crypto::ParseSubjectPublicKeyInfo(subject_public_key_info);
  if (!key) return {};
  if (algorithm == SignatureAlgorithm::kEcdsaSha256) return EcJwk(key.get());
  return RsaJwk(std::move(key));
}

std::optional<std::string> CreateRegistrationTokenPayload(
    const std::optional<std::string>& challenge, SignatureAlgorithm algorithm,
    std::span<const uint8_t> subject_public_key_info,
    const std::optional<std::string>& authorization) {
  base::DictValue jwk = PublicKeyToJwk(algorithm, subject_public_key_info);
  // Emptiness is the only failure signal, so it has to be tested before the dictionary moves into
  // the header.
  if (jwk.begin() == jwk.end()) return std::nullopt;
  base::DictValue header = TokenHeader(algorithm);
  header.SetDict("jwk", std::move(jwk));
  base::DictValue payload;
  // An absent challenge leaves "jti" out entirely; a present but empty one is still written.
  if (challenge) payload.SetString("jti", *challenge);
  if (authorization) payload.SetString("authorization", *authorization);
  return EncodeToken(header, payload);
}

std::optional<std::string> CreateRefreshTokenPayload(
    const std::optional<std::string>& challenge, SignatureAlgorithm algorithm) {
  base::DictValue payload;
  if (challenge) payload.SetString("jti", *challenge);
  return EncodeToken(TokenHeader(algorithm), payload);
}

std::optional<std::string> AppendTokenSignature(
    std::string_view unsigned_token, SignatureAlgorithm algorithm,
    std::span<const uint8_t> subject_public_key_info,
    std::span<const uint8_t> signature) {
  std::vector<uint8_t> encoded(signature.begin(), signature.end());
  // Only ES256 looks at the key. Signatures of other algorithms are encoded as they came.
  if (algorithm == SignatureAlgorithm::kEcdsaSha256) {
    bssl::UniquePtr<EVP_PKEY> key =
        crypto::ParseSubjectPublicKeyInfo(subject_public_key_info);
    if (!key) return std::nullopt;
    // DER integers vary in length, while the token needs r and s at fixed width. For P-256 that
    // makes 64 bytes, or 86 base64url characters.
    std::optional<std::vector<uint8_t>> raw =
        crypto::ConvertEcdsaDerSignatureToRaw(crypto::KeyPair(std::move(key)),
                                              signature);
    if (!raw) return std::nullopt;
    encoded = std::move(*raw);
  }
  return std::string(unsigned_token) + "." + Base64UrlNoPadding(encoded);
}

std::string JwkThumbprint(SignatureAlgorithm algorithm,
                          std::span<const uint8_t> subject_public_key_info) {
  base::DictValue jwk = PublicKeyToJwk(algorithm, subject_public_key_info);
  if (jwk.begin() == jwk.end()) return {};
  const bool is_ec = algorithm == SignatureAlgorithm::kEcdsaSha256;
  // The hash covers these members only, sorted by name and without whitespace, as RFC 7638
  // requires. Another member or another order would change the thumbprint.
  static constexpr std::string_view kEcMembers[] = {"crv", "kty", "x", "y"};
  static constexpr std::string_view kRsaMembers[] = {"e", "kty", "n"};
  base::DictValue required;
  for (std::string_view name : is_ec ? std::span<const std::string_view>(kEcMembers)
                                     : std::span<const std::string_view>(kRsaMembers)) {
    const std::string* value = base::DictFindString(jwk, name);
    // Holds because a non-empty description carries every member listed for its key type.
    CHECK(value) << "key description without " << name;
    required.SetString(name, *value);
  }
  std::optional<std::string> text =
      base::JsonWriteToString(kTokenJsonDepth, required);
  CHECK(text);
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const uint8_t*>(text->data()), text->size(),
         digest.data());
  // 32 digest bytes become 43 characters without padding.
  return Base64UrlNoPadding(digest);
}

}  // namespace net::device_bound_sessions
