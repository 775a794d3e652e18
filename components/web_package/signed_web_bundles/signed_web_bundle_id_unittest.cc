/*
 * Tests identifier parsing, the base32 decoder and the length and curve checks of the key and
 * signature factories. Identifiers are built by a local encoder from patterned key bytes and a
 * chosen suffix, so a test can pair any key length with any type. Refusals are compared with the
 * full message text, which means that rewording a message in the factories breaks these tests.
 */
#include "components/web_package/signed_web_bundles/signed_web_bundle_id.h"

#include <string>
#include <vector>

#include "components/web_package/signed_web_bundles/signature_types.h"
#include "gtest/gtest.h"

namespace web_package {
namespace {

// Lower-case unpadded base32, the form of bundle identifiers.
std::string Base32Encode(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : bytes) {
    // Used bits are not cleared: the mask with 31 picks out the five wanted, and older ones drop
    // off the top of the unsigned value.
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 5) {
      count -= 5;
      out += kAlphabet[(bits >> count) & 31];
    }
  }
  // Leftover bits are filled with zeros on the right. For 36 bytes, 288 bits make 57 full
  // characters with 3 bits over, which gives the 58th.
  if (count > 0) out += kAlphabet[(bits << (5 - count)) & 31];
  return out;
}

// The key bytes are a fixed pattern (11, 48, 85 and so on, wrapping at 256). Create never looks at
// them, so only the length and the suffix matter.
std::string IdWith(size_t key_length, std::vector<uint8_t> suffix) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < key_length; ++i)
    bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
  bytes.insert(bytes.end(), suffix.begin(), suffix.end());
  return Base32Encode(bytes);
}

TEST(SignedWebBundleIdTest, AcceptsTheThreeTypes) {
  const struct {
    size_t key_length;
    std::vector<uint8_t> suffix;
    SignedWebBundleIdType type;
    size_t text_length;
  } cases[] = {
      {32, {0, 0, 2}, SignedWebBundleIdType::kProxyMode, 56},
      {32, {0, 1, 2}, SignedWebBundleIdType::kEd25519, 56},
      {33, {0, 2, 2}, SignedWebBundleIdType::kEcdsaP256, 58},
  };
  for (const auto& c : cases) {
    const std::string text = IdWith(c.key_length, c.suffix);
    ASSERT_EQ(text.size(), c.text_length);
    ValueOrError<SignedWebBundleId> id = SignedWebBundleId::Create(text);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(id.value().type(), c.type);
    EXPECT_EQ(id.value().id(), text);
  }
}

TEST(SignedWebBundleIdTest, RefusalMessages) {
  // Each altered copy below replaces one character in place, which keeps the length at 56 and lets
  // the text get as far as the alphabet test.
  const std::string ed25519 = IdWith(32, {0, 1, 2});
  std::string upper = ed25519;
  upper[3] = 'Q';
  std::string equals = ed25519;
  equals[55] = '=';
  std::string one = ed25519;
  one[10] = '1';
  const std::string alphabet =
      "The signed web bundle ID must only contain lowercase ASCII characters "
      "and digits between 2 and 7 (without any padding).";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"",
       "The signed web bundle ID must be exactly 56 characters long (for "
       "Ed25519) or 58 characters long (for ECDSA P-256), but was 0 "
       "characters long."},
      {ed25519 + "a",
       "The signed web bundle ID must be exactly 56 characters long (for "
       "Ed25519) or 58 characters long (for ECDSA P-256), but was 57 "
       "characters long."},
      {upper, alphabet},
      {equals, alphabet},
      {one, alphabet},
      // 36 bytes ending like an Ed25519 id, 58 characters.
      {IdWith(33, {0, 1, 2}),
       "An Ed25519 signed web bundle ID must be exactly 56 characters long, "
       "but was 58 characters long."},
      {IdWith(33, {0, 0, 2}),
       "A ProxyMode signed web bundle ID must be exactly 56 characters long, "
       "but was 58 characters long."},
      {IdWith(32, {0, 2, 2}),
       "An ECDSA P-256 signed web bundle ID must be exactly 58 characters "
       "long, but was 56 characters long."},
      {IdWith(32, {0, 3, 2}), "The signed web bundle ID has an unknown type."},
  };
  for (const auto& c : cases) {
    // Names the failing input, since all cases share the same assertions.
    SCOPED_TRACE(c.text);
    ValueOrError<SignedWebBundleId> id = SignedWebBundleId::Create(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), c.message);
  }
}

TEST(SignedWebBundleIdTest, TheLastTwoBitsOfA58CharacterIdAreDropped) {
  const std::string text = IdWith(33, {0, 2, 2});
  std::string other = text;
  // The last character carries 3 bits of the suffix and 2 unused bits.
  other.back() = static_cast<char>(other.back() + 3);
  // The suffix ends in 0x02, whose low bits 010 and two zero bits make 01000, the letter 'i'.
  // Adding 3 gives 'l', or 01011, which differs only in the two dropped bits.
  ASSERT_NE(text, other);
  std::string upper_text, upper_other;
  for (char c : text) upper_text += static_cast<char>(std::toupper(c));
  for (char c : other) upper_other += static_cast<char>(std::toupper(c));
  EXPECT_EQ(Base32Decode(upper_text), Base32Decode(upper_other));
  ValueOrError<SignedWebBundleId> a = SignedWebBundleId::Create(text);
  ValueOrError<SignedWebBundleId> b = SignedWebBundleId::Create(other);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // The identifier keeps the given spelling, so two texts that decode to the same bytes still have
  // different ids.
  EXPECT_EQ(b.value().id(), other);
}

