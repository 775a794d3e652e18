/*
 * Checks the key functions against key files on disk and the openssl command, so that an error
 * made the same way in import and export still shows. The import tests read a file, compare its
 * export byte for byte, and feed in altered or foreign bytes that must be refused. The death tests
 * cover misuse, which stops the process instead of returning. The signing test writes each
 * signature to a scratch file and lets openssl judge it, once for the true message and once for a
 * changed one.
 */
#include "net/cert/keypair.h"

#include <gtest/gtest.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/cert/cert_test_files.h"

namespace crypto {
namespace {

using net::test::ReadTestBytes;
using net::test::ReadTestLine;

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A private key from a PKCS #8 file the script made (the importers of this
// layer take no PKCS #8, and Ed25519 has no other form).
KeyPair Pkcs8Key(const std::string& name) {
  const std::vector<uint8_t> der = ReadTestBytes(name);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY* key = EVP_parse_private_key(&cbs);
  // Names the file in the failure before the KeyPair constructor stops the process on a null key.
  EXPECT_TRUE(key) << name;
  return KeyPair(bssl::UniquePtr<EVP_PKEY>(key));
}

TEST(KeyPairTest, ImportsAndExportsMatchTheOpensslCommand) {
  const std::vector<uint8_t> pkcs1 = ReadTestBytes("rsa-pkcs1.der");
  std::optional<KeyPair> rsa = FromRSAPrivateKey(pkcs1);
  ASSERT_TRUE(rsa);
  EXPECT_TRUE(IsRsaKey(*rsa));
  EXPECT_FALSE(IsEcKey(*rsa));
  // DER has one encoding for a given key, so parsing and writing it again must reproduce the file
  // exactly.
  EXPECT_EQ(ToRSAPrivateKey(*rsa), pkcs1);
  EXPECT_EQ(ExportEVPPublicKey(*rsa), ReadTestBytes("rsa-spki.der"));
  // "Modulus=<upper-case hex>" from `openssl rsa -modulus`.
  EXPECT_EQ("Modulus=" + base::BytesToHexUpper(RsaModulusBytes(*rsa)),
            ReadTestLine("rsa-modulus.txt"));
  // 65537 is 0x010001, three bytes with the highest first.
  EXPECT_EQ(RsaExponentBytes(*rsa), (std::vector<uint8_t>{1, 0, 1}));

  std::optional<KeyPair> ec = FromEcP256PrivateKey(ReadTestBytes("ec-sec1.der"));
  ASSERT_TRUE(ec);
  EXPECT_TRUE(IsEcKey(*ec));
  EXPECT_EQ(ExportEVPPublicKey(*ec), ReadTestBytes("ec-spki.der"));
  // The short form drops parameters and public key, yet reads back as the
  // same key.
  const std::vector<uint8_t> short_form = ToEcP256PrivateKey(*ec);
  EXPECT_LT(short_form.size(), ReadTestBytes("ec-sec1.der").size());
  std::optional<KeyPair> again = FromEcP256PrivateKey(short_form);
  ASSERT_TRUE(again);
  // The short form holds only the private number. The importer takes the curve from its own group
  // and computes the public point, so equal public keys show that both steps worked.
  EXPECT_EQ(ExportEVPPublicKey(*again), ReadTestBytes("ec-spki.der"));
}

TEST(KeyPairTest, ImportsRefuseOtherKeysAndTrailingBytes) {
  std::vector<uint8_t> pkcs1 = ReadTestBytes("rsa-pkcs1.der");
  std::vector<uint8_t> sec1 = ReadTestBytes("ec-sec1.der");
  // Both files are well-formed DER, so these two are refused for their structure and not for
  // damage.
  EXPECT_FALSE(FromEcP256PrivateKey(pkcs1));
  EXPECT_FALSE(FromRSAPrivateKey(sec1));
  // A P-384 key is no P-256 key.
  EXPECT_FALSE(FromEcP256PrivateKey(ReadTestBytes("ec384-sec1.der")));
  // One zero byte after a complete structure leaves the key itself readable, so only the test for
  // leftover bytes can refuse it.
  pkcs1.push_back(0);
  sec1.push_back(0);
  EXPECT_FALSE(FromRSAPrivateKey(pkcs1));
  EXPECT_FALSE(FromEcP256PrivateKey(sec1));
  EXPECT_FALSE(FromRSAPrivateKey({}));
  EXPECT_EQ(ERR_peek_error(), 0u) << "a failed import left library errors";
}

TEST(KeyPairTest, FromSubjectPublicKeyInfo) {
  struct Case {
    const char* file;
    int kind;
  };
  for (const Case& c : {Case{"rsa-spki.der", kKeyKindRsa},
                        Case{"ec-spki.der", kKeyKindEc},
                        Case{"x25519-spki.der", kKeyKindX25519},
                        Case{"ed25519-spki.der", kKeyKindEd25519}}) {
    std::optional<KeyPair> key = FromSubjectPublicKeyInfo(ReadTestBytes(c.file));
    ASSERT_TRUE(key) << c.file;
    EXPECT_EQ(key->kind(), c.kind) << c.file;
    // Exporting must give back the input, which shows that the key survived and not only its kind.
    EXPECT_EQ(ExportEVPPublicKey(*key), ReadTestBytes(c.file)) << c.file;
  }
}

// An ML-DSA-65 SubjectPublicKeyInfo: OID 2.16.840.1.101.3.4.3.18 and a
// 1952-byte key.
std::vector<uint8_t> MlDsa65Spki() {
  bssl::ScopedCBB cbb;
  CBB spki, algorithm, oid, key;
  static const uint8_t kOid[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                 0x03, 0x04, 0x03, 0x12};
  // The calls are chained so that the first failure skips the rest. Opening a child closes the
  // sibling before it, which is why `key` is added to `spki` only after the algorithm is complete.
  EXPECT_TRUE(CBB_init(cbb.get(), 0) &&
              CBB_add_asn1(cbb.get(), &spki, CBS_ASN1_SEQUENCE) &&
              CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) &&
              CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
              CBB_add_bytes(&oid, kOid, sizeof(kOid)) &&
              CBB_add_asn1(&spki, &key, CBS_ASN1_BITSTRING) &&
              CBB_add_u8(&key, 0) && CBB_add_zeros(&key, 1952) &&
              CBB_flush(cbb.get()));
  // CBB_data shows the buffer in place, and the length prefixes are filled in only by the flush
  // above. The bytes are copied because `cbb` frees them on return.
  return std::vector<uint8_t>(CBB_data(cbb.get()),
                              CBB_data(cbb.get()) + CBB_len(cbb.get()));
}

TEST(KeyPairTest, FromSubjectPublicKeyInfoRefusesWithAWarning) {
  std::vector<uint8_t> trailing = ReadTestBytes("rsa-spki.der");
  trailing.push_back(0);
  struct Case {
    std::vector<uint8_t> spki;
    const char* warning;
  };
  // The cases take three routes. The first two fail in the parser and are not recognised as
  // ML-DSA; DSA parses but is not an accepted kind; ML-DSA-65 fails in the parser and is then
  // recognised by its OID.
  const Case cases[] = {
      {trailing, "Malformed PublicKeyInfo or trailing data"},
      {Bytes("not DER"), "Malformed PublicKeyInfo or trailing data"},
      {ReadTestBytes("dsa-spki.der"), "Unsupported key type (EVP ID: 116)"},
      {MlDsa65Spki(), "Unsupported key type (EVP ID: 968)"},
  };
  for (const Case& c : cases) {
    // Each case has its own capture, since the whole list of messages must equal the one expected
    // warning.
    net::ScopedLogCapture capture;
    EXPECT_FALSE(FromSubjectPublicKeyInfo(c.spki)) << c.warning;
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.warning});
    EXPECT_EQ(ERR_peek_error(), 0u) << c.warning;
  }
  // The plain parser takes any kind and stays quiet.
  net::ScopedLogCapture capture;
  // The same DSA key that FromSubjectPublicKeyInfo refuses is accepted here, because this function
  // does not look at the kind.
  EXPECT_TRUE(ParseSubjectPublicKeyInfo(ReadTestBytes("dsa-spki.der")));
  EXPECT_FALSE(ParseSubjectPublicKeyInfo(trailing));
  EXPECT_TRUE(capture.messages().empty());
}

