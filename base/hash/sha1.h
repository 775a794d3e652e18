// SHA-1 digests (FIPS 180-4), as raw bytes.

#ifndef BASE_HASH_SHA1_H_
#define BASE_HASH_SHA1_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

inline constexpr size_t kSHA1Length = 20;

using SHA1Digest = std::array<uint8_t, kSHA1Length>;

// The digest of `data`.
SHA1Digest SHA1Hash(std::span<const uint8_t> data);

// The digest of `data` as a 20-byte string (raw bytes, not hex).
std::string SHA1HashString(std::string_view data);

}  // namespace base

#endif  // BASE_HASH_SHA1_H_
