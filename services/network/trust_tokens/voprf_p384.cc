/*
 * Wraps the library's P-384 group with the encodings, scalar arithmetic and hashes the token
 * method is built on. Callers share one instance from Get, whose constants are set in the
 * constructor and only read afterwards. HashToGroup expands a message with ExpandMessageXmd,
 * reduces two pieces mod p, maps each with MapToCurve and adds the points; HashToScalar uses the
 * same expansion but reduces mod the group order. Refused input and failed curve operations come
 * back as null or nothing, while failed setup, randomness or hash preconditions end the process
 * through CHECK.
 */
#include "services/network/trust_tokens/voprf_p384.h"

#include <openssl/err.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <array>

#include "base/check.h"

namespace network::voprf {

namespace {

constexpr size_t kHashBytes = SHA384_DIGEST_LENGTH;  // b_in_bytes
constexpr size_t kHashBlockBytes = 128;              // s_in_bytes
// L of RFC 9380 for P-384 at the 192-bit security level:
// ceil((384 + 192) / 8).
constexpr size_t kFieldExpansionBytes = 72;

Scalar NewScalar() { return Scalar(BN_new()); }

bssl::UniquePtr<BN_CTX> NewContext() { return bssl::UniquePtr<BN_CTX>(BN_CTX_new()); }

}  // namespace

// Stretches a message to `length` bytes by chaining SHA-384 blocks, each bound to the domain text.
// For 72 bytes, blocks = (72 + 47) / 48 = 2, giving 96 bytes that are cut to 72; for 144 bytes it
// is exactly 3.
std::optional<Bytes> ExpandMessageXmd(std::span<const uint8_t> message,
                                      std::string_view dst, size_t length) {
  const size_t blocks = (length + kHashBytes - 1) / kHashBytes;
  // The block index is hashed as one byte, hence at most 255 blocks. The separate length test also
  // refuses a length so large that the rounding above wrapped to a small block count.
  if (length == 0 || blocks > 255 || length > 65535 || dst.empty() ||
      dst.size() > 255) {
    return std::nullopt;
  }
  Bytes dst_prime(dst.begin(), dst.end());
  // The length byte goes after the text, so different domain texts cannot run together with the
  // bytes before them. It is also why the text is limited to 255 bytes.
  dst_prime.push_back(static_cast<uint8_t>(dst.size()));

  std::array<uint8_t, kHashBytes> b0;
  {
    SHA512_CTX sha;  // SHA-384 shares its state
    SHA384_Init(&sha);
    const std::array<uint8_t, kHashBlockBytes> zeros{};
    SHA384_Update(&sha, zeros.data(), zeros.size());
    SHA384_Update(&sha, message.data(), message.size());
    // The requested length is hashed in too, so a shorter output is not a prefix of a longer one.
    const uint8_t tail[3] = {static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length), 0};
    SHA384_Update(&sha, tail, sizeof(tail));
    SHA384_Update(&sha, dst_prime.data(), dst_prime.size());
    SHA384_Final(b0.data(), &sha);
  }
  Bytes uniform;
  uniform.reserve(blocks * kHashBytes);
  std::array<uint8_t, kHashBytes> previous{};
  for (size_t i = 1; i <= blocks; ++i) {
    std::array<uint8_t, kHashBytes> input;
    // Mixing b_0 into every block ties each one to the message, not just to the block before it.
    for (size_t j = 0; j < kHashBytes; ++j) input[j] = b0[j] ^ previous[j];
    SHA512_CTX sha;  // SHA-384 shares its state
    SHA384_Init(&sha);
    // b_1 hashes b_0 itself: the xor with the all-zero "previous" gives it.
    SHA384_Update(&sha, input.data(), input.size());
    const uint8_t index = static_cast<uint8_t>(i);
    SHA384_Update(&sha, &index, 1);
    SHA384_Update(&sha, dst_prime.data(), dst_prime.size());
    SHA384_Final(previous.data(), &sha);
    uniform.insert(uniform.end(), previous.begin(), previous.end());
  }
  uniform.resize(length);
  return uniform;
}

