// The client of the token method (PST version 1, VOPRF): blinded issuance
// against an issuer's committed public keys, checked by the issuer's batched
// proof of equal discrete logarithms, and redemption requests built from the
// unblinded tokens.
//
// An issuer holds a secret scalar k per key and commits to K = kG. Issuance
// of n tokens: the client picks for each a 64-byte nonce t and a blind r,
// sends P = r H(t) (H: the hash to the group), the issuer answers W = kP for
// each with one proof that every W and K share k, and the client keeps the
// token (t, N = r^-1 W = k H(t)). Redeeming sends the token with the
// redemption data; only the issuer, who knows k, can check N = k H(t).
//
// Wire forms (points uncompressed, integers big-endian):
//   key:        key id (4) | K (97)
//   request:    count (2) | P_1 .. P_count
//   response:   count (2) | key id (4) | W_1 .. W_count | proof c (48) | s (48)
//   token:      key id (4) | t (64) | N (97)
//   redemption: token (165) | data length (2) | data | time (8, seconds)
// The proof over K, P_1..P_n and W_1..W_n, hashes with the method's
// hash-to-scalar:
//   seed = SHA-384("Seed" | K | n (2) | P_1..P_n | W_1..W_n)
//   e_i  = HashToScalar("Composite" | seed | i (2)),  i from 0
//   M = sum e_i P_i,  Z = sum e_i W_i
//   c = HashToScalar("Challenge" | K | M | Z | sG + cK | sM + cZ)
// which the issuer makes with a random r as A = rG, B = rM,
// c = HashToScalar("Challenge" | K | M | Z | A | B), s = r - ck.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_VOPRF_CLIENT_H_
#define SERVICES_NETWORK_TRUST_TOKENS_VOPRF_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/network/trust_tokens/voprf_p384.h"

namespace network::voprf {

inline constexpr size_t kKeyIdBytes = 4;
inline constexpr size_t kNonceBytes = 64;
inline constexpr size_t kKeyBytes = kKeyIdBytes + kPointBytes;
inline constexpr size_t kTokenBytes = kKeyIdBytes + kNonceBytes + kPointBytes;
inline constexpr size_t kProofBytes = 2 * kScalarBytes;
// The keys an issuer may commit to at once, and the most tokens one request
// asks for whatever batch size an issuer names.
inline constexpr size_t kMaxKeys = 6;
inline constexpr size_t kMaxBatchSize = 100;

// Whether `proof` shows that every signed[i] is blinded[i] times the secret
// of `key` (the points in wire form, the same number of each, at least one).
[[nodiscard]] bool VerifyBatchedProof(const EC_POINT* key,
                                      std::span<const Bytes> blinded,
                                      std::span<const Bytes> signed_points,
                                      std::span<const uint8_t> proof);

class Client {
 public:
  struct Issued {
    // The index of the key (in the order added) the issuer signed with.
    size_t key_index = 0;
    std::vector<Bytes> tokens;
  };

  // `max_batch_size` is capped at kMaxBatchSize.
  explicit Client(size_t max_batch_size);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The new key's index; nothing for a malformed key, a key id already
  // present or a full key list.
  [[nodiscard]] std::optional<size_t> AddKey(std::span<const uint8_t> key);

  // The request for `count` tokens (1 to the batch size). Replaces the blinds
  // of an earlier request that got no answer.
  [[nodiscard]] std::optional<Bytes> BeginIssuance(size_t count);
  // The issuer's answer to the last request: at most as many tokens as were
  // asked for, under a committed key, with a proof that holds. The request's
  // blinds are spent whatever the outcome.
  [[nodiscard]] std::optional<Issued> FinishIssuance(
      std::span<const uint8_t> response);

  // The redemption request for a token of this method.
  [[nodiscard]] static std::optional<Bytes> BeginRedemption(
      std::span<const uint8_t> token, std::span<const uint8_t> data,
      uint64_t seconds);

 private:
  struct Key {
    uint32_t id = 0;
    Point public_key;
  };
  struct Pretoken {
    Bytes nonce;
    Scalar blind;
    Bytes blinded;
  };

  const Key* FindKey(uint32_t id) const;

  size_t max_batch_size_;
  std::vector<Key> keys_;
  std::vector<Pretoken> pending_;
};

}  // namespace network::voprf

#endif  // SERVICES_NETWORK_TRUST_TOKENS_VOPRF_CLIENT_H_
