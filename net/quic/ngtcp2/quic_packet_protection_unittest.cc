/*
 * Checks QUIC packet protection against fixed byte strings: key derivation, header masking, AEAD
 * sealing and opening, the Retry tag and the cipher suite lookup. Inputs and expected outputs are
 * written as hex, which Hex turns into bytes and ToHex turns back into text for comparison.
 * ProtectHeader does the masking by hand around QuicHeaderProtectionKey, so the tests see the
 * header as it would go on the wire. The ChaCha20 test follows one packet the whole way, from
 * secret through keys, nonce, sealing and header mask to opening it again.
 */
#include "net/quic/ngtcp2/quic_packet_protection.h"

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

// Takes two digits a step, so an odd last digit is dropped: "abc" gives the single byte 0xab, and
// an empty string gives no bytes.
QuicBytes Hex(std::string_view hex) {
  QuicBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes the high nibble first and in lower case, so expected strings must be lower case too.
std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Applies the mask of `sample` to the first byte (low bits `first_bits`)
// and to the packet-number bytes at `pn_offset`.
std::string ProtectHeader(const QuicHeaderProtectionKey& hp, std::string_view header_hex,
                          size_t pn_offset, std::string_view sample_hex) {
  QuicBytes header = Hex(header_hex);
  const QuicBytes sample = Hex(sample_hex);
  uint8_t mask[kQuicHeaderProtectionMaskLength];
  hp.Mask(sample.data(), mask);
  // The form and the length must be read before the first byte is masked, since the mask changes
  // the two low bits that hold the length minus one. 0xc3 gives 4 bytes, 0x42 gives 3.
  const bool long_header = header[0] & 0x80;
  const size_t pn_length = (header[0] & 0x03) + 1;
  // A long header hides four low bits and a short one five. With 0xc3 and a mask whose low nibble
  // is 3 the byte becomes 0xc0. mask[0] is spent here, so the number's bytes start at mask[1].
  header[0] ^= mask[0] & (long_header ? 0x0f : 0x1f);
  for (size_t i = 0; i < pn_length; ++i) header[pn_offset + i] ^= mask[1 + i];
  return ToHex(header);
}

// The Initial keys of the client's first destination id 0x8394c8f03e515708
// and the header protection of the Initial packets built from them.
TEST(QuicPacketProtectionTest, InitialKeysAndProtectedHeaders) {
  const QuicInitialSecrets secrets = DeriveQuicInitialSecrets(Hex("83987db708c8b0e3"));
  struct Case {
    const char* name;
    // A reference into `secrets`, which must outlive the table.
    const QuicBytes& secret;
    const char* secret_hex;
    const char* key;
    const char* iv;
    const char* hp;
    const char* header;
    size_t pn_offset;
    const char* sample;
    const char* protected_header;
  } cases[] = {
      {"client", secrets.client,
       "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea",
       "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
       "9f50449e04a0e810283a1e9933adedd2",
       "c3000000010883987db708c8b0e30000449e00000002", 18,
       "d1b1c98dd7689fb8ec11d242b123dc9b",
       "c0000000010883987db708c8b0e30000449e7b9aec34"},
      {"server", secrets.server,
       "3c199828fd139efd216c155ad844cc81fb82fa8d7446fa7d78be803acdda951b",
       "cf3a5331653c364c88f0f379b6067e37", "0ac1493ca1905853b0bba03e",
       "c206b8d9b9f0f37644430b490eeaa314",
       "c1000000010008f067a5502a4262b50040750001", 18,
       "2cd0991cd25b0aac406a5816b6394100",
       "cf000000010008f067a5502a4262b5004075c0d9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.secret_hex, ToHex(c.secret));
    const QuicPacketKeys keys =
        DeriveQuicPacketKeys(QuicCipherSuite::kAes128GcmSha256, c.secret);
    EXPECT_EQ(c.key, ToHex(keys.key));
    EXPECT_EQ(c.iv, ToHex(keys.iv));
    EXPECT_EQ(c.hp, ToHex(keys.hp));
    auto hp = QuicHeaderProtectionKey::Create(QuicCipherSuite::kAes128GcmSha256, keys.hp);
    ASSERT_TRUE(hp);
    EXPECT_EQ(c.protected_header, ProtectHeader(*hp, c.header, c.pn_offset, c.sample));
  }
}

TEST(QuicPacketProtectionTest, RetryIntegrityTag) {
  const QuicBytes retry = Hex("ff000000010008f067a5502a4262b5746f6b656e");
  EXPECT_EQ("04a265ba2eff4d829058fb3f0f2496ba",
            ToHex(QuicRetryIntegrityTag(Hex("83987db708c8b0e3"), retry)));
  // The tag binds the original destination id: another id, another tag.
  EXPECT_NE("04a265ba2eff4d829058fb3f0f2496ba",
            ToHex(QuicRetryIntegrityTag(Hex("8394c8f03e515709"), retry)));
}

// The whole short-header packet under ChaCha20-Poly1305: a PING in packet
// 654360564, sealed, then header-protected with ChaCha20; then opened.
TEST(QuicPacketProtectionTest, ChaCha20ShortHeaderPacket) {
  constexpr auto kSuite = QuicCipherSuite::kChaCha20Poly1305Sha256;
  const QuicBytes secret =
      Hex("9ac312a7f877468ebe69422748ad00a15443f18203a07d6060f688f30f21632b");
  const QuicPacketKeys keys = DeriveQuicPacketKeys(kSuite, secret);
  EXPECT_EQ("c6d98ff3441c3fe1b2182094f69caa2ed4b716b65488960a7a984979fb23e1c8",
            ToHex(keys.key));
  EXPECT_EQ("e0459b3474bdd0e44a41c144", ToHex(keys.iv));
  EXPECT_EQ("25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4",
            ToHex(keys.hp));
  EXPECT_EQ("1223504755036d556342ee9361d253421a826c9ecdf3c7148684b36b714881f9",
            ToHex(DeriveQuicNextSecret(kSuite, secret)));

  auto aead = QuicAeadKey::Create(QuicSuiteAead(kSuite), keys.key);
  ASSERT_TRUE(aead);
  const QuicBytes header = Hex("4200bff4");
  // The nonce is the IV with the packet number XORed into its last bytes: 654360564 is 0x2700bff4,
  // so the IV's tail 4a41c144 becomes 6d417eb0. The header carries just the low three bytes,
  // 00bff4.
  const QuicBytes nonce = QuicPacketNonce(keys.iv, 654360564);
  const QuicBytes payload = {0x01};
  QuicBytes sealed(payload.size() + kQuicAeadTagLength);
  ASSERT_TRUE(aead->Seal(sealed.data(), payload, nonce, header));
  EXPECT_EQ("655e5cd55c41f69080575d7999c25a5bfb", ToHex(sealed));

  auto hp = QuicHeaderProtectionKey::Create(kSuite, keys.hp);
  ASSERT_TRUE(hp);
  // The sample begins four bytes after the start of the packet number. The number takes three
  // here, so one ciphertext byte is skipped and the remaining 16 of the 17 are used.
  const std::string sample = ToHex(std::span(sealed).subspan(1, 16));
  EXPECT_EQ("4cfe4189", ProtectHeader(*hp, "4200bff4", 1, sample));

  QuicBytes opened(payload.size());
  EXPECT_TRUE(aead->Open(opened.data(), sealed, nonce, header));
  EXPECT_EQ(payload, opened);
  // A flipped bit in the packet or another packet number fails the tag.
  QuicBytes forged = sealed;
  forged[0] ^= 1;
  EXPECT_FALSE(aead->Open(opened.data(), forged, nonce, header));
  EXPECT_FALSE(aead->Open(opened.data(), sealed, QuicPacketNonce(keys.iv, 1), header));
}

TEST(QuicPacketProtectionTest, SuitesOfTlsIds) {
  EXPECT_EQ(QuicCipherSuite::kAes128GcmSha256, QuicCipherSuiteFromTlsId(0x1301));
  EXPECT_EQ(QuicCipherSuite::kAes256GcmSha384, QuicCipherSuiteFromTlsId(0x1302));
  EXPECT_EQ(QuicCipherSuite::kChaCha20Poly1305Sha256, QuicCipherSuiteFromTlsId(0x1303));
  // TLS_AES_128_CCM_SHA256 and a TLS 1.2 suite are not offered.
  EXPECT_FALSE(QuicCipherSuiteFromTlsId(0x1304));
  EXPECT_FALSE(QuicCipherSuiteFromTlsId(0xc02f));
  // A SHA-384 suite has 48-byte secrets, yet its AES-256 key is 32 bytes.
  EXPECT_EQ(32u, DeriveQuicPacketKeys(QuicCipherSuite::kAes256GcmSha384,
                                      QuicBytes(48, 7)).key.size());
}

}  // namespace
}  // namespace net