const P384& P384::Get() {
  // Initialised once, even with concurrent first callers, and never destroyed, so references stay
  // valid during shutdown.
  static const P384* const instance = new P384();
  return *instance;
}

P384::P384()
    : group_(EC_GROUP_new_by_curve_name(NID_secp384r1)),
      p_(BN_new()),
      a_(BN_new()),
      b_(BN_new()),
      z_(BN_new()),
      sqrt_exponent_(BN_new()),
      inverse_exponent_(BN_new()) {
  CHECK(group_);
  bssl::UniquePtr<BN_CTX> ctx = NewContext();
  CHECK(EC_GROUP_get_curve_GFp(group_, p_, a_, b_, ctx.get()));
  // Z = -12 for P-384 (RFC 9380, section 8.3).
  CHECK(BN_set_word(z_, 12));
  // Stored as p - 12, the non-negative form of -12.
  CHECK(BN_sub(z_, p_, z_));
  // p = 3 mod 4, so a square root of a square x is x^((p + 1) / 4).
  CHECK(BN_copy(sqrt_exponent_, p_));
  CHECK(BN_add_word(sqrt_exponent_, 1));
  // The shift divides by 4 without remainder because p + 1 is a multiple of 4. For p = 7 the
  // exponent is 8 / 4 = 2.
  CHECK(BN_rshift(sqrt_exponent_, sqrt_exponent_, 2));
  CHECK(BN_copy(inverse_exponent_, order()));
  // Order minus 2 is the exponent InvertScalar raises to.
  CHECK(BN_sub_word(inverse_exponent_, 2));
}

Point P384::NewPoint() const { return Point(EC_POINT_new(group_)); }

std::optional<Bytes> P384::Encode(const EC_POINT* point) const {
  // Accepting null lets callers pass on an unchecked result and test once. Infinity has no affine
  // coordinates, so it has no 97-byte form.
  if (!point || EC_POINT_is_at_infinity(group_, point)) return std::nullopt;
  Bytes bytes(kPointBytes);
  if (EC_POINT_point2oct(group_, point, POINT_CONVERSION_UNCOMPRESSED,
                         bytes.data(), bytes.size(), nullptr) != kPointBytes) {
    ERR_clear_error();
    return std::nullopt;
  }
  return bytes;
}

Point P384::Decode(std::span<const uint8_t> bytes) const {
  // Size is tested before bytes[0] is read. Compressed and hybrid encodings are refused, so a
  // point has one accepted form.
  if (bytes.size() != kPointBytes || bytes[0] != POINT_CONVERSION_UNCOMPRESSED)
    return nullptr;
  Point point = NewPoint();
  // The conversion refuses coordinates that are not on the curve.
  if (!point || !EC_POINT_oct2point(group_, point.get(), bytes.data(),
                                    bytes.size(), nullptr) ||
      EC_POINT_is_at_infinity(group_, point.get())) {
    ERR_clear_error();
    return nullptr;
  }
  return point;
}

