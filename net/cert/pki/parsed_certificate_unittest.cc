/*
 * Checks certificate parsing on DER files from the test certificate directory, on the system's PEM
 * bundle of roots and on damaged copies of good certificates. Parse and ParseTestCert turn bytes
 * into a ParsedCertificate, and VerifiedBy hands the views that it exposes to VerifySignedData, so
 * many tests cover both the parsed fields and the exact byte ranges they point at. Tests on the
 * fixture stop in SetUp when the directory is not there. The last test needs no certificates and
 * covers the error containers alone.
 */
#include "net/cert/pki/parsed_certificate.h"

#include <gtest/gtest.h>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_name.h"
#include "net/cert/pki/pem.h"
#include "net/cert/pki/test_certs.h"
#include "net/cert/pki/verify_signed_data.h"

namespace net::pki {
namespace {

using namespace std::string_view_literals;

constexpr ParseCertificateOptions kStrict;
// Differs from kStrict in one option, so bytes that parse with this one and not with kStrict were
// refused because of that option alone.
constexpr ParseCertificateOptions kLenient{.allow_invalid_serial_numbers = true};

// The result holds its own copy of the bytes, so `der` may go away after the call. Without
// `errors` the reasons go into a local that is dropped.
std::shared_ptr<const ParsedCertificate> Parse(
    std::string_view der, const ParseCertificateOptions& options = kStrict,
    CertErrors* errors = nullptr) {
  CertErrors ignored;
  return ParsedCertificate::CreateFromBytes(der::Input(der), options,
                                            errors ? errors : &ignored);
}

// A file that cannot be read is reported by name but does not end the test here: the empty bytes
// then give a null result, which callers must assert on before they use it.
std::shared_ptr<const ParsedCertificate> ParseTestCert(
    const std::string& name) {
  const std::string der = test::ReadTestCert(name);
  EXPECT_FALSE(der.empty()) << name << " was not made";
  return Parse(der);
}

// Looks at the signature only; names, dates and CA status are not compared. An absent algorithm
// gives false before the optional is dereferenced. Passing one certificate as both arguments
// checks a self-signature.
bool VerifiedBy(const ParsedCertificate& cert, const ParsedCertificate& issuer) {
  return cert.signature_algorithm() &&
         VerifySignedData(*cert.signature_algorithm(),
                          cert.tbs_certificate_tlv(), cert.signature_value(),
                          issuer.tbs().spki_tlv);
}

class ParsedCertificateTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing directory gives this
    // one message and not a string of read errors.
    ASSERT_FALSE(test::TestCertsDir().empty())
        << "testdata/make_test_certs.sh failed; see its log in the cache";
  }
};

TEST_F(ParsedCertificateTest, EverySignatureAlgorithmParsesAndVerifies) {
  struct Case {
    const char* name;
    SignatureAlgorithm algorithm;
  } cases[] = {
      {"root.der", SignatureAlgorithm::kRsaPkcs1Sha256},
      {"rsa-sha1.der", SignatureAlgorithm::kRsaPkcs1Sha1},
      {"rsa-sha384.der", SignatureAlgorithm::kRsaPkcs1Sha384},
      {"rsa-sha512.der", SignatureAlgorithm::kRsaPkcs1Sha512},
      {"rsa-pss-sha256.der", SignatureAlgorithm::kRsaPssSha256},
      {"rsa-pss-sha512.der", SignatureAlgorithm::kRsaPssSha512},
      {"ecdsa-p384.der", SignatureAlgorithm::kEcdsaSha384},
      {"ecdsa-sha1.der", SignatureAlgorithm::kEcdsaSha1},
      {"ed25519.der", SignatureAlgorithm::kEd25519},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cert = ParseTestCert(c.name);
    // Leaves the whole test, not just this case, since the lines below dereference `cert`.
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->signature_algorithm(), c.algorithm);
    // The algorithm is stated twice, outside the TBS and inside it, and the two are parsed
    // separately here to show that they agree.
    EXPECT_EQ(ParseSignatureAlgorithm(cert->tbs().signature_algorithm_tlv),
              c.algorithm);
    // These certificates are self-signed, so each one's own key must verify it and its subject
    // must equal its issuer.
    EXPECT_TRUE(VerifiedBy(*cert, *cert));
    EXPECT_EQ(cert->normalized_subject(), cert->normalized_issuer());
  }
}

