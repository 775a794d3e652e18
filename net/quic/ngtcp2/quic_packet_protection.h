// QUIC version 1 packet protection over BoringSSL: the key schedule
// (HKDF-Expand-Label), the Initial secrets, AEAD sealing and opening, the
// header-protection mask, the Retry integrity tag and key update. The
// ngtcp2 crypto callbacks are thin wrappers over these; nothing here knows
// ngtcp2's types.

#ifndef NET_QUIC_NGTCP2_QUIC_PACKET_PROTECTION_H_
#define NET_QUIC_NGTCP2_QUIC_PACKET_PROTECTION_H_

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/digest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace net {

using QuicBytes = std::vector<uint8_t>;

// The TLS 1.3 suites QUIC can run: each fixes the AEAD, the hash of the
// key schedule and the header-protection cipher.
enum class QuicCipherSuite {
  kAes128GcmSha256,         // 0x1301, AES-ECB header protection
  kAes256GcmSha384,         // 0x1302, AES-ECB header protection
  kChaCha20Poly1305Sha256,  // 0x1303, ChaCha20 header protection
};

// The suite of a TLS cipher-suite id; nullopt for one QUIC cannot use.
std::optional<QuicCipherSuite> QuicCipherSuiteFromTlsId(uint16_t id);
const EVP_AEAD* QuicSuiteAead(QuicCipherSuite suite);
const EVP_MD* QuicSuiteHash(QuicCipherSuite suite);
// The AEAD limits of RFC 9001 section 6.6: packets sealed under one key,
// and forged packets tolerated, before the connection must stop.
uint64_t QuicSuiteMaxEncryption(QuicCipherSuite suite);
uint64_t QuicSuiteMaxDecryptionFailure(QuicCipherSuite suite);

constexpr size_t kQuicAeadTagLength = 16;
constexpr size_t kQuicHeaderProtectionSampleLength = 16;
constexpr size_t kQuicHeaderProtectionMaskLength = 5;

// HKDF-Expand-Label of TLS 1.3 with an empty context; empty on failure.
QuicBytes HkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret,
                          std::string_view label, size_t length);

struct QuicInitialSecrets {
  QuicBytes client;
  QuicBytes server;
};
// The version 1 Initial secrets of the client's first destination
// connection id.
QuicInitialSecrets DeriveQuicInitialSecrets(std::span<const uint8_t> dcid);

// The packet key, IV and header-protection key one traffic secret gives.
struct QuicPacketKeys {
  QuicBytes key;
  QuicBytes iv;
  QuicBytes hp;
};
QuicPacketKeys DeriveQuicPacketKeys(QuicCipherSuite suite,
                                    std::span<const uint8_t> secret);
// The next generation's traffic secret ("quic ku").
QuicBytes DeriveQuicNextSecret(QuicCipherSuite suite,
                               std::span<const uint8_t> secret);

// A keyed AEAD for one direction.
class QuicAeadKey {
 public:
  // Null when the key does not fit the AEAD.
  static std::unique_ptr<QuicAeadKey> Create(const EVP_AEAD* aead,
                                             std::span<const uint8_t> key);
  ~QuicAeadKey();
  QuicAeadKey(const QuicAeadKey&) = delete;
  QuicAeadKey& operator=(const QuicAeadKey&) = delete;

  // `out` holds plaintext + tag bytes; false on failure.
  [[nodiscard]] bool Seal(uint8_t* out, std::span<const uint8_t> plaintext,
                          std::span<const uint8_t> nonce,
                          std::span<const uint8_t> aad) const;
  // `out` holds ciphertext - tag bytes; false when the tag is wrong.
  [[nodiscard]] bool Open(uint8_t* out, std::span<const uint8_t> ciphertext,
                          std::span<const uint8_t> nonce,
                          std::span<const uint8_t> aad) const;

 private:
  QuicAeadKey() = default;
  EVP_AEAD_CTX ctx_;
};

// A header-protection key: AES-ECB for the AES suites, ChaCha20 for the
// ChaCha20 suite.
class QuicHeaderProtectionKey {
 public:
  static std::unique_ptr<QuicHeaderProtectionKey> Create(
      QuicCipherSuite suite, std::span<const uint8_t> key);
  // The five mask bytes of a 16-byte sample.
  void Mask(const uint8_t* sample, uint8_t* mask) const;

 private:
  QuicHeaderProtectionKey() = default;
  bool chacha_ = false;
  AES_KEY aes_;
  uint8_t chacha_key_[32] = {};
};

// The nonce of packet `packet_number`: the IV with the number XORed into
// its low bytes.
QuicBytes QuicPacketNonce(std::span<const uint8_t> iv, uint64_t packet_number);

// The version 1 Retry key and nonce (RFC 9001 section 5.8).
const EVP_AEAD* QuicRetryAead();
std::span<const uint8_t> QuicRetryKey();
std::span<const uint8_t> QuicRetryNonce();
// The integrity tag of a Retry packet (`retry` without its tag) sent in
// answer to a packet with destination id `original_dcid`.
QuicBytes QuicRetryIntegrityTag(std::span<const uint8_t> original_dcid,
                                std::span<const uint8_t> retry);

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_PACKET_PROTECTION_H_
