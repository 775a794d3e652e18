// The session-binding token: a JSON Web Token of type "dbsc+jwt" that
// proves possession of a session's signing key, the key's JSON Web Key form
// (RFC 7517) and its RFC 7638 thumbprint.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_BINDING_TOKEN_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_BINDING_TOKEN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/values.h"
#include "net/device_bound_sessions/signature_algorithm.h"

namespace net::device_bound_sessions {

// The unsigned token text (encoded header, ".", encoded payload) of a
// registration, whose header carries the public key; none when the key
// cannot be described.
std::optional<std::string> CreateRegistrationTokenPayload(
    const std::optional<std::string>& challenge, SignatureAlgorithm algorithm,
    std::span<const uint8_t> subject_public_key_info,
    const std::optional<std::string>& authorization);

// The unsigned token text of a refresh.
std::optional<std::string> CreateRefreshTokenPayload(
    const std::optional<std::string>& challenge, SignatureAlgorithm algorithm);

// The complete token: `unsigned_token`, ".", the encoded signature. An
// ECDSA signature comes from the key service in DER and goes into the
// token as r followed by s.
std::optional<std::string> AppendTokenSignature(
    std::string_view unsigned_token, SignatureAlgorithm algorithm,
    std::span<const uint8_t> subject_public_key_info,
    std::span<const uint8_t> signature);

// "kty", "crv", "x", "y" for a P-256 key (ES256), "kty", "n", "e" for an
// RSA key (RS256); empty for any other algorithm or key.
base::DictValue PublicKeyToJwk(SignatureAlgorithm algorithm,
                               std::span<const uint8_t> subject_public_key_info);

// The base64url SHA-256 of the key's required members; empty when the key
// cannot be described.
std::string JwkThumbprint(SignatureAlgorithm algorithm,
                          std::span<const uint8_t> subject_public_key_info);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_BINDING_TOKEN_H_