TEST_F(ParsedCertificateTest, ChainSignaturesAndRefusals) {
  const auto root = ParseTestCert("root.der");
  const auto intermediate = ParseTestCert("intermediate.der");
  const auto leaf = ParseTestCert("leaf.der");
  const auto other_rsa = ParseTestCert("rsa-sha384.der");
  ASSERT_TRUE(root && intermediate && leaf && other_rsa);
  EXPECT_EQ(leaf->signature_algorithm(), SignatureAlgorithm::kEcdsaSha256);
  EXPECT_TRUE(VerifiedBy(*intermediate, *root));
  EXPECT_TRUE(VerifiedBy(*leaf, *intermediate));
  // Path building relies on this link: the issuer name in the child equals the subject of the
  // parent once both are normalized.
  EXPECT_EQ(leaf->normalized_issuer(), intermediate->normalized_subject());
  // An RSA key never verifies an ECDSA signature, nor another RSA key's.
  EXPECT_FALSE(VerifiedBy(*leaf, *root));
  // Key type and signature algorithm both fit here, so only the wrong key value can cause the
  // refusal.
  EXPECT_FALSE(VerifiedBy(*intermediate, *other_rsa));
  // The same signature over other bytes.
  EXPECT_FALSE(VerifySignedData(*intermediate->signature_algorithm(),
                                leaf->tbs_certificate_tlv(),
                                intermediate->signature_value(),
                                root->tbs().spki_tlv));
  // PSS and PKCS#1 padding are not interchangeable.
  const auto pss = ParseTestCert("rsa-pss-sha256.der");
  ASSERT_TRUE(pss);
  // The key, the signed bytes and the signature all belong together and the digest is SHA-256 on
  // both sides, which leaves the padding as the one difference.
  EXPECT_FALSE(VerifySignedData(SignatureAlgorithm::kRsaPkcs1Sha256,
                                pss->tbs_certificate_tlv(),
                                pss->signature_value(), pss->tbs().spki_tlv));
}

TEST_F(ParsedCertificateTest, LeafFieldsAndExtensions) {
  const auto leaf = ParseTestCert("leaf.der");
  const auto intermediate = ParseTestCert("intermediate.der");
  ASSERT_TRUE(leaf && intermediate);
  // Refers into `leaf`, so it is valid only as long as `leaf` is held.
  const ParsedTbsCertificate& tbs = leaf->tbs();
  EXPECT_EQ(tbs.version, CertificateVersion::V3);
  EXPECT_EQ(tbs.serial_number, der::Input("\x01\x23\x45\x67\x89"sv));
  EXPECT_LT(tbs.validity_not_before, tbs.validity_not_after);

  // The extension is present and says "not a CA". That is a different state from an absent
  // extension, hence the check for presence before the value is read.
  ASSERT_TRUE(leaf->basic_constraints());
  EXPECT_FALSE(leaf->basic_constraints()->is_ca);
  ASSERT_TRUE(leaf->key_usage());
  EXPECT_TRUE(leaf->key_usage()->AssertsBit(KEY_USAGE_BIT_DIGITAL_SIGNATURE));
  EXPECT_TRUE(leaf->key_usage()->AssertsBit(KEY_USAGE_BIT_KEY_ENCIPHERMENT));
  EXPECT_FALSE(leaf->key_usage()->AssertsBit(KEY_USAGE_BIT_KEY_CERT_SIGN));
  // Vectors compare element by element, so the order of the two purposes in the certificate
  // matters as well.
  const std::vector<der::Input> eku = {der::Input(kServerAuthOid),
                                       der::Input(kClientAuthOid)};
  EXPECT_EQ(leaf->extended_key_usage(), eku);

  const GeneralNames* san = leaf->subject_alt_names();
  ASSERT_TRUE(san);
  EXPECT_EQ(san->dns_names, (std::vector<std::string_view>{
                                "www.example.test", "*.example.test"}));
  ASSERT_EQ(san->ip_addresses.size(), 2u);
  EXPECT_EQ(san->ip_addresses[0], der::Input("\xc0\x00\x02\x07"sv));
  // 16 octets is the size of an IPv6 address, against four for the IPv4 one before it.
  EXPECT_EQ(san->ip_addresses[1].size(), 16u);
  EXPECT_EQ(san->uniform_resource_identifiers,
            std::vector<std::string_view>{"https://example.test/"});

  ASSERT_TRUE(leaf->policy_oids());
  ASSERT_EQ(leaf->policy_oids()->size(), 2u);
  EXPECT_EQ(der::OidToText((*leaf->policy_oids())[0]), "2.23.140.1.2.1");
  EXPECT_TRUE(leaf->has_authority_info_access());
  EXPECT_EQ(leaf->ca_issuers_uris(),
            std::vector<std::string_view>{"http://ca.example.test/ca.der"});
  EXPECT_EQ(leaf->ocsp_uris(),
            std::vector<std::string_view>{"http://ocsp.example.test/"});
  ASSERT_EQ(leaf->crl_distribution_points().size(), 1u);
  // A borrowed pointer: the distribution point inside `leaf` keeps ownership.
  const GeneralNames* crl_names =
      leaf->crl_distribution_points()[0].distribution_point_fullname.get();
  ASSERT_TRUE(crl_names);
  EXPECT_EQ(crl_names->uniform_resource_identifiers,
            std::vector<std::string_view>{"http://crl.example.test/ca.crl"});

  ASSERT_TRUE(leaf->authority_key_identifier());
  ASSERT_TRUE(intermediate->subject_key_identifier());
  // The right side was asserted to be present, so equality also proves that the left one is; two
  // absent identifiers would compare equal and prove nothing.
  EXPECT_EQ(leaf->authority_key_identifier()->key_identifier,
            intermediate->subject_key_identifier());
  EXPECT_FALSE(leaf->authority_key_identifier()->authority_cert_issuer);
}

