// Adapter-private: the constants and conversions that the files of the
// ngtcp2 connection share. Included only by those files and by the tests'
// HTTP/3 server beside them, which speaks the other end of the same library.

#ifndef NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_INTERNAL_H_
#define NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_INTERNAL_H_

#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "net/quic/ngtcp2/quic_packet_protection.h"
#include "net/quic/quic_connection_debug_visitor.h"
#include "net/quic/quic_socket_address.h"
#include "net/quic/quic_spdy_client_session_base.h"

namespace net {
class Ngtcp2QuicConnection;
}

namespace net::ngtcp2_internal {

inline constexpr uint8_t kH3Alpn[] = {2, 'h', '3'};

// The length of every connection id of ours: the first, and each the
// library asks for later. A short header carries one of them.
inline constexpr size_t kClientConnectionIdLength = 17;
// The largest response header section taken, as the session allows.
inline constexpr uint64_t kMaxFieldSectionSize = 256 * 1024;
// The HTTP/3 setting that carries it.
inline constexpr uint64_t kSettingsMaxFieldSectionSize = 0x06;

inline ngtcp2_crypto_level FromSslLevel(ssl_encryption_level_t level) {
  switch (level) {
    case ssl_encryption_initial: return NGTCP2_CRYPTO_LEVEL_INITIAL;
    case ssl_encryption_early_data: return NGTCP2_CRYPTO_LEVEL_EARLY;
    case ssl_encryption_handshake: return NGTCP2_CRYPTO_LEVEL_HANDSHAKE;
    case ssl_encryption_application: return NGTCP2_CRYPTO_LEVEL_APPLICATION;
  }
  return NGTCP2_CRYPTO_LEVEL_INITIAL;
}

inline ssl_encryption_level_t ToSslLevel(ngtcp2_crypto_level level) {
  switch (level) {
    case NGTCP2_CRYPTO_LEVEL_INITIAL: return ssl_encryption_initial;
    case NGTCP2_CRYPTO_LEVEL_EARLY: return ssl_encryption_early_data;
    case NGTCP2_CRYPTO_LEVEL_HANDSHAKE: return ssl_encryption_handshake;
    case NGTCP2_CRYPTO_LEVEL_APPLICATION: return ssl_encryption_application;
  }
  return ssl_encryption_initial;
}

inline QuicEncryptionLevel ToSessionLevel(ssl_encryption_level_t level) {
  switch (level) {
    case ssl_encryption_initial: return QuicEncryptionLevel::kInitial;
    case ssl_encryption_early_data: return QuicEncryptionLevel::kZeroRtt;
    case ssl_encryption_handshake: return QuicEncryptionLevel::kHandshake;
    case ssl_encryption_application: return QuicEncryptionLevel::kForwardSecure;
  }
  return QuicEncryptionLevel::kInitial;
}

inline ngtcp2_cc_algo ToCcAlgo(int congestion_control) {
  switch (congestion_control) {
    case 1: return NGTCP2_CC_ALGO_RENO;
    case 2: return NGTCP2_CC_ALGO_BBR;
    case 5: return NGTCP2_CC_ALGO_BBR2;
  }
  return NGTCP2_CC_ALGO_CUBIC;
}

// The library's view of one suite. The header-protection cipher's handle
// is unused: the cipher context carries the key and its kind.
inline ngtcp2_crypto_ctx CryptoContext(QuicCipherSuite suite) {
  ngtcp2_crypto_ctx ctx = {};
  ctx.aead.native_handle = const_cast<EVP_AEAD*>(QuicSuiteAead(suite));
  ctx.aead.max_overhead = kQuicAeadTagLength;
  ctx.md.native_handle = const_cast<EVP_MD*>(QuicSuiteHash(suite));
  ctx.max_encryption = QuicSuiteMaxEncryption(suite);
  ctx.max_decryption_failure = QuicSuiteMaxDecryptionFailure(suite);
  return ctx;
}

// What the library's AEAD context holds: the key, and the connection that
// counts its use with the key's level, its place among the 1-RTT keys (0
// the first, one more after each key update; -1 for the keys before them)
// and its IV.
struct PacketKey {
  std::unique_ptr<QuicAeadKey> aead;
  Ngtcp2QuicConnection* owner = nullptr;
  int generation = -1;
  QuicEncryptionLevel level = QuicEncryptionLevel::kInitial;
  QuicBytes iv;

  // The packet number behind `nonce`: the IV with the number XORed into
  // its last eight bytes (RFC 9001 section 5.3).
  uint64_t PacketNumber(std::span<const uint8_t> nonce) const {
    uint64_t number = 0;
    const size_t length = std::min(nonce.size(), iv.size());
    for (size_t i = length >= 8 ? length - 8 : 0; i < length; ++i)
      number = (number << 8) | static_cast<uint8_t>(nonce[i] ^ iv[i]);
    return number;
  }
};

inline ngtcp2_crypto_aead_ctx AeadContext(QuicCipherSuite suite,
                                          const QuicPacketKeys& keys,
                                          Ngtcp2QuicConnection* owner = nullptr,
                                          int generation = -1,
                                          QuicEncryptionLevel level =
                                              QuicEncryptionLevel::kInitial) {
  ngtcp2_crypto_aead_ctx ctx = {};
  std::unique_ptr<QuicAeadKey> aead = QuicAeadKey::Create(QuicSuiteAead(suite), keys.key);
  if (aead) {
    ctx.native_handle =
        new PacketKey{std::move(aead), owner, generation, level, keys.iv};
  }
  return ctx;
}

inline ngtcp2_crypto_cipher_ctx HpContext(QuicCipherSuite suite,
                                   std::span<const uint8_t> key) {
  ngtcp2_crypto_cipher_ctx ctx = {};
  ctx.native_handle = QuicHeaderProtectionKey::Create(suite, key).release();
  return ctx;
}

inline void DeleteAead(ngtcp2_crypto_aead_ctx* ctx) {
  delete static_cast<PacketKey*>(ctx->native_handle);
  ctx->native_handle = nullptr;
}

inline void DeleteHp(ngtcp2_crypto_cipher_ctx* ctx) {
  delete static_cast<QuicHeaderProtectionKey*>(ctx->native_handle);
  ctx->native_handle = nullptr;
}

inline void RandomBytes(uint8_t* out, size_t length) { RAND_bytes(out, length); }

// The library's path for `self` to `peer`; false when an address does not
// convert.
inline bool ToNgtcp2Path(const QuicSocketAddress& self, const QuicSocketAddress& peer,
                         ngtcp2_path_storage* out) {
  sockaddr_storage local = {}, remote = {};
  socklen_t local_length = sizeof(local), remote_length = sizeof(remote);
  if (!self.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&local),
                                         &local_length) ||
      !peer.ToIPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&remote),
                                         &remote_length)) {
    return false;
  }
  ngtcp2_path_storage_init(out, reinterpret_cast<ngtcp2_sockaddr*>(&local),
                           local_length, reinterpret_cast<ngtcp2_sockaddr*>(&remote),
                           remote_length, nullptr);
  return true;
}

inline QuicSocketAddress FromNgtcp2Addr(const ngtcp2_addr& addr) {
  IPEndPoint endpoint;
  if (!addr.addr ||
      !endpoint.ReadSockAddr(reinterpret_cast<const sockaddr*>(addr.addr),
                             static_cast<socklen_t>(addr.addrlen))) {
    return QuicSocketAddress();
  }
  return QuicSocketAddress::FromIPEndPoint(endpoint);
}

}  // namespace net::ngtcp2_internal

#endif  // NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_INTERNAL_H_
