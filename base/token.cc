/*
 * Creates random 128-bit tokens and derives 64-bit dump ids from text. Both token factories share
 * one random draw, but only CreateOpaqueToken rejects zero. The dump ids for process and global
 * entries differ only in the prefix added before hashing, so equal inputs give equal ids.
 */
#include "base/token.h"

#include <openssl/mem.h>
#include <openssl/sha.h>

#include <cinttypes>
#include <cstdio>

#include "base/check.h"
#include "base/rand_util.h"

namespace base {

namespace {

RandomToken RandomTokenFromSystem() {
  uint64_t halves[2] = {};
  FillRandomBytes(halves, sizeof(halves));
  return RandomToken(halves[0], halves[1]);
}

}  // namespace

RandomToken RandomToken::CreateRandom() { return RandomTokenFromSystem(); }

std::string RandomToken::ToString() const {
  // 32 digits plus the terminating NUL; zero padding keeps the halves at fixed positions.
  char text[33];
  snprintf(text, sizeof(text), "%016" PRIX64 "%016" PRIX64, high_, low_);
  return text;
}

bool RandomToken::operator==(const RandomToken& other) const {
  const uint64_t mine[2] = {high_, low_};
  const uint64_t theirs[2] = {other.high_, other.low_};
  // Compares all 16 bytes in one call; comparing half by half with && could return early.
  return CRYPTO_memcmp(mine, theirs, sizeof(mine)) == 0;
}

std::optional<OpaqueToken> OpaqueToken::FromHalves(uint64_t high,
                                                   uint64_t low) {
  if (high == 0 && low == 0) return std::nullopt;
  return OpaqueToken(RandomToken(high, low));
}

OpaqueToken CreateOpaqueToken() {
  const RandomToken token = RandomTokenFromSystem();
  CHECK(!token.IsZero());
  return OpaqueToken(token);
}

DumpGuid DumpGuid::FromText(std::string_view text) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  uint64_t value = 0;
  // Going from byte 7 down leaves digest[0] lowest: bytes 01 02 followed by six zeros give 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[i];
  return DumpGuid(value);
}

DumpGuid DumpGuid::ForProcessEntry(const RandomToken& process_token,
                                   std::string_view name) {
  std::string text = process_token.ToString();
  text += ':';
  text += name;
  return FromText(text);
}

DumpGuid DumpGuid::ForGlobalEntry(std::string_view name) {
  std::string text = "global/";
  text += name;
  return FromText(text);
}

std::string DumpGuid::ToString() const {
  // Room for 16 digits and the NUL; the value 10 prints as just "a".
  char text[17];
  snprintf(text, sizeof(text), "%" PRIx64, value_);
  return text;
}

}  // namespace base