TEST_F(ParsedCertificateTest, IntermediateConstraints) {
  const auto intermediate = ParseTestCert("intermediate.der");
  ASSERT_TRUE(intermediate);
  ASSERT_TRUE(intermediate->basic_constraints());
  EXPECT_TRUE(intermediate->basic_constraints()->is_ca);
  // With a path length of 0 this CA may issue leaf.der but no further CA below it.
  EXPECT_EQ(intermediate->basic_constraints()->path_len, 0);
  const NameConstraints* constraints = intermediate->name_constraints();
  ASSERT_TRUE(constraints);
  EXPECT_TRUE(constraints->is_critical());
  EXPECT_EQ(constraints->permitted_subtrees().dns_names,
            std::vector<std::string_view>{"example.test"});
  ASSERT_EQ(constraints->permitted_subtrees().ip_address_ranges.size(), 1u);
  EXPECT_EQ(constraints->permitted_subtrees().ip_address_ranges[0].first,
            der::Input("\xc0\x00\x02\x00"sv));
  EXPECT_EQ(constraints->permitted_subtrees().ip_address_ranges[0].second,
            der::Input("\xff\xff\xff\x00"sv));
  // Lies within the permitted example.test, so the two lists overlap and both must be kept.
  EXPECT_EQ(constraints->excluded_subtrees().dns_names,
            std::vector<std::string_view>{"bad.example.test"});
}