TEST(KeyPairTest, PublicKeyFromP256Point) {
  const std::vector<uint8_t> spki = ReadTestBytes("ec-spki.der");
  // The uncompressed point ends the SubjectPublicKeyInfo.
  const std::vector<uint8_t> point(spki.end() - 65, spki.end());
  // The 65 bytes are the format byte 0x04 followed by x and y of 32 bytes each.
  std::optional<KeyPair> key = PublicKeyFromP256Point(point);
  ASSERT_TRUE(key);
  EXPECT_EQ(ExportEVPPublicKey(*key), spki);
  std::vector<uint8_t> off_curve = point;
  // The last byte ends y. For a given x only y and its negative lie on the curve, so flipping the
  // lowest bit moves the point off it.
  off_curve.back() ^= 1;
  EXPECT_FALSE(PublicKeyFromP256Point(off_curve));
  EXPECT_FALSE(PublicKeyFromP256Point({}));
}

TEST(KeyPairTest, GeneratedKeys) {
  KeyPair rsa = GenerateRsa(1024);
  EXPECT_TRUE(IsRsaKey(rsa));
  // A modulus of 1024 bits has its top bit set, so it fills exactly 1024 / 8 = 128 bytes.
  EXPECT_EQ(RsaModulusBytes(rsa).size(), 128u);
  EXPECT_EQ(RsaExponentBytes(rsa), (std::vector<uint8_t>{1, 0, 1}));
  KeyPair ec = GenerateEcP256();
  EXPECT_TRUE(IsEcKey(ec));
  std::optional<KeyPair> back = FromEcP256PrivateKey(ToEcP256PrivateKey(ec));
  ASSERT_TRUE(back);
  EXPECT_EQ(ExportEVPPublicKey(*back), ExportEVPPublicKey(ec));
  // P-384 is an EC key, but not one of the P-256 forms.
  KeyPair p384 = GenerateEc(NID_secp384r1);
  EXPECT_EQ(p384.kind(), kKeyKindEc);
  EXPECT_FALSE(IsEcKey(p384));
}

