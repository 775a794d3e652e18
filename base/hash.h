#ifndef BASE_HASH_H_
#define BASE_HASH_H_

#include <stdint.h>

#include <span>
#include <string_view>

namespace base {

// A 32-bit hash of `data` that never changes between runs or builds (disk
// caches store it): the SuperFastHash of the bytes. Spans of 2^31 bytes or
// more stop the process.
uint32_t StableHash32(std::span<const uint8_t> data);
uint32_t StableHash32(std::string_view data);

// A fast, unmixed combination of two 64-bit values for in-memory tables.
constexpr uint64_t HashTwoInt64(uint64_t first, uint64_t second) {
  constexpr uint64_t kMask = 0xFFFFFFFFu;
  return (first & kMask) * 0x32348C9Du + (first >> 32) * 0x24E62A03u +
         (second & kMask) * 0x37DA1FB9u + (second >> 32) * 0xC54622FDu;
}

}  // namespace base

#endif  // BASE_HASH_H_
