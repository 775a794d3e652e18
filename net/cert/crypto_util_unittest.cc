/*
 * Tests the helpers of the crypto layer together with the conversion of ECDSA signatures from DER
 * to raw form. Certificates, keys and one real signature come from test files, while EcdsaSig
 * builds signatures whose r and s have chosen lengths, to reach the padding and overflow cases.
 */
#include "net/cert/crypto_util.h"

#include <gtest/gtest.h>
#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/nid.h>

#include <vector>

#include "net/cert/cert_test_files.h"
#include "net/cert/ecdsa_utils.h"
#include "net/cert/keypair.h"

namespace crypto {
namespace {

using net::test::ReadTestBytes;

TEST(ExtractSpkiFromDerCertTest, MatchesTheOpensslCommand) {
  for (const char* name : {"root", "intermediate", "leaf"}) {
    const std::vector<uint8_t> der = ReadTestBytes(std::string(name) + ".der");
    std::span<const uint8_t> spki;
    ASSERT_TRUE(ExtractSpkiFromDerCert(der, &spki)) << name;
    // The script signed the leaf with rsa.key, the intermediate is ec.key.
    if (std::string_view(name) == "leaf") {
      EXPECT_TRUE(std::ranges::equal(spki, ReadTestBytes("rsa-spki.der")));
    }
    if (std::string_view(name) == "intermediate") {
      EXPECT_TRUE(std::ranges::equal(spki, ReadTestBytes("ec-spki.der")));
    }
    // The extracted bytes must also parse as a key, which is the only check of the key that the
    // root gets here.
    EXPECT_TRUE(FromSubjectPublicKeyInfo(spki)) << name;
  }
}

TEST(ExtractSpkiFromDerCertTest, RefusesTruncatedCertificates) {
  const std::vector<uint8_t> der = ReadTestBytes("leaf.der");
  std::span<const uint8_t> spki;
  // Cut anywhere before the end of the key, the certificate has no key.
  for (size_t length : {size_t{0}, size_t{3}, size_t{20}, size_t{200}}) {
    EXPECT_FALSE(ExtractSpkiFromDerCert(std::span(der).first(length), &spki))
        << length;
  }
}

TEST(SecureMemEqualTest, ComparesLengthAndBytes) {
  const std::vector<uint8_t> a = {1, 2, 3};
  struct Case {
    std::vector<uint8_t> b;
    bool equal;
  };
  // The last case has `a` as its prefix, so a comparison over the shorter length alone would
  // wrongly accept it.
  for (const Case& c : {Case{{1, 2, 3}, true}, Case{{1, 2, 4}, false},
                        Case{{1, 2}, false}, Case{{1, 2, 3, 0}, false}}) {
    EXPECT_EQ(SecureMemEqual(a, c.b), c.equal) << c.b.size();
  }
  EXPECT_TRUE(SecureMemEqual({}, {}));
}

TEST(SecureZeroTest, ZeroesTheBuffer) {
  std::vector<uint8_t> secret = {9, 8, 7};
  SecureZero(secret);
  EXPECT_EQ(secret, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(KeyServiceErrorPredicateTest, SelectsAllButSixAndNine) {
  for (int kind = 1; kind <= 9; ++kind)
    EXPECT_EQ(KeyServiceErrorPredicate(kind), kind != 6 && kind != 9) << kind;
  // 0 and 10 are the nearest values outside the accepted range of 1 to 9.
  EXPECT_DEATH(KeyServiceErrorPredicate(0), "");
  EXPECT_DEATH(KeyServiceErrorPredicate(10), "");
}

// DER of an ECDSA-Sig-Value with the given INTEGER contents.
std::vector<uint8_t> EcdsaSig(const std::vector<uint8_t>& r,
                              const std::vector<uint8_t>& s) {
  // The contents are written exactly as given: a caller whose first byte is 0x80 or more must put
  // 0x00 in front, or the INTEGER reads as negative. The flush fills in the pending lengths before
  // the bytes are read, and the result is copied out because `cbb` frees its buffer on return.
  bssl::ScopedCBB cbb;
  CBB sig, r_int, s_int;
  EXPECT_TRUE(CBB_init(cbb.get(), 0) &&
              CBB_add_asn1(cbb.get(), &sig, CBS_ASN1_SEQUENCE) &&
              CBB_add_asn1(&sig, &r_int, CBS_ASN1_INTEGER) &&
              CBB_add_bytes(&r_int, r.data(), r.size()) &&
              CBB_add_asn1(&sig, &s_int, CBS_ASN1_INTEGER) &&
              CBB_add_bytes(&s_int, s.data(), s.size()) &&
              CBB_flush(cbb.get()));
  return std::vector<uint8_t>(CBB_data(cbb.get()),
                              CBB_data(cbb.get()) + CBB_len(cbb.get()));
}

TEST(ConvertEcdsaDerSignatureToRawTest, PadsAndRefuses) {
  const KeyPair key = GenerateEcP256();
  // r with the leading zero DER needs for a high bit; s short.
  std::vector<uint8_t> r = {0x00};
  // This makes 33 content bytes but a 32-byte number, so r exactly fills its half on P-256.
  r.insert(r.end(), 32, 0x80);
  const std::vector<uint8_t> s = {0x01, 0x02};
  std::optional<std::vector<uint8_t>> raw =
      ConvertEcdsaDerSignatureToRaw(key, EcdsaSig(r, s));
  ASSERT_TRUE(raw);
  std::vector<uint8_t> expected(32, 0x80);
  // s is two bytes long, so 30 zeros go before it to fill the other 32-byte half.
  expected.insert(expected.end(), 30, 0);
  expected.insert(expected.end(), {0x01, 0x02});
  EXPECT_EQ(*raw, expected);

  // A real signature is always 64 bytes on P-256.
  const std::vector<uint8_t> der = ReadTestBytes("message.ec-sha256.sig");
  const KeyPair ec = *FromEcP256PrivateKey(ReadTestBytes("ec-sec1.der"));
  ASSERT_TRUE(ConvertEcdsaDerSignatureToRaw(ec, der));
  EXPECT_EQ(ConvertEcdsaDerSignatureToRaw(ec, der)->size(), 64u);

  // r of 33 significant bytes does not fit.
  std::vector<uint8_t> too_long = {0x01};
  too_long.insert(too_long.end(), 32, 0x01);
  EXPECT_FALSE(ConvertEcdsaDerSignatureToRaw(key, EcdsaSig(too_long, s)));
  // A lone SEQUENCE tag with no length is not a signature.
  EXPECT_FALSE(ConvertEcdsaDerSignatureToRaw(key, std::vector<uint8_t>{0x30}));
  // A null pointer picks the overload that takes a group.
  EXPECT_FALSE(ConvertEcdsaDerSignatureToRaw(nullptr, der));
  // The DER is valid here; the refusal comes from the key, which holds no EC key.
  const KeyPair rsa = *FromRSAPrivateKey(ReadTestBytes("rsa-pkcs1.der"));
  EXPECT_FALSE(ConvertEcdsaDerSignatureToRaw(rsa, der));

  // P-384 pads to 48 bytes each.
  const KeyPair p384 = GenerateEc(NID_secp384r1);
  ASSERT_TRUE(ConvertEcdsaDerSignatureToRaw(p384, EcdsaSig(r, s)));
  // The 32-byte r now gets 16 zeros in front and s gets 46, giving 2 * 48 = 96 bytes.
  EXPECT_EQ(ConvertEcdsaDerSignatureToRaw(p384, EcdsaSig(r, s))->size(), 96u);
}

}  // namespace
}  // namespace crypto