TEST(KeyPairDeathTest, ExportOfTheWrongKindStops) {
  KeyPair p384 = GenerateEc(NID_secp384r1);
  // EXPECT_DEATH runs the statement in a child process, so the test goes on after each one. The
  // empty pattern accepts any output. This key is of the EC kind, so it is the curve test that
  // stops it.
  EXPECT_DEATH(ToEcP256PrivateKey(p384), "");
  KeyPair ec = GenerateEcP256();
  EXPECT_DEATH(ToRSAPrivateKey(ec), "");
  EXPECT_DEATH(RsaModulusBytes(ec), "");
  // The kind is compared before the data is used, so an empty message is enough.
  EXPECT_DEATH(Sign(SignatureAlgorithm::kRsaPkcs1Sha256, ec, {}), "");
}

// Every signing algorithm, checked by the openssl command.
TEST(SignTest, SignaturesVerifyWithTheOpensslCommand) {
  const KeyPair rsa = *FromRSAPrivateKey(ReadTestBytes("rsa-pkcs1.der"));
  const KeyPair ec = *FromEcP256PrivateKey(ReadTestBytes("ec-sec1.der"));
  const KeyPair ed25519 = Pkcs8Key("ed25519-pkcs8.der");
  const std::vector<uint8_t> message = ReadTestBytes("message.bin");
  // The cases point at the keys above, which must therefore outlive the table.
  struct Case {
    SignatureAlgorithm algorithm;
    const KeyPair* key;
    const char* public_key;
    // The openssl command's check, given the signature file.
    const char* check;
  };
  // The salt length "digest" matches the -1 that Sign sets.
  const std::string pss =
      " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
  const Case cases[] = {
      {SignatureAlgorithm::kRsaPkcs1Sha1, &rsa, "rsa-pub.pem", "dgst -sha1"},
      {SignatureAlgorithm::kRsaPkcs1Sha256, &rsa, "rsa-pub.pem", "dgst -sha256"},
      {SignatureAlgorithm::kRsaPkcs1Sha384, &rsa, "rsa-pub.pem", "dgst -sha384"},
      {SignatureAlgorithm::kRsaPkcs1Sha512, &rsa, "rsa-pub.pem", "dgst -sha512"},
      {SignatureAlgorithm::kRsaPssSha256, &rsa, "rsa-pub.pem", "dgst -sha256 PSS"},
      {SignatureAlgorithm::kRsaPssSha384, &rsa, "rsa-pub.pem", "dgst -sha384 PSS"},
      {SignatureAlgorithm::kRsaPssSha512, &rsa, "rsa-pub.pem", "dgst -sha512 PSS"},
      {SignatureAlgorithm::kEcdsaSha1, &ec, "ec-pub.pem", "dgst -sha1"},
      {SignatureAlgorithm::kEcdsaSha256, &ec, "ec-pub.pem", "dgst -sha256"},
      {SignatureAlgorithm::kEcdsaSha384, &ec, "ec-pub.pem", "dgst -sha384"},
      {SignatureAlgorithm::kEcdsaSha512, &ec, "ec-pub.pem", "dgst -sha512"},
      {SignatureAlgorithm::kEd25519, &ed25519, "ed25519-pub.pem", "pkeyutl"},
  };
  const std::filesystem::path sig = net::test::ScratchDir() / "message.sig";
  for (const Case& c : cases) {
    const int number = static_cast<int>(c.algorithm);
    net::test::WriteFile(sig, Sign(c.algorithm, *c.key, message));
    std::string check = c.check;
    std::string command;
    // Ed25519 signs the message itself and not a digest of it, so it is checked through pkeyutl
    // with -rawin.
    if (check == "pkeyutl") {
      command = "openssl pkeyutl -verify -pubin -inkey " +
                std::string(c.public_key) + " -rawin -in message.bin -sigfile '" +
                sig.string() + "'";
    } else {
      // " PSS" is a mark of this table and no openssl option. Its four characters are cut off, so
      // "dgst -sha256 PSS" becomes "dgst -sha256" and the PSS options follow the public key.
      const bool is_pss = check.ends_with(" PSS");
      if (is_pss) check.resize(check.size() - 4);
      command = "openssl " + check + " -verify " + c.public_key +
                (is_pss ? pss : "") + " -signature '" + sig.string() +
                "' message.bin";
    }
    EXPECT_TRUE(net::test::RunInTestFilesDir(command)) << number;
    // And a changed message fails the same check, so the check can fail.
    std::vector<uint8_t> tampered = message;
    tampered[0] ^= 1;
    // The command still reads the unchanged message.bin. What changes is the signature file, now
    // made over a message whose first byte differs by one bit.
    net::test::WriteFile(sig, Sign(c.algorithm, *c.key, tampered));
    EXPECT_FALSE(net::test::RunInTestFilesDir(command)) << number;
  }
}

}  // namespace
}  // namespace crypto
