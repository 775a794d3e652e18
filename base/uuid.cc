/*
 * Makes version 4 UUIDs from 16 random bytes and parses UUID text in either letter case. Both ways
 * end in the same lowercase 36-character form, and text that does not fit the pattern gives a
 * default-constructed Uuid.
 */
#include "base/uuid.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/rand_util.h"

namespace base {

namespace {

constexpr size_t kUuidLength = 36;

bool IsDashPosition(size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Byte 0 ends up lowest whatever the host's byte order, so given bytes format to the same text
// everywhere.
uint64_t LoadLittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

Uuid Uuid::GenerateRandomV4() {
  uint8_t bytes[16];
  FillRandomBytes(bytes, sizeof(bytes));
  return FormatRandomV4(bytes);
}

Uuid Uuid::FormatRandomV4(const uint8_t (&random_bytes)[16]) {
  const uint64_t a = LoadLittleEndian64(random_bytes);
  const uint64_t b = LoadLittleEndian64(random_bytes + 8);
  char text[kUuidLength + 1];
  // The masks make room for the fixed bits: low bits 0xabc of a print as 4abc, and top bits 0xffff
  // of b as bfff.
  snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx",
           static_cast<unsigned>(a >> 32),
           static_cast<unsigned>((a >> 16) & 0xFFFF),
           static_cast<unsigned>((a & 0x0FFF) | 0x4000),          // version 4
           static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),  // variant 10
           static_cast<unsigned long long>(b & ((uint64_t{1} << 48) - 1)));
  return Uuid(text);
}

Uuid Uuid::ParseCaseInsensitive(std::string_view text) {
  if (text.size() != kUuidLength) return Uuid();
  std::string lower(text);
  for (size_t i = 0; i < lower.size(); ++i) {
    char& c = lower[i];
    if (IsDashPosition(i) ? c != '-' : !IsHexDigit(c)) return Uuid();
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return Uuid(std::move(lower));
}

}  // namespace base
