// The signing algorithms of session keys, numbered as the key service and
// the signature verifier number them.

#ifndef NET_DEVICE_BOUND_SESSIONS_SIGNATURE_ALGORITHM_H_
#define NET_DEVICE_BOUND_SESSIONS_SIGNATURE_ALGORITHM_H_

#include <cstdint>

#include "base/token.h"

namespace net::device_bound_sessions {

enum class SignatureAlgorithm : int32_t {
  kRsaPkcs1Sha1 = 0,
  kRsaPkcs1Sha256 = 1,
  kEcdsaSha256 = 2,
  kRsaPssSha256 = 3,
};

// Names a key of the key service; fresh for every key a task produces.
using SigningKeyId = base::RandomToken;

// The token's "alg" name: "RS1", "RS256", "ES256" or "PS256".
const char* SignatureAlgorithmTokenName(SignatureAlgorithm algorithm);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SIGNATURE_ALGORITHM_H_
