/*
 * Pins down the values a verification result starts with, how it copies and resets, and the exact
 * text of its net-log form, together with the status bits and certificate timestamps it carries.
 * Dictionaries are mostly compared as JSON text, so a renamed key or a changed value shows up as a
 * difference. Timestamps are built from a hand-written stored form, read back field by field and
 * then rendered. Numbers are often written out instead of named constants, so that renumbering an
 * enum also fails a test.
 */
#include "net/cert/cert_verify_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/serial_buffer.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/signed_certificate_timestamp.h"

namespace net {
namespace {

// A dictionary that cannot be written yields a text that is not valid JSON, so a comparison with
// an expected literal fails instead of the test reading an empty optional.
std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(100, dict).value_or("not JSON");
}

// Detected interception is only information, while blocked interception is an error. An
// informational bit does not hide an error either: EV together with revoked still counts as one.
TEST(CertStatusTest, InformationalBitsAreNoErrors) {
  struct Case {
    CertStatus status;
    bool error;
  };
  for (const Case& c : {Case{0, false},
                        Case{CERT_STATUS_KNOWN_INTERCEPTION_DETECTED, false},
                        Case{CERT_STATUS_IS_EV | CERT_STATUS_IS_QWAC |
                                 CERT_STATUS_REV_CHECKING_ENABLED |
                                 CERT_STATUS_SHA1_SIGNATURE_PRESENT,
                             false},
                        Case{CERT_STATUS_COMMON_NAME_INVALID, true},
                        Case{CERT_STATUS_VALIDITY_TOO_LONG, true},
                        Case{CERT_STATUS_CERTIFICATE_TRANSPARENCY_REQUIRED, true},
                        Case{CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED, true},
                        Case{CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK, true},
                        Case{CERT_STATUS_IS_EV | CERT_STATUS_REVOKED, true}}) {
    EXPECT_EQ(IsCertStatusError(c.status), c.error) << c.status;
  }
}

TEST(CertVerifyResultTest, NewAndResetResults) {
  CertVerifyResult result;
  EXPECT_FALSE(result.verified_cert);
  EXPECT_EQ(result.ocsp_response_status, 0u);
  EXPECT_EQ(result.ocsp_revocation_status, 2u);
  EXPECT_EQ(result.ct_policy_compliance, 4u);
  EXPECT_EQ(result.ct_requirement_status, 0u);
  EXPECT_FALSE(result.trust_anchor_histogram_id);

  // The spans do not own their bytes; any temporary they point into lives until the end of this
  // statement, by which time the call has returned.
  result.verified_cert = X509Certificate::CreateFromDERCertChain(
      std::vector<std::span<const uint8_t>>{test::ReadTestBytes("leaf.der")});
  ASSERT_TRUE(result.verified_cert);
  // Each field gets a value other than its initial one, so that the copy has something to carry
  // over and Reset has something to undo.
  result.cert_status = CERT_STATUS_REVOKED;
  result.public_key_hashes.emplace_back(PublicKeyHashTag::kSha256,
                                        std::vector<uint8_t>(32, 7));
  result.is_issued_by_known_root = true;
  result.ocsp_response_status = 1;
  result.ocsp_revocation_status = 0;
  result.scts.push_back({SignedCertificateTimestamp::Create({}), 3});
  result.ct_policy_compliance = CT_POLICY_NOT_ENOUGH_SCTS;
  result.ct_requirement_status = CT_REQUIREMENTS_MET;
  result.trust_anchor_histogram_id = 17;

  // A copy copies everything; copying onto itself changes nothing.
  CertVerifyResult copy = result;
  // The reference names the same object as the copy, which makes the next statement a
  // self-assignment.
  const CertVerifyResult& same = copy;
  copy = same;
  // Equal pointers show that a copy shares the certificate object and does not duplicate it.
  EXPECT_EQ(copy.verified_cert.get(), result.verified_cert.get());
  EXPECT_EQ(Json(copy.ToValue(0)), Json(result.ToValue(0)));
  EXPECT_EQ(copy.trust_anchor_histogram_id, 17);

  result.Reset();
  EXPECT_FALSE(result.verified_cert);
  EXPECT_EQ(Json(result.ToValue(0)), Json(CertVerifyResult().ToValue(0)));
  // Reset leaves the anchor identifier alone.
  EXPECT_EQ(result.trust_anchor_histogram_id, 17);
}

TEST(CertVerifyResultTest, ToValue) {
  CertVerifyResult result;
  // The keys come out in alphabetical order, not in the order in which ToValue adds them. With a
  // net error of 0 there is no "net_error" key at all.
  EXPECT_EQ(Json(result.ToValue(0)),
            "{\"cert_status\":0,"
            "\"ct_compliance_status\":\"COMPLIANCE_DETAILS_NOT_AVAILABLE\","
            "\"ct_requirement_status\":\"CT_NOT_REQUIRED\","
            "\"is_issued_by_known_root\":false,"
            "\"public_key_hashes\":[],"
            "\"scts\":{\"scts\":[]},"
            "\"verified_cert\":{\"certificates\":[]}}");
  const base::DictValue with_error = result.ToValue(-202);
  // The lookup result is dereferenced next, so a missing key has to end the test here.
  ASSERT_TRUE(base::DictFindInt(with_error, "net_error"));
  EXPECT_EQ(*base::DictFindInt(with_error, "net_error"), -202);
  // A positive result is not an error and is left out just like 0.
  EXPECT_FALSE(base::DictFindInt(result.ToValue(1), "net_error"));

  result.verified_cert = X509Certificate::CreateFromDERCertChain(
      std::vector<std::span<const uint8_t>>{test::ReadTestBytes("leaf.der"),
                                            test::ReadTestBytes("intermediate.der")});
  result.public_key_hashes.emplace_back(PublicKeyHashTag::kSha256,
                                        std::vector<uint8_t>(32, 0));
  result.cert_status = CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED | CERT_STATUS_IS_EV;
  const base::DictValue value = result.ToValue(0);
  const base::ListValue* pems =
      base::DictFindListByPath(value, "verified_cert.certificates");
  ASSERT_TRUE(pems);
  EXPECT_EQ(pems->size(), 2u);
  // A hash is logged as its algorithm, a slash and base64. Its 32 bytes are 256 bits, which take
  // 43 characters of 6 bits and one padding sign.
  EXPECT_EQ(Json(value).find("\"public_key_hashes\":[\"sha256/" +
                             std::string(43, 'A') + "=\"]") != std::string::npos,
            true);
  EXPECT_EQ(*base::DictFindInt(value, "cert_status"), 0x04010000);
}

TEST(CertVerifyResultDeathTest, NamesOutsideTheirRangeStop) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(CTPolicyComplianceName(0), "COMPLIES_VIA_SCTS");
  EXPECT_STREQ(CTRequirementStatusName(4),
               "CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES");
  EXPECT_DEATH(CTPolicyComplianceName(5), "");
  EXPECT_DEATH(CTRequirementStatusName(5), "");
  CertVerifyResult result;
  // The field is a plain integer, so storing 9 succeeds; the process stops only when ToValue looks
  // up the name. EXPECT_DEATH runs its statement in a child process, so the test itself goes on.
  result.ct_policy_compliance = 9;
  EXPECT_DEATH(result.ToValue(0), "");
}

