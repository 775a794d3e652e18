// Test helpers: hex text to bytes and back.

#ifndef COMPONENTS_CBOR_TEST_CBOR_TEST_UTIL_H_
#define COMPONENTS_CBOR_TEST_CBOR_TEST_UTIL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cbor::test {

// Hex digits to bytes; spaces are skipped.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  // The first digit of a pair waits here, with -1 meaning none. For "f5" it holds 15, then 15 << 4
  // | 5 gives 245. Skipped characters leave it alone, so a pair may be split by a space, and an
  // unpaired last digit is dropped.
  int high = -1;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

// Writes two lowercase digits per byte, high half first, so 10 becomes "0a" and FromHex restores
// the same bytes.
inline std::string ToHex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace cbor::test

#endif  // COMPONENTS_CBOR_TEST_CBOR_TEST_UTIL_H_
