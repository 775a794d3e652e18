/*
 * Moves key material between DER bytes and KeyPair objects, creates new keys, and signs. The DER
 * importers read through a CBS, reject bytes left over after the structure, and hand the library
 * key to an EVP_PKEY that the KeyPair owns. Exporters marshal into a CBB, which FinishCbb turns
 * into a vector. Input that does not parse gives an empty result, while a failed allocation or a
 * key of the wrong kind ends in CHECK. Sign takes key kind, digest and padding from SignParamsOf
 * and compares the kind before it calls the library.
 */
#include "net/cert/keypair.h"

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

#include <iterator>
#include <utility>

#include "base/check.h"
#include "base/logging.h"

namespace crypto {
namespace {

// Leaves the thread's library error queue empty when the scope ends.
struct ClearErrorsOnReturn {
  // Declared first in a function, this object is destroyed last, so errors queued while the other
  // locals are torn down go too. Errors the caller had queued before the call are dropped as well.
  ~ClearErrorsOnReturn() { ERR_clear_error(); }
};

// Ends `cbb` and returns its bytes. CBB_finish hands over a heap buffer that must go back through
// OPENSSL_free, and leaves the caller's ScopedCBB with nothing to release.
std::vector<uint8_t> FinishCbb(CBB* cbb) {
  uint8_t* data = nullptr;
  size_t length = 0;
  CHECK(CBB_finish(cbb, &data, &length));
  std::vector<uint8_t> out(data, data + length);
  OPENSSL_free(data);
  return out;
}

KeyPair WrapEcKey(bssl::UniquePtr<EC_KEY> ec_key) {
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  // The EVP_PKEY takes over the EC_KEY. `key` is tested first so that the EC_KEY is not released
  // into a null EVP_PKEY.
  CHECK(key && EVP_PKEY_assign_EC_KEY(key.get(), ec_key.release()));
  return KeyPair(std::move(key));
}

// BN_num_bytes is the least size that holds the value, so no zero byte leads: 65537 gives 01 00
// 01, and zero gives an empty vector.
std::vector<uint8_t> BignumBytes(const BIGNUM* number) {
  std::vector<uint8_t> out(BN_num_bytes(number));
  BN_bn2bin(number, out.data());
  return out;
}

// The pointer is borrowed: it stays valid only while `key` keeps its EVP_PKEY.
const RSA* RsaOf(const KeyPair& key) {
  const RSA* rsa = EVP_PKEY_get0_RSA(key.key());
  CHECK(rsa) << "not an RSA key";
  return rsa;
}

// The ML-DSA parameter sets by the arc that ends their OID
// 2.16.840.1.101.3.4.3.N. The library cannot hold such keys, but a
// certificate may carry one, and it is told apart from garbage.
std::optional<int> MlDsaKindOfSpki(std::span<const uint8_t> der) {
  static constexpr uint8_t kMlDsaPrefix[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                             0x03, 0x04, 0x03};
  CBS input, spki, algorithm, oid, key;
  CBS_init(&input, der.data(), der.size());
  // The input, the algorithm and the outer sequence must each be used up, so an algorithm with
  // parameters does not match. The OID's length is tested before its bytes, which keeps both
  // std::equal and the switch below inside its nine bytes.
  if (!CBS_get_asn1(&input, &spki, CBS_ASN1_SEQUENCE) || CBS_len(&input) != 0 ||
      !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      CBS_len(&algorithm) != 0 ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0 ||
      CBS_len(&oid) != sizeof(kMlDsaPrefix) + 1 ||
      !std::equal(std::begin(kMlDsaPrefix), std::end(kMlDsaPrefix),
                  CBS_data(&oid))) {
    return std::nullopt;
  }
  // An arc below 128 takes one byte, so this byte is N itself: 0x12 is 18, ML-DSA-65.
  switch (CBS_data(&oid)[sizeof(kMlDsaPrefix)]) {
    case 0x11:
      return kKeyKindMlDsa44;
    case 0x12:
      return kKeyKindMlDsa65;
    case 0x13:
      return kKeyKindMlDsa87;
  }
  return std::nullopt;
}

struct SignParams {
  int key_kind;
  const EVP_MD* md;  // null for the algorithms that hash for themselves
  bool pss;
};

// The switch has no default, so a compiler can warn about an enumerator without a case. An integer
// cast to a value outside the enum reaches the CHECK.
SignParams SignParamsOf(SignatureAlgorithm algorithm) {
  switch (algorithm) {
    case SignatureAlgorithm::kRsaPkcs1Sha1:
      return {kKeyKindRsa, EVP_sha1(), false};
    case SignatureAlgorithm::kRsaPkcs1Sha256:
      return {kKeyKindRsa, EVP_sha256(), false};
    case SignatureAlgorithm::kRsaPkcs1Sha384:
      return {kKeyKindRsa, EVP_sha384(), false};
    case SignatureAlgorithm::kRsaPkcs1Sha512:
      return {kKeyKindRsa, EVP_sha512(), false};
    case SignatureAlgorithm::kRsaPssSha256:
      return {kKeyKindRsa, EVP_sha256(), true};
    case SignatureAlgorithm::kRsaPssSha384:
      return {kKeyKindRsa, EVP_sha384(), true};
    case SignatureAlgorithm::kRsaPssSha512:
      return {kKeyKindRsa, EVP_sha512(), true};
    case SignatureAlgorithm::kEcdsaSha1:
      return {kKeyKindEc, EVP_sha1(), false};
    case SignatureAlgorithm::kEcdsaSha256:
      return {kKeyKindEc, EVP_sha256(), false};
    case SignatureAlgorithm::kEcdsaSha384:
      return {kKeyKindEc, EVP_sha384(), false};
    case SignatureAlgorithm::kEcdsaSha512:
      return {kKeyKindEc, EVP_sha512(), false};
    case SignatureAlgorithm::kEd25519:
      return {kKeyKindEd25519, nullptr, false};
    case SignatureAlgorithm::kMlDsa44:
      return {kKeyKindMlDsa44, nullptr, false};
  }
  CHECK(false) << "unknown signature algorithm "
               << static_cast<int>(algorithm);
  return {};
}

}  // namespace

KeyPair::KeyPair(bssl::UniquePtr<EVP_PKEY> key) : key_(std::move(key)) {
  // The other functions pass this pointer to the library untested, so null is stopped here. A
  // moved-from KeyPair holds null again and must not be used.
  CHECK(key_);
}

KeyPair::~KeyPair() = default;

int KeyPair::kind() const { return EVP_PKEY_id(key_.get()); }

KeyPair GenerateRsa(size_t bits) {
  ClearErrorsOnReturn clear;
  bssl::UniquePtr<RSA> rsa(RSA_new());
  bssl::UniquePtr<BIGNUM> exponent(BN_new());
  CHECK(rsa && exponent && BN_set_word(exponent.get(), RSA_F4));
  CHECK(RSA_generate_key_ex(rsa.get(), static_cast<int>(bits), exponent.get(),
                            nullptr));
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  CHECK(key && EVP_PKEY_assign_RSA(key.get(), rsa.release()));
  return KeyPair(std::move(key));
}

KeyPair GenerateRsa2048() { return GenerateRsa(2048); }

KeyPair GenerateEc(int curve) {
  ClearErrorsOnReturn clear;
  bssl::UniquePtr<EC_KEY> ec_key(EC_KEY_new_by_curve_name(curve));
  // A curve number the library does not know gives null and stops the process.
  CHECK(ec_key && EC_KEY_generate_key(ec_key.get()));
  return WrapEcKey(std::move(ec_key));
}

KeyPair GenerateEcP256() { return GenerateEc(NID_X9_62_prime256v1); }

std::optional<KeyPair> FromRSAPrivateKey(std::span<const uint8_t> der) {
  ClearErrorsOnReturn clear;
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  bssl::UniquePtr<RSA> rsa(RSA_parse_private_key(&cbs));
  // The parser stops where the DER length says, so without the second test extra bytes would go
  // unnoticed.
  if (!rsa || CBS_len(&cbs) != 0) return std::nullopt;
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  CHECK(key && EVP_PKEY_assign_RSA(key.get(), rsa.release()));
  return KeyPair(std::move(key));
}

std::optional<KeyPair> FromEcP256PrivateKey(std::span<const uint8_t> der) {
  ClearErrorsOnReturn clear;
  // The group makes the parser refuse a key that names another curve. It also supplies the curve
  // when the key names none, as in the output of ToEcP256PrivateKey.
  bssl::UniquePtr<EC_GROUP> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  bssl::UniquePtr<EC_KEY> ec_key(EC_KEY_parse_private_key(&cbs, group.get()));
  if (!ec_key || CBS_len(&cbs) != 0) return std::nullopt;
  return WrapEcKey(std::move(ec_key));
}

bssl::UniquePtr<EVP_PKEY> ParseSubjectPublicKeyInfo(
    std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  bssl::UniquePtr<EVP_PKEY> key(EVP_parse_public_key(&cbs));
  if (!key || CBS_len(&cbs) != 0) return nullptr;
  return key;
}

std::optional<KeyPair> FromSubjectPublicKeyInfo(std::span<const uint8_t> der) {
  ClearErrorsOnReturn clear;
  bssl::UniquePtr<EVP_PKEY> key = ParseSubjectPublicKeyInfo(der);
  if (!key) {
    // The parser returns null for broken bytes and for unknown algorithms alike. This second look
    // at the same bytes only picks the warning.
    if (std::optional<int> ml_dsa = MlDsaKindOfSpki(der)) {
      // No ML-DSA support in the library at hand: the key is of a known
      // kind that cannot be used here.
      LOG(WARNING) << "Unsupported key type (EVP ID: " << *ml_dsa << ")";
    } else {
      LOG(WARNING) << "Malformed PublicKeyInfo or trailing data";
    }
    return std::nullopt;
  }
  const int kind = EVP_PKEY_id(key.get());
  switch (kind) {
    case kKeyKindRsa:
    case kKeyKindEc:
    case kKeyKindX25519:
    case kKeyKindEd25519:
    case kKeyKindMlDsa44:
      return KeyPair(std::move(key));
  }
  LOG(WARNING) << "Unsupported key type (EVP ID: " << kind << ")";
  return std::nullopt;
}

std::optional<KeyPair> PublicKeyFromP256Point(std::span<const uint8_t> point) {
  ClearErrorsOnReturn clear;
  bssl::UniquePtr<EC_KEY> ec_key(
      EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  CHECK(ec_key);
  const EC_GROUP* group = EC_KEY_get0_group(ec_key.get());
  bssl::UniquePtr<EC_POINT> ec_point(EC_POINT_new(group));
  CHECK(ec_point);
  // Decoding also tests the curve equation. The resulting key has no private half, so Sign or
  // ToEcP256PrivateKey on it stops the process.
  if (!EC_POINT_oct2point(group, ec_point.get(), point.data(), point.size(),
                          nullptr) ||
      !EC_KEY_set_public_key(ec_key.get(), ec_point.get())) {
    return std::nullopt;
  }
  return WrapEcKey(std::move(ec_key));
}

std::vector<uint8_t> ToRSAPrivateKey(const KeyPair& key) {
  ClearErrorsOnReturn clear;
  bssl::ScopedCBB cbb;
  CHECK(CBB_init(cbb.get(), 0) &&
        RSA_marshal_private_key(cbb.get(), RsaOf(key)));
  return FinishCbb(cbb.get());
}

std::vector<uint8_t> ToEcP256PrivateKey(const KeyPair& key) {
  ClearErrorsOnReturn clear;
  // The output names no curve, so a P-384 key written this way could not be told from a P-256 one.
  CHECK(IsEcKey(key)) << "not a P-256 key";
  bssl::ScopedCBB cbb;
  CHECK(CBB_init(cbb.get(), 0) &&
        EC_KEY_marshal_private_key(cbb.get(), EVP_PKEY_get0_EC_KEY(key.key()),
                                   EC_PKEY_NO_PARAMETERS | EC_PKEY_NO_PUBKEY));
  return FinishCbb(cbb.get());
}

std::vector<uint8_t> ExportEVPPublicKey(const KeyPair& key) {
  ClearErrorsOnReturn clear;
  bssl::ScopedCBB cbb;
  CHECK(CBB_init(cbb.get(), 0) && EVP_marshal_public_key(cbb.get(), key.key()));
  return FinishCbb(cbb.get());
}

bool IsRsaKey(const KeyPair& key) { return key.kind() == kKeyKindRsa; }

bool IsEcKey(const KeyPair& key) {
  // The kind alone does not settle it: a P-384 key has the same kind, and only the group's curve
  // number differs.
  if (key.kind() != kKeyKindEc) return false;
  const EC_GROUP* group = EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(key.key()));
  return group && EC_GROUP_get_curve_name(group) == NID_X9_62_prime256v1;
}

std::vector<uint8_t> RsaModulusBytes(const KeyPair& key) {
  return BignumBytes(RSA_get0_n(RsaOf(key)));
}

std::vector<uint8_t> RsaExponentBytes(const KeyPair& key) {
  return BignumBytes(RSA_get0_e(RsaOf(key)));
}

std::vector<uint8_t> Sign(SignatureAlgorithm algorithm, const KeyPair& key,
                          std::span<const uint8_t> data) {
  const SignParams params = SignParamsOf(algorithm);
  // Without this test an EC key given with kRsaPkcs1Sha256 would yield an ECDSA signature. Only
  // the kind is compared, so an EC key on another curve passes.
  CHECK_EQ(key.kind(), params.key_kind)
      << "the key does not fit signature algorithm "
      << static_cast<int>(algorithm);
  bssl::ScopedEVP_MD_CTX ctx;
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  // `pkey_ctx` belongs to `ctx` and is not freed here. Ed25519 requires the null digest.
  CHECK(EVP_DigestSignInit(ctx.get(), &pkey_ctx, params.md, nullptr,
                           key.key()));
  if (params.pss) {
    // The padding comes first because the library refuses the MGF1 and salt settings under PKCS #1
    // v1.5 padding. A salt length of -1 means as long as the digest, 32 bytes for SHA-256.
    CHECK(EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) &&
          EVP_PKEY_CTX_set_rsa_mgf1_md(pkey_ctx, params.md) &&
          EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, -1));
  }
  size_t length = 0;
  // With a null buffer this only reports the largest possible size.
  CHECK(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()));
  std::vector<uint8_t> signature(length);
  CHECK(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(),
                       data.size()));
  // An ECDSA signature is DER of varying length: on P-256 the bound is 72 bytes and the result is
  // often 70 or 71, so the unused tail is cut off.
  signature.resize(length);
  return signature;
}

}  // namespace crypto