TEST(Base32DecodeTest, PaddingAndAlphabet) {
  // Ten characters carry 50 bits: six bytes, with 2 bits dropped.
  EXPECT_EQ(Base32Decode("MZXW6YTBOI======"),
            (std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
  // Decoding stops at the first '=', so the lower-case letters after it do not empty the result.
  EXPECT_EQ(Base32Decode("MZXW6==garbage"),
            (std::vector<uint8_t>{'f', 'o', 'o'}));
  EXPECT_TRUE(Base32Decode("mzxw6").empty());
  EXPECT_TRUE(Base32Decode("MZ1W6").empty());
  // Empty input gives the same empty result as a bad character, so a caller cannot tell the two
  // apart from the result alone.
  EXPECT_TRUE(Base32Decode("").empty());
}

// The default fill is arbitrary: it suits the factories that test nothing but the length.
std::vector<uint8_t> Bytes(size_t n, uint8_t fill = 7) {
  return std::vector<uint8_t>(n, fill);
}

TEST(SignatureTypesTest, LengthChecks) {
  EXPECT_TRUE(Ed25519PublicKey::Create(Bytes(32)).has_value());
  for (size_t n : {0, 31, 33}) {
    // error() itself CHECKs that there is no value, so a wrongly accepted length would crash here
    // and not just fail the comparison.
    EXPECT_EQ(Ed25519PublicKey::Create(Bytes(n)).error(),
              "The Ed25519 public key does not have the correct length. "
              "Expected 32 bytes, but received " +
                  std::to_string(n) + " bytes.");
  }
  EXPECT_TRUE(Ed25519Signature::Create(Bytes(64)).has_value());
  EXPECT_EQ(Ed25519Signature::Create(Bytes(63)).error(),
            "The signature has the wrong length. Expected 64, but got 63 "
            "bytes.");
  for (size_t n : {64, 65, 72})
    EXPECT_TRUE(EcdsaP256Sha256Signature::Create(Bytes(n)).has_value()) << n;
  for (size_t n : {0, 63, 73}) {
    EXPECT_EQ(EcdsaP256Sha256Signature::Create(Bytes(n)).error(),
              "The ECDSA P-256 SHA-256 signature does not have the correct "
              "length. Expected from 64 to 72 bytes, but received " +
                  std::to_string(n) + " bytes.");
  }
  // Filled with 4, the input opens with the uncompressed prefix 0x04, yet it is the size that gets
  // it refused.
  EXPECT_EQ(EcdsaP256PublicKey::Create(Bytes(65, 4)).error(),
            "The ECDSA P-256 public key does not have the correct length. "
            "Expected 33 bytes, but received 65 bytes.");
  ValueOrError<Ed25519PublicKey> key = Ed25519PublicKey::Create(Bytes(32, 9));
  // Looks at the last index to show that the copy filled the whole array.
  EXPECT_EQ(key.value().bytes()[31], 9);
}

// The x coordinate is big-endian, so setting only the last byte makes x that small number. The
// prefix, 2 or 3, selects which of the two y values is meant.
std::vector<uint8_t> Compressed(uint8_t prefix, uint8_t last_x_byte) {
  std::vector<uint8_t> point(33, 0);
  point[0] = prefix;
  point[32] = last_x_byte;
  return point;
}

TEST(SignatureTypesTest, EcdsaKeysMustBeCompressedPointsOnTheCurve) {
  // The generator, compressed.
  const std::vector<uint8_t> generator = {
      0x03, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc,
      0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d,
      0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96};
  ValueOrError<EcdsaP256PublicKey> key = EcdsaP256PublicKey::Create(generator);
  ASSERT_TRUE(key.has_value()) << key.error();
  // The stored key must equal the input byte for byte, prefix included.
  EXPECT_EQ(std::vector<uint8_t>(key.value().bytes().begin(),
                                 key.value().bytes().end()),
            generator);
  // x = 5 lies on the curve; x = 1 does not; 0x04 opens an uncompressed
  // point, which 33 bytes cannot hold.
  EXPECT_TRUE(EcdsaP256PublicKey::Create(Compressed(2, 5)).has_value());
  const std::string refused =
      "Unable to parse a valid ECDSA P-256 key from the given bytes.";
  EXPECT_EQ(EcdsaP256PublicKey::Create(Compressed(2, 1)).error(), refused);
  std::vector<uint8_t> uncompressed = generator;
  // The size stays 33, so this input passes the length test and is refused by the point parser.
  uncompressed[0] = 0x04;
  EXPECT_EQ(EcdsaP256PublicKey::Create(uncompressed).error(), refused);
}

}  // namespace
}  // namespace web_package
