/*
 * Computes SHA-1 digests with the one-shot SHA1 of the OpenSSL API, written straight into the
 * returned array; the string form copies that.
 */
#include "base/hash/sha1.h"

#include <openssl/sha.h>

namespace base {

SHA1Digest SHA1Hash(std::span<const uint8_t> data) {
  SHA1Digest digest;
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

std::string SHA1HashString(std::string_view data) {
  const SHA1Digest digest = SHA1Hash(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return std::string(digest.begin(), digest.end());
}

}  // namespace base