TEST_F(ParsedCertificateTest, InvalidSerialsNeedTheLenientOption) {
  struct Case {
    const char* name;
    CertErrorId strict_error;
  } cases[] = {
      {"serial-negative.der", cert_errors::kSerialNumberIsNegative},
      {"serial-leading-zero.der", cert_errors::kSerialNumberNotValidInteger},
      {"serial-21-octets.der", cert_errors::kSerialNumberLengthOver20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = test::ReadTestCert(c.name);
    CertErrors errors;
    EXPECT_FALSE(Parse(der, kStrict, &errors));
    // Asks for the specific reason, since a refusal for something else would also return null.
    EXPECT_TRUE(errors.ContainsError(c.strict_error)) << errors.ToDebugString();
    EXPECT_TRUE(errors.ContainsAnyErrorWithSeverity(CertErrorSeverity::kHigh));
    // The same bytes now parse, which pins the refusal above on the serial number.
    const auto cert = Parse(der, kLenient);
    ASSERT_TRUE(cert);
    // Leniency must not alter the bytes: the signature still covers the TBS with its odd serial as
    // it was encoded.
    EXPECT_TRUE(VerifiedBy(*cert, *cert));
  }
}

TEST_F(ParsedCertificateTest, NameValuesAsText) {
  const auto legacy = ParseTestCert("names-legacy-strings.der");
  ASSERT_TRUE(legacy);
  RDNSequence rdns;
  ASSERT_TRUE(ParseName(legacy->tbs().subject_tlv, &rdns));
  std::vector<std::string> texts;
  for (const RelativeDistinguishedName& rdn : rdns) {
    // One attribute in each name component, which makes the use of rdn[0] below valid and
    // complete.
    ASSERT_EQ(rdn.size(), 1u);
    std::string text;
    ASSERT_TRUE(rdn[0].ValueAsString(&text));
    texts.push_back(text);
  }
  // Listed in the order of the subject. The third begins with a character above U+FFFF, which
  // takes four bytes in UTF-8, where the accented letters take two.
  const std::vector<std::string> expected = {
      "caf\u00e9", "\u00dcn\u00efon", "\U0001d518nit", "Z\u00fcrich"};
  EXPECT_EQ(texts, expected);

  // Out of its set, a PrintableString is text only with the option; the
  // certificate itself still parses, since matching names tolerates it.
  const auto at = ParseTestCert("printable-with-at.der");
  ASSERT_TRUE(at);
  ASSERT_TRUE(ParseName(at->tbs().subject_tlv, &rdns));
  // `rdns` still held the four entries of the first name before this call, so a size of one also
  // shows that ParseName replaces the old content.
  ASSERT_EQ(rdns.size(), 1u);
  std::string text;
  EXPECT_FALSE(rdns[0][0].ValueAsString(&text));
  ASSERT_TRUE(rdns[0][0].ValueAsStringWithUnsafeOptions(true, &text));
  EXPECT_EQ(text, "user@example");
}

// The system's roots are what the verifier trusts, so each must parse.
TEST_F(ParsedCertificateTest, EverySystemRootParses) {
  // Depends on the machine's own bundle, so the set of certificates tested here varies between
  // systems.
  const std::string bundle = test::ReadFileOrEmpty(ZV_CA_CERTIFICATES_BUNDLE);
  ASSERT_FALSE(bundle.empty()) << ZV_CA_CERTIFICATES_BUNDLE;
  PEMTokenizer tokenizer(bundle, {"CERTIFICATE"});
  size_t count = 0;
  while (tokenizer.GetNext()) {
    ++count;
    CertErrors errors;
    const auto cert = Parse(tokenizer.data(), kStrict, &errors);
    // Does not stop at the first failure: the loop goes on, so one run lists all roots that fail,
    // each with its reasons and its PEM text.
    EXPECT_TRUE(cert) << "root " << count << ":\n"
                      << errors.ToDebugString()
                      << PEMEncode(tokenizer.data(), "CERTIFICATE");
  }
  // Without a lower bound, a bundle with no certificate blocks would pass, as the loop would never
  // run.
  EXPECT_GT(count, 50u);
}

// A damaged certificate either fails to parse or fails its own signature;
// nothing reads past its bytes (the ASan build runs this too).
TEST_F(ParsedCertificateTest, EveryPrefixAndOneByteChangeIsRefused) {
  for (const char* name : {"root.der", "ecdsa-p384.der", "ed25519.der",
                           "rsa-pss-sha256.der"}) {
    SCOPED_TRACE(name);
    const std::string der = test::ReadTestCert(name);
    // The undamaged file must parse first; otherwise the refusals below would hold for any
    // unreadable input.
    ASSERT_TRUE(Parse(der));
    // Runs from the empty input up to one byte short of the whole, which is the longest prefix
    // that must fail.
    for (size_t length = 0; length < der.size(); ++length) {
      // A copy of its own, so a read past the prefix is caught.
      const std::string prefix = der.substr(0, length);
      EXPECT_FALSE(Parse(prefix)) << length;
    }
    for (size_t i = 0; i < der.size(); ++i) {
      // Lowest bit, highest bit and all bits: 0x30 becomes 0x31, 0xb0 and 0xcf. No mask is zero,
      // so the byte always changes.
      for (uint8_t flip : {0x01, 0x80, 0xff}) {
        // A fresh copy for each flip, so exactly one byte differs from the original.
        std::string changed = der;
        changed[i] = static_cast<char>(changed[i] ^ flip);
        // Lenient, so that damage which only makes the serial number invalid gets past the parser
        // and has to be caught by the signature.
        const auto cert = Parse(changed, kLenient);
        // Either refusal is enough. The plus sign promotes the uint8_t to int, so the message
        // shows a number and not a character.
        EXPECT_FALSE(cert && VerifiedBy(*cert, *cert)) << i << " ^ " << +flip;
      }
    }
  }
}

TEST(CertErrorsTest, SeverityAndPathErrors) {
  CertPathErrors path;
  // Index 1 is used with nothing at index 0, and the text expected below has no section for
  // certificate 0.
  path.GetErrorsForCert(1)->AddWarning(cert_errors::kSerialNumberIsNegative);
  EXPECT_FALSE(path.ContainsHighSeverityErrors());
  path.GetOtherErrors()->AddError(cert_errors::kNoIssuersFound, "hint: none");
  // The earlier warning did not count; one error in the part that belongs to no certificate is
  // enough.
  EXPECT_TRUE(path.ContainsHighSeverityErrors());
  EXPECT_TRUE(path.ContainsError(cert_errors::kNoIssuersFound));
  EXPECT_FALSE(path.ContainsError(cert_errors::kCertificateRevoked));
  EXPECT_EQ(path.ToDebugString(),
            "----- Certificate i=1 -----\n"
            "WARNING: serialNumber is negative\n\n"
            "----- Other errors (not certificate specific) -----\n"
            "ERROR: No matching issuer found\n  hint: none\n\n");
}

}  // namespace
}  // namespace net::pki
