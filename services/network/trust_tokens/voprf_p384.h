// The prime-order group under the token method: the P-384 curve with
// BoringSSL's point and big-number arithmetic, the byte forms of its points
// and scalars, and the two hashes into it (to a scalar and to a point, the
// latter by RFC 9380's P384_XMD:SHA-384_SSWU_RO_ suite: expand_message_xmd
// with SHA-384 and the simplified SWU map, under this method's own
// domain-separation texts).

#ifndef SERVICES_NETWORK_TRUST_TOKENS_VOPRF_P384_H_
#define SERVICES_NETWORK_TRUST_TOKENS_VOPRF_P384_H_

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace network::voprf {

// A coordinate or a scalar: 48 big-endian bytes.
inline constexpr size_t kScalarBytes = 48;
// An uncompressed point: 0x04, X, Y.
inline constexpr size_t kPointBytes = 1 + 2 * kScalarBytes;

using Bytes = std::vector<uint8_t>;
using Point = bssl::UniquePtr<EC_POINT>;
using Scalar = bssl::UniquePtr<BIGNUM>;

// Domain-separation texts of the method's hashes.
inline constexpr std::string_view kHashToGroupDst =
    "PrivateStateToken VOPRF V1 HashToGroup";
inline constexpr std::string_view kHashToScalarDst =
    "PrivateStateToken VOPRF V1 HashToScalar";

// RFC 9380's expand_message_xmd with SHA-384: `length` uniform bytes (at most
// 255 blocks of 48) from `message` under `dst` (1 to 255 bytes).
[[nodiscard]] std::optional<Bytes> ExpandMessageXmd(
    std::span<const uint8_t> message, std::string_view dst, size_t length);

class P384 {
 public:
  // The process-wide group, made on first use and never destroyed.
  static const P384& Get();

  const EC_GROUP* group() const { return group_; }
  const BIGNUM* order() const { return EC_GROUP_get0_order(group_); }

  Point NewPoint() const;
  // The uncompressed form; nothing for the point at infinity.
  [[nodiscard]] std::optional<Bytes> Encode(const EC_POINT* point) const;
  // An uncompressed point on the curve other than infinity, or nothing.
  Point Decode(std::span<const uint8_t> bytes) const;
  // 48 bytes; nothing when the value is not below the order.
  Scalar DecodeScalar(std::span<const uint8_t> bytes) const;
  static Bytes EncodeScalar(const BIGNUM* scalar);
  // A uniformly random scalar in [1, order).
  Scalar RandomScalar() const;
  // The inverse of a non-zero scalar, in time that does not depend on it (a
  // blind's inverse would link a token to its issuance).
  Scalar InvertScalar(const BIGNUM* scalar) const;

  // `scalar` times `point`, or times the generator when `point` is null.
  Point Multiply(const BIGNUM* scalar, const EC_POINT* point) const;
  // a * P + b * Q (P the generator when null).
  Point MultiplyAdd(const BIGNUM* a, const EC_POINT* p, const BIGNUM* b,
                    const EC_POINT* q) const;
  Point Add(const EC_POINT* a, const EC_POINT* b) const;
  bool Equal(const EC_POINT* a, const EC_POINT* b) const;

  // The hash of `message` to a scalar mod the order (72 expanded bytes).
  Scalar HashToScalar(std::span<const uint8_t> message,
                      std::string_view dst = kHashToScalarDst) const;
  // The hash of `message` to a point (two field elements, each mapped by
  // simplified SWU, added; the cofactor is 1).
  Point HashToGroup(std::span<const uint8_t> message,
                    std::string_view dst = kHashToGroupDst) const;

 private:
  P384();
  // Simplified SWU of one field element.
  Point MapToCurve(const BIGNUM* u, BN_CTX* ctx) const;

  EC_GROUP* group_;
  // The field prime, the curve's a and b, RFC 9380's Z (-12 mod p), and the
  // exponents (p + 1) / 4 of the square root.
  BIGNUM* p_;
  BIGNUM* a_;
  BIGNUM* b_;
  BIGNUM* z_;
  BIGNUM* sqrt_exponent_;
  // order - 2, the exponent of inversion mod the order.
  BIGNUM* inverse_exponent_;
};

}  // namespace network::voprf

#endif  // SERVICES_NETWORK_TRUST_TOKENS_VOPRF_P384_H_
