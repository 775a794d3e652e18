/*
 * Hashes bytes to 32 bits: one round per four bytes, a shorter step for the one to three left
 * over, then a fixed run of shifts. The string overload views its characters as bytes and calls
 * the span one, so both agree. All sums are unsigned and wrap.
 */
#include "base/hash.h"

#include <limits>

#include "base/check.h"

namespace base {

namespace {

// Built from single bytes, low byte first, so neither the host's byte order nor alignment matters:
// 34 12 reads as 0x1234.
uint32_t Read16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

// The published algorithm adds tail bytes as signed chars.
uint32_t SignedByte(uint8_t byte) {
  // Sign extension turns 0xFF into 0xFFFFFFFF, so adding it subtracts 1.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

}  // namespace

uint32_t StableHash32(std::span<const uint8_t> data) {
  CHECK(data.size() <=
        static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  if (data.empty())
    return 0;
  const uint8_t* p = data.data();
  uint32_t hash = static_cast<uint32_t>(data.size());
  for (size_t blocks = data.size() / 4; blocks > 0; --blocks, p += 4) {
    hash += Read16(p);
    const uint32_t tmp = (Read16(p + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    hash += hash >> 11;
  }
  switch (data.size() % 4) {
    case 3:
      hash += Read16(p);
      hash ^= hash << 16;
      hash ^= SignedByte(p[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += Read16(p);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += SignedByte(p[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
  }
  // Final avalanche.
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

uint32_t StableHash32(std::string_view data) {
  return StableHash32(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace base
