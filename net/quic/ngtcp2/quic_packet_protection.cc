/*
 * Derives QUIC version 1 keys from secrets and applies them to packets. A secret, either an
 * Initial one made from a connection id or one supplied by the caller, goes through
 * HkdfExpandLabel to become a key, an IV and a header-protection key. The two key classes wrap
 * BoringSSL contexts built from those bytes, and QuicPacketNonce combines the IV with a packet
 * number for each seal or open. Derivation reports failure as empty bytes and key creation as
 * null, so results must be checked before use.
 */
#include "net/quic/ngtcp2/quic_packet_protection.h"

#include <openssl/chacha.h>
#include <openssl/hkdf.h>

#include <cstring>

namespace net {
namespace {

// Both endpoints must use identical bytes here, or neither could open the other's Initial packets.
constexpr uint8_t kInitialSaltV1[] = {
    0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
    0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr uint8_t kRetryKeyV1[] = {0xbe, 0x0c, 0x69, 0x0b, 0x9f, 0x66,
                                   0x57, 0x5a, 0x1d, 0x76, 0x6b, 0x54,
                                   0xe3, 0x68, 0xc8, 0x4e};
constexpr uint8_t kRetryNonceV1[] = {0x46, 0x15, 0x99, 0xd3, 0x5d, 0x63,
                                     0x2b, 0xf2, 0x23, 0x98, 0x25, 0xbb};

}  // namespace

std::optional<QuicCipherSuite> QuicCipherSuiteFromTlsId(uint16_t id) {
  switch (id) {
    case 0x1301: return QuicCipherSuite::kAes128GcmSha256;
    case 0x1302: return QuicCipherSuite::kAes256GcmSha384;
    case 0x1303: return QuicCipherSuite::kChaCha20Poly1305Sha256;
  }
  return std::nullopt;
}

const EVP_AEAD* QuicSuiteAead(QuicCipherSuite suite) {
  switch (suite) {
    case QuicCipherSuite::kAes128GcmSha256: return EVP_aead_aes_128_gcm();
    case QuicCipherSuite::kAes256GcmSha384: return EVP_aead_aes_256_gcm();
    case QuicCipherSuite::kChaCha20Poly1305Sha256:
      return EVP_aead_chacha20_poly1305();
  }
  return nullptr;
}

const EVP_MD* QuicSuiteHash(QuicCipherSuite suite) {
  return suite == QuicCipherSuite::kAes256GcmSha384 ? EVP_sha384()
                                                    : EVP_sha256();
}

// The ChaCha20 limit is the whole packet number space, 2^62 numbers, so packet numbers run out no
// later than the key does.
uint64_t QuicSuiteMaxEncryption(QuicCipherSuite suite) {
  return suite == QuicCipherSuite::kChaCha20Poly1305Sha256 ? (1ull << 62)
                                                           : (1ull << 23);
}

// The order is reversed here: ChaCha20-Poly1305 tolerates fewer failed opens than AES-GCM.
uint64_t QuicSuiteMaxDecryptionFailure(QuicCipherSuite suite) {
  return suite == QuicCipherSuite::kChaCha20Poly1305Sha256 ? (1ull << 36)
                                                           : (1ull << 52);
}

QuicBytes HkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret,
                          std::string_view label, size_t length) {
  // struct { uint16 length; opaque label<7..255>; opaque context<0..255>; }
  constexpr std::string_view kPrefix = "tls13 ";
  // For the label "quic key" and length 16 this becomes 00 10, then 0e (6 + 8 = 14), the 14
  // characters "tls13 quic key" and a final 00: 18 bytes.
  QuicBytes info;
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  // The length has to fit one byte, so a label may have at most 249 characters.
  info.push_back(static_cast<uint8_t>(kPrefix.size() + label.size()));
  info.insert(info.end(), kPrefix.begin(), kPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  // The zero length of the empty context; it is part of the hashed input and cannot be left out.
  info.push_back(0);
  QuicBytes out(length);
  if (!HKDF_expand(out.data(), out.size(), md, secret.data(), secret.size(),
                   info.data(), info.size())) {
    return {};
  }
  return out;
}

QuicInitialSecrets DeriveQuicInitialSecrets(std::span<const uint8_t> dcid) {
  // Sized for the largest digest; SHA-256 fills 32 bytes, and `initial_length` limits the span
  // below to those.
  uint8_t initial[EVP_MAX_MD_SIZE];
  size_t initial_length = 0;
  if (!HKDF_extract(initial, &initial_length, EVP_sha256(), dcid.data(),
                    dcid.size(), kInitialSaltV1, sizeof(kInitialSaltV1))) {
    return {};
  }
  const std::span<const uint8_t> secret(initial, initial_length);
  // Initial packets use SHA-256 and 32-byte secrets whatever suite the handshake later picks.
  return {HkdfExpandLabel(EVP_sha256(), secret, "client in", 32),
          HkdfExpandLabel(EVP_sha256(), secret, "server in", 32)};
}

QuicPacketKeys DeriveQuicPacketKeys(QuicCipherSuite suite,
                                    std::span<const uint8_t> secret) {
  const EVP_MD* md = QuicSuiteHash(suite);
  // The header-protection key has the same length as the packet key: 16 bytes for AES-128, 32 for
  // the other two suites.
  const size_t key_length = EVP_AEAD_key_length(QuicSuiteAead(suite));
  return {HkdfExpandLabel(md, secret, "quic key", key_length),
          HkdfExpandLabel(md, secret, "quic iv", 12),
          HkdfExpandLabel(md, secret, "quic hp", key_length)};
}

QuicBytes DeriveQuicNextSecret(QuicCipherSuite suite,
                               std::span<const uint8_t> secret) {
  // The new secret is as long as the old one, so the result can be passed in again for the
  // following update.
  return HkdfExpandLabel(QuicSuiteHash(suite), secret, "quic ku",
                         secret.size());
}

std::unique_ptr<QuicAeadKey> QuicAeadKey::Create(const EVP_AEAD* aead,
                                                 std::span<const uint8_t> key) {
  std::unique_ptr<QuicAeadKey> result(new QuicAeadKey());
  // Zeroing comes before init because a failed init destroys `result`, and the destructor's
  // cleanup needs a context in a valid state.
  EVP_AEAD_CTX_zero(&result->ctx_);
  if (!EVP_AEAD_CTX_init(&result->ctx_, aead, key.data(), key.size(),
                         kQuicAeadTagLength, nullptr)) {
    return nullptr;
  }
  return result;
}

QuicAeadKey::~QuicAeadKey() { EVP_AEAD_CTX_cleanup(&ctx_); }

// The tag is written straight after the ciphertext, so `out` needs 16 bytes more than the
// plaintext. A nonce must not repeat under one key.
bool QuicAeadKey::Seal(uint8_t* out, std::span<const uint8_t> plaintext,
                       std::span<const uint8_t> nonce,
                       std::span<const uint8_t> aad) const {
  size_t out_length = 0;
  return EVP_AEAD_CTX_seal(&ctx_, out, &out_length,
                           plaintext.size() + kQuicAeadTagLength, nonce.data(),
                           nonce.size(), plaintext.data(), plaintext.size(),
                           aad.data(), aad.size()) == 1;
}

bool QuicAeadKey::Open(uint8_t* out, std::span<const uint8_t> ciphertext,
                       std::span<const uint8_t> nonce,
                       std::span<const uint8_t> aad) const {
  // Without this check the unsigned subtraction below would wrap: 10 - 16 would become a huge
  // output limit.
  if (ciphertext.size() < kQuicAeadTagLength) return false;
  size_t out_length = 0;
  return EVP_AEAD_CTX_open(&ctx_, out, &out_length,
                           ciphertext.size() - kQuicAeadTagLength, nonce.data(),
                           nonce.size(), ciphertext.data(), ciphertext.size(),
                           aad.data(), aad.size()) == 1;
}

std::unique_ptr<QuicHeaderProtectionKey> QuicHeaderProtectionKey::Create(
    QuicCipherSuite suite, std::span<const uint8_t> key) {
  std::unique_ptr<QuicHeaderProtectionKey> result(new QuicHeaderProtectionKey());
  if (suite == QuicCipherSuite::kChaCha20Poly1305Sha256) {
    if (key.size() != sizeof(result->chacha_key_)) return nullptr;
    result->chacha_ = true;
    std::memcpy(result->chacha_key_, key.data(), key.size());
    return result;
  }
  // The key size selects AES-128 or AES-256; the call below takes it in bits, so 16 bytes become
  // 128.
  if (key.size() != 16 && key.size() != 32) return nullptr;
  if (AES_set_encrypt_key(key.data(), static_cast<unsigned>(key.size() * 8),
                          &result->aes_) != 0) {
    return nullptr;
  }
  return result;
}

// Reads 16 bytes at `sample` and writes 5 at `mask`; with bare pointers, the caller must guarantee
// both sizes.
void QuicHeaderProtectionKey::Mask(const uint8_t* sample, uint8_t* mask) const {
  if (chacha_) {
    // The sample's first four bytes are the block counter (little-endian),
    // the other twelve the nonce; the mask encrypts five zero bytes.
    const uint32_t counter = static_cast<uint32_t>(sample[0]) |
                             static_cast<uint32_t>(sample[1]) << 8 |
                             static_cast<uint32_t>(sample[2]) << 16 |
                             static_cast<uint32_t>(sample[3]) << 24;
    static constexpr uint8_t kZeros[kQuicHeaderProtectionMaskLength] = {};
    CRYPTO_chacha_20(mask, kZeros, sizeof(kZeros), chacha_key_, sample + 4,
                     counter);
    return;
  }
  // AES writes a whole 16-byte block, so it goes to a local buffer and only the first five bytes
  // reach `mask`.
  uint8_t block[AES_BLOCK_SIZE];
  AES_encrypt(sample, block, &aes_);
  std::memcpy(mask, block, kQuicHeaderProtectionMaskLength);
}

QuicBytes QuicPacketNonce(std::span<const uint8_t> iv, uint64_t packet_number) {
  QuicBytes nonce(iv.begin(), iv.end());
  // Works from the last byte backwards: packet number 0x0102 XORs 0x02 into the last byte and 0x01
  // into the one before. In a 12-byte IV the first four bytes stay as they are.
  for (size_t i = 0; i < 8 && i < nonce.size(); ++i)
    nonce[nonce.size() - 1 - i] ^= static_cast<uint8_t>(packet_number >> (8 * i));
  return nonce;
}

const EVP_AEAD* QuicRetryAead() { return EVP_aead_aes_128_gcm(); }
std::span<const uint8_t> QuicRetryKey() { return kRetryKeyV1; }
std::span<const uint8_t> QuicRetryNonce() { return kRetryNonceV1; }

QuicBytes QuicRetryIntegrityTag(std::span<const uint8_t> original_dcid,
                                std::span<const uint8_t> retry) {
  // The tag seals nothing; its additional data is the Retry pseudo-packet:
  // the original id with its length byte, then the Retry packet.
  QuicBytes pseudo;
  // An 8-byte id gives 08, the eight id bytes and then the Retry packet.
  pseudo.push_back(static_cast<uint8_t>(original_dcid.size()));
  pseudo.insert(pseudo.end(), original_dcid.begin(), original_dcid.end());
  pseudo.insert(pseudo.end(), retry.begin(), retry.end());
  std::unique_ptr<QuicAeadKey> key = QuicAeadKey::Create(QuicRetryAead(), kRetryKeyV1);
  QuicBytes tag(kQuicAeadTagLength);
  // With an empty plaintext the sealed output is just the 16-byte tag, which fills `tag` exactly.
  if (!key || !key->Seal(tag.data(), {}, kRetryNonceV1, pseudo)) return {};
  return tag;
}

}  // namespace net
