/*
 * Checks the text of a bundle identifier and works out its type. Create tests length, then
 * alphabet, then decodes the base32 and compares the last three bytes with the known suffixes, so
 * the first failing test decides the message. The decoded bytes serve only to find the type; the
 * object keeps the text.
 */
#include "components/web_package/signed_web_bundles/signed_web_bundle_id.h"

#include <cstdarg>

#include "base/strings/string_util.h"
#include "base/strings/stringprintf.h"

namespace web_package {

namespace {

// Needs at least three bytes: with fewer, n - 3 would wrap around and index far outside the
// vector.
bool EndsWith(const std::vector<uint8_t>& bytes, uint8_t a, uint8_t b,
              uint8_t c) {
  const size_t n = bytes.size();
  return bytes[n - 3] == a && bytes[n - 2] == b && bytes[n - 1] == c;
}

}  // namespace

std::vector<uint8_t> Base32Decode(std::string_view text) {
  const size_t padding = text.find('=');
  if (padding != std::string_view::npos) text = text.substr(0, padding);
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    uint32_t value;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<uint32_t>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<uint32_t>(c - '2') + 26;
    } else {
      return {};
    }
    // At most 7 bits are left over from earlier rounds, so the buffer never holds more than 12.
    // For "MZ", 12 and 25 combine to 409 in 10 bits; the top 8 give 102, which is 'f', and the low
    // 2 bits stay for the next character.
    bits = (bits << 5) | value;
    count += 5;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

SignedWebBundleId::SignedWebBundleId(SignedWebBundleIdType type,
                                     std::string_view id)
    : type_(type), id_(id) {}

ValueOrError<SignedWebBundleId> SignedWebBundleId::Create(
    std::string_view text) {
  using Result = ValueOrError<SignedWebBundleId>;
  if (text.size() != kEd25519EncodedLength &&
      text.size() != kEcdsaP256EncodedLength) {
    return Result::Error(base::StringPrintf(
        "The signed web bundle ID must be exactly %zu characters long (for "
        "Ed25519) or %zu characters long (for ECDSA P-256), but was %zu "
        "characters long.",
        kEd25519EncodedLength, kEcdsaP256EncodedLength, text.size()));
  }
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) {
      return Result::Error(
          "The signed web bundle ID must only contain lowercase ASCII "
          "characters and digits between 2 and 7 (without any padding).");
    }
  }
  // The decoder knows only upper-case letters, while identifiers are lower-case, hence the
  // conversion.
  const std::vector<uint8_t> decoded = Base32Decode(base::UppercaseAscii(text));
  // Guards the three-byte precondition of EndsWith.
  if (decoded.size() <= 2) {
    return Result::Error(
        "The signed web bundle ID could not be decoded from its base32 "
        "representation.");
  }
  if (EndsWith(decoded, 0x00, 0x00, 0x02)) {
    // The first length test accepts 56 or 58 characters for any type, so each suffix must still be
    // matched with its own size: 56 characters are 280 bits or 35 bytes, 58 are 290 bits or 36
    // bytes with 2 bits over.
    if (decoded.size() != 35) {
      return Result::Error(
          base::StringPrintf("A ProxyMode signed web bundle ID must be exactly %zu "
                 "characters long, but was %zu characters long.",
                 kEd25519EncodedLength, text.size()));
    }
    return SignedWebBundleId(SignedWebBundleIdType::kProxyMode, text);
  }
  if (EndsWith(decoded, 0x00, 0x01, 0x02)) {
    if (decoded.size() != 35) {
      return Result::Error(
          base::StringPrintf("An Ed25519 signed web bundle ID must be exactly %zu "
                 "characters long, but was %zu characters long.",
                 kEd25519EncodedLength, text.size()));
    }
    return SignedWebBundleId(SignedWebBundleIdType::kEd25519, text);
  }
  if (EndsWith(decoded, 0x00, 0x02, 0x02)) {
    if (decoded.size() != 36) {
      return Result::Error(
          base::StringPrintf("An ECDSA P-256 signed web bundle ID must be exactly %zu "
                 "characters long, but was %zu characters long.",
                 kEcdsaP256EncodedLength, text.size()));
    }
    return SignedWebBundleId(SignedWebBundleIdType::kEcdsaP256, text);
  }
  return Result::Error("The signed web bundle ID has an unknown type.");
}

}  // namespace web_package