Scalar P384::DecodeScalar(std::span<const uint8_t> bytes) const {
  if (bytes.size() != kScalarBytes) return nullptr;
  Scalar scalar(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  // Values at or above the order are refused rather than reduced, so each scalar has one encoding.
  // Zero is accepted.
  if (!scalar || BN_cmp(scalar.get(), order()) >= 0) return nullptr;
  return scalar;
}

Bytes P384::EncodeScalar(const BIGNUM* scalar) {
  Bytes bytes(kScalarBytes);
  // Pads with leading zeros to the fixed width; a scalar too wide for kScalarBytes fails the
  // CHECK.
  CHECK(BN_bn2bin_padded(bytes.data(), bytes.size(), scalar));
  return bytes;
}

Scalar P384::RandomScalar() const {
  Scalar scalar = NewScalar();
  // The range is 1 up to but excluding the order, so the result always has an inverse.
  CHECK(scalar && BN_rand_range_ex(scalar.get(), 1, order()));
  return scalar;
}

Scalar P384::InvertScalar(const BIGNUM* scalar) const {
  // Zero has no inverse, and the exponentiation below needs a base already reduced.
  if (BN_is_zero(scalar) || BN_cmp(scalar, order()) >= 0) return nullptr;
  Scalar inverse = NewScalar();
  bssl::UniquePtr<BN_CTX> ctx = NewContext();
  // Fermat: the order is prime.
  if (!BN_mod_exp_mont_consttime(inverse.get(), scalar, inverse_exponent_,
                                 order(), ctx.get(), nullptr)) {
    ERR_clear_error();
    return nullptr;
  }
  return inverse;
}

Point P384::Multiply(const BIGNUM* scalar, const EC_POINT* point) const {
  Point result = NewPoint();
  // A null `point` stands for the generator, so null here is not an error. A caller holding a
  // possibly failed point must test it first.
  const bool ok =
      point ? EC_POINT_mul(group_, result.get(), nullptr, point, scalar, nullptr)
            : EC_POINT_mul(group_, result.get(), scalar, nullptr, nullptr, nullptr);
  if (!ok) {
    ERR_clear_error();
    return nullptr;
  }
  return result;
}

Point P384::MultiplyAdd(const BIGNUM* a, const EC_POINT* p, const BIGNUM* b,
                        const EC_POINT* q) const {
  Point ap = Multiply(a, p);
  Point bq = Multiply(b, q);
  if (!ap || !bq) return nullptr;
  return Add(ap.get(), bq.get());
}

Point P384::Add(const EC_POINT* a, const EC_POINT* b) const {
  // Adding opposite points succeeds and yields a non-null point at infinity; callers that cannot
  // use it must check, as Encode does.
  Point result = NewPoint();
  if (!EC_POINT_add(group_, result.get(), a, b, nullptr)) {
    ERR_clear_error();
    return nullptr;
  }
  return result;
}

bool P384::Equal(const EC_POINT* a, const EC_POINT* b) const {
  return EC_POINT_cmp(group_, a, b, nullptr) == 0;
}

Scalar P384::HashToScalar(std::span<const uint8_t> message,
                          std::string_view dst) const {
  std::optional<Bytes> uniform =
      ExpandMessageXmd(message, dst, kFieldExpansionBytes);
  CHECK(uniform.has_value());
  // Reducing 576 bits by a 384-bit order leaves a bias of only about 2^-192, which 48 bytes of
  // output would not achieve.
  Scalar scalar(BN_bin2bn(uniform->data(), uniform->size(), nullptr));
  bssl::UniquePtr<BN_CTX> ctx = NewContext();
  CHECK(scalar && BN_nnmod(scalar.get(), scalar.get(), order(), ctx.get()));
  return scalar;
}

Point P384::HashToGroup(std::span<const uint8_t> message,
                        std::string_view dst) const {
  std::optional<Bytes> uniform =
      ExpandMessageXmd(message, dst, 2 * kFieldExpansionBytes);
  CHECK(uniform.has_value());
  bssl::UniquePtr<BN_CTX> ctx = NewContext();
  Point points[2];
  for (size_t i = 0; i < 2; ++i) {
    // Bytes 0 to 71 give the first field element and 72 to 143 the second. The modulus is p, as
    // these are coordinates' field elements, not scalars.
    Scalar u(BN_bin2bn(uniform->data() + i * kFieldExpansionBytes,
                       kFieldExpansionBytes, nullptr));
    CHECK(u && BN_nnmod(u.get(), u.get(), p_, ctx.get()));
    points[i] = MapToCurve(u.get(), ctx.get());
    if (!points[i]) return nullptr;
  }
  // One map reaches only part of the curve; adding two independent images spreads the result over
  // the whole group.
  Point sum = Add(points[0].get(), points[1].get());
  // The sum is infinity only for a pair of opposite points, which no one can
  // aim for; it is refused like a failed map.
  if (!sum || EC_POINT_is_at_infinity(group_, sum.get())) return nullptr;
  return sum;
}

// RFC 9380, section 6.6.2, for a = -3 (non-zero) and the curve's b:
//   tv1 = inv0(Z^2 u^4 + Z u^2); x1 = (-b / a)(1 + tv1), or b / (Z a) when
//   tv1 = 0; x2 = Z u^2 x1; the x whose x^3 + a x + b is a square, with the
//   root whose parity is that of u.
Point P384::MapToCurve(const BIGNUM* u, BN_CTX* ctx) const {
  Scalar zu2 = NewScalar(), tv = NewScalar(), x1 = NewScalar(),
         x2 = NewScalar(), gx = NewScalar(), y = NewScalar(),
         check = NewScalar(), t = NewScalar();
  // Overwrites the shared scratch t, so x1 must be finished before this is called.
  auto g = [&](BIGNUM* out, const BIGNUM* x) {
    // x^3 + a x + b
    return BN_mod_sqr(t.get(), x, p_, ctx) && BN_mod_mul(t.get(), t.get(), x, p_, ctx) &&
           BN_mod_mul(out, a_, x, p_, ctx) && BN_mod_add(out, out, t.get(), p_, ctx) &&
           BN_mod_add(out, out, b_, p_, ctx);
  };
  // The power is a root of `value` only if `value` is a square, so squaring back decides. Mod 7, 2
  // gives 2^2 = 4 and 16 mod 7 = 2, a square; 3 gives 2 and 4, not 3. On success the root stays in
  // y.
  auto root = [&](const BIGNUM* value) {
    return BN_mod_exp(y.get(), value, sqrt_exponent_, p_, ctx) &&
           BN_mod_sqr(check.get(), y.get(), p_, ctx) &&
           BN_cmp(check.get(), value) == 0;
  };
  bool ok = BN_mod_sqr(zu2.get(), u, p_, ctx) &&
            BN_mod_mul(zu2.get(), zu2.get(), z_, p_, ctx) &&
            BN_mod_sqr(tv.get(), zu2.get(), p_, ctx) &&
            BN_mod_add(tv.get(), tv.get(), zu2.get(), p_, ctx);
  if (!ok) return nullptr;
  // tv is Z^2 u^4 + Z u^2, which is zero for u = 0, for example, and then cannot be inverted.
  if (BN_is_zero(tv.get())) {
    // x1 = b / (Z a)
    ok = BN_mod_mul(t.get(), z_, a_, p_, ctx) &&
         BN_mod_inverse(t.get(), t.get(), p_, ctx) &&
         BN_mod_mul(x1.get(), b_, t.get(), p_, ctx);
  } else {
    // x1 = (-b / a)(1 + 1 / tv)
    ok = BN_mod_inverse(tv.get(), tv.get(), p_, ctx) &&
         BN_add_word(tv.get(), 1) && BN_nnmod(tv.get(), tv.get(), p_, ctx) &&
         BN_mod_inverse(t.get(), a_, p_, ctx) &&
         BN_mod_mul(t.get(), t.get(), b_, p_, ctx) &&
         BN_mod_sub(t.get(), p_, t.get(), p_, ctx) &&
         BN_mod_mul(x1.get(), t.get(), tv.get(), p_, ctx);
  }
  ok = ok && g(gx.get(), x1.get());
  if (!ok) return nullptr;
  const BIGNUM* x = x1.get();
  if (!root(gx.get())) {
    // With gx1 not a square, gx2 = Z^3 u^6 gx1 is one.
    if (!BN_mod_mul(x2.get(), zu2.get(), x1.get(), p_, ctx) ||
        !g(gx.get(), x2.get()) || !root(gx.get())) {
      ERR_clear_error();
      return nullptr;
    }
    x = x2.get();
  }
  // p is odd, so p - y flips the parity: mod 7, a root 2 becomes 5. Zero is left alone, since p -
  // 0 would be p itself, outside the reduced range.
  if (BN_is_odd(u) != BN_is_odd(y.get()) && !BN_is_zero(y.get()) &&
      !BN_sub(y.get(), p_, y.get())) {
    return nullptr;
  }
  Point point = NewPoint();
  if (!EC_POINT_set_affine_coordinates_GFp(group_, point.get(), x, y.get(), ctx)) {
    ERR_clear_error();
    return nullptr;
  }
  return point;
}

}  // namespace network::voprf