// The stored form of a timestamp, written field by field.
base::SerialBuffer StoredSct(uint64_t timestamp) {
  // The stored form carries no field names, so the order and width of these writes must match what
  // CreateFromSerialBuffer reads. Moving or resizing one field would make the reader take the
  // later ones from the wrong place.
  base::SerialBuffer buffer;
  buffer.WriteUInt32(0);                      // version
  buffer.WriteBytesWithLength("log-id", 6);   // log_id
  // Microseconds since the Unix epoch, as the caller obtains them from ToMicroseconds.
  buffer.WriteUInt64(timestamp);              // timestamp
  buffer.WriteBytesWithLength("ext", 3);      // extensions
  buffer.WriteUInt32(4);                      // hash: SHA-256
  buffer.WriteUInt32(3);                      // signature: ECDSA
  buffer.WriteBytesWithLength("sig", 3);      // signature_data
  buffer.WriteUInt32(SCT_FROM_TLS_EXTENSION); // origin
  buffer.WriteBytesWithLength("A log", 5);    // log_text
  return buffer;
}

TEST(SignedCertificateTimestampTest, StoredFormAndNetLogForm) {
  // 2021-01-01T00:00:00.123456Z.
  const base::WallTime when = base::WallTime::UnixEpoch() +
                              base::TimeDelta::FromMicroseconds(1609459200123456);
  const base::SerialBuffer stored =
      StoredSct(static_cast<uint64_t>(when.ToMicroseconds()));
  base::SerialBufferReader reader(stored);
  SignedCertificateTimestampRef sct =
      SignedCertificateTimestamp::CreateFromSerialBuffer(&reader);
  ASSERT_TRUE(sct);
  EXPECT_EQ(sct->log_id, "log-id");
  EXPECT_EQ(sct->timestamp, when);
  EXPECT_EQ(sct->extensions, "ext");
  EXPECT_EQ(sct->hash_algorithm, 4);
  EXPECT_EQ(sct->signature_algorithm, 3);
  EXPECT_EQ(sct->signature_data, "sig");
  EXPECT_EQ(sct->origin, SCT_FROM_TLS_EXTENSION);
  EXPECT_EQ(sct->log_text, "A log");

  // Byte strings are logged as base64, so "ext" becomes ZXh0. The time is cut from microseconds to
  // milliseconds, 1609459200123456 to 1609459200123, and written as text, since it would not fit a
  // 32-bit integer. The log_text field is read back above but does not appear here.
  EXPECT_EQ(Json(SCTListToValue({{sct, SCT_STATUS_OK}})),
            "{\"scts\":[{\"extensions\":\"ZXh0\","
            "\"hash_algorithm\":\"SHA-256\",\"log_id\":\"bG9nLWlk\","
            "\"origin\":\"TLS extension\",\"signature_algorithm\":\"ECDSA\","
            "\"signature_data\":\"c2ln\",\"timestamp\":\"1609459200123\","
            "\"verification_status\":\"Verified\",\"version\":0}]}");

  // Cut short anywhere, the stored form gives nothing.
  const size_t size = stored.payload_size();
  // The lengths start at 0 and stay below the full size, so an empty buffer is tried and the
  // complete form, which would succeed, is not.
  for (size_t length = 0; length < size; length += 4) {
    base::SerialBuffer cut;
    // The bytes go in without a length prefix; a prefix would shift the fields, and reading could
    // then fail for a reason other than the cut.
    cut.WriteBytes(stored.payload(), length);
    base::SerialBufferReader cut_reader(cut);
    EXPECT_FALSE(SignedCertificateTimestamp::CreateFromSerialBuffer(&cut_reader))
        << length;
  }
}

// One number goes through four unrelated enumerations: 4 is an invalid signature as a status,
// SHA-256 as a hash and unknown as a signature algorithm. The table has no row for 3 because
// SctOriginName stops the process there, although it answers "Unknown" for 4 and above in these
// rows.
TEST(SignedCertificateTimestampTest, Names) {
  struct Case {
    int32_t value;
    const char* origin;
    const char* status;
    const char* hash;
    const char* signature;
  };
  const Case cases[] = {
      {0, "Embedded in certificate", "None", "None / invalid", "Anonymous"},
      {1, "TLS extension", "From unknown log", "MD5", "RSA"},
      {2, "OCSP", "Unknown", "SHA-1", "DSA"},
      {4, "Unknown", "Invalid signature", "SHA-256", "Unknown"},
      {5, "Unknown", "Invalid timestamp", "SHA-384", "Unknown"},
      {6, "Unknown", "Unknown", "SHA-512", "Unknown"},
      {7, "Unknown", "Unknown", "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SctOriginName(c.value), c.origin) << c.value;
    EXPECT_STREQ(SctVerifyStatusName(c.value), c.status) << c.value;
    EXPECT_STREQ(SctHashAlgorithmName(c.value), c.hash) << c.value;
    EXPECT_STREQ(SctSignatureAlgorithmName(c.value), c.signature) << c.value;
  }
  // The value 3 is valid for these two functions, so they are checked apart from the origin.
  EXPECT_STREQ(SctVerifyStatusName(3), "Verified");
  EXPECT_STREQ(SctSignatureAlgorithmName(3), "ECDSA");
  EXPECT_DEATH(SctOriginName(3), "");
}

}  // namespace
}  // namespace net
