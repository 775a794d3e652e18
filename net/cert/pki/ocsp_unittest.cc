/*
 * Runs CheckOCSP and the two OCSP parsers against stored responses and a few hand-written byte
 * strings. The parameterised suite pairs a response with a certificate, an issuer and a time
 * offset, and expects both the status and the details, because UNKNOWN alone does not say which
 * check stopped. The separate tests cover input that fails in the outer structure, a damaged
 * signature and the parsed fields themselves.
 */
#include "net/cert/pki/ocsp.h"

#include <gtest/gtest.h>

#include <string>

#include "net/cert/pki/chain_test_util.h"

namespace net::pki {
namespace {

using test::LoadChainCert;

constexpr int64_t kDay = 86400;
// Seven days in seconds, 7 * 86400, which is the same span the stored responses have between this
// update and next update.
constexpr int64_t kMaxAge = 604800;

// A missing file gives an empty string, so the parameterised test asserts on that first and a lost
// test file is not mistaken for a parse error.
std::string ReadResponse(const std::string& name) {
  return test::ReadFileOrEmpty(test::ChainsDir() / (name + ".ocsp"));
}

// The status and details are what CheckOCSP must give for `response` when asked about `cert` as
// issued by `issuer`. With no `max_age`, just the response's own dates limit it. The responses are
// two days old at offset 0, so 5 * kDay + 60 lies one minute past a next update, and -3 * kDay
// lies one day before this update.
struct Case {
  const char* response;
  const char* cert;
  const char* issuer;
  int64_t time_offset;  // from the chains' verification time
  std::optional<int64_t> max_age;
  OCSPRevocationStatus status;
  OCSPResponseDetails details;
};

class OcspTest : public testing::TestWithParam<Case> {};

TEST_P(OcspTest, Check) {
  const Case& c = GetParam();
  const std::string response = ReadResponse(c.response);
  ASSERT_FALSE(response.empty()) << c.response;
  const auto cert = LoadChainCert(c.cert);
  const auto issuer = LoadChainCert(c.issuer);
  ASSERT_TRUE(cert && issuer);
  // Starts from a value that CheckOCSP never sets, so a path that forgot to write `details` would
  // show up as a mismatch.
  OCSPResponseDetails details = OCSPResponseDetails::NOT_CHECKED;
  EXPECT_EQ(CheckOCSP(der::Input(response), *cert, *issuer,
                      test::ChainsVerifyTime() + c.time_offset, c.max_age,
                      &details),
            c.status);
  EXPECT_EQ(details, c.details);
}

using S = OCSPRevocationStatus;
using D = OCSPResponseDetails;

// The responses were made two days before the verification time; those
// with a next update run for seven days from then.
INSTANTIATE_TEST_SUITE_P(
    Responses, OcspTest,
    testing::Values(
        Case{"ocsp-good-by-issuer", "leaf-ok", "int", 0, kMaxAge, S::GOOD,
             D::PROVIDED},
        Case{"ocsp-good-delegated", "leaf-ok", "int", 0, kMaxAge, S::GOOD,
             D::PROVIDED},
        Case{"ocsp-good-by-key", "leaf-ok", "int", 0, kMaxAge, S::GOOD,
             D::PROVIDED},
        Case{"ocsp-revoked", "leaf-revoked", "int", 0, kMaxAge, S::REVOKED,
             D::PROVIDED},
        Case{"ocsp-unknown", "leaf-expired", "int", 0, kMaxAge, S::UNKNOWN,
             D::PROVIDED},
        // A response about another certificate of the same issuer.
        Case{"ocsp-good-by-issuer", "leaf-revoked", "int", 0, kMaxAge,
             S::UNKNOWN, D::NO_MATCHING_RESPONSE},
        // The intermediate signed it, but the root is named as issuer.
        Case{"ocsp-good-by-issuer", "int", "root", 0, kMaxAge, S::UNKNOWN,
             D::UNVERIFIED_RESPONSE},
        Case{"ocsp-responder-without-eku", "leaf-ok", "int", 0, kMaxAge,
             S::UNKNOWN, D::UNVERIFIED_RESPONSE},
        Case{"ocsp-next-update-passed", "leaf-ok", "int", 0, kMaxAge,
             S::UNKNOWN, D::INVALID_DATE},
        Case{"ocsp-good-by-issuer", "leaf-ok", "int", 5 * kDay + 60,
             std::nullopt, S::UNKNOWN, D::INVALID_DATE},
        Case{"ocsp-good-by-issuer", "leaf-ok", "int", -3 * kDay, kMaxAge,
             S::UNKNOWN, D::INVALID_DATE},
        // Without a next update only the maximum age limits a response.
        Case{"ocsp-no-next-update", "leaf-ok", "int", 4 * kDay, kMaxAge,
             S::GOOD, D::PROVIDED},
        Case{"ocsp-no-next-update", "leaf-ok", "int", 6 * kDay, kMaxAge,
             S::UNKNOWN, D::INVALID_DATE},
        Case{"ocsp-no-next-update", "leaf-ok", "int", 6 * kDay, std::nullopt,
             S::GOOD, D::PROVIDED}),
    [](const testing::TestParamInfo<Case>& info) {
      // Skips the five characters of the "ocsp-" prefix, so the first case becomes
      // good_by_issuer_0. The index is needed because several cases share a response, and test
      // names must be unique within the suite.
      std::string name = std::string(info.param.response + 5) + "_" +
                         std::to_string(info.index);
      // GoogleTest allows only letters, digits and underscores in parameter names, so the dashes
      // of the file names are replaced.
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

TEST(OcspParseTest, MalformedAndUnsuccessfulResponses) {
  const auto cert = LoadChainCert("leaf-ok");
  const auto issuer = LoadChainCert("int");
  ASSERT_TRUE(cert && issuer);
  struct Bytes {
    std::string der;
    OCSPResponseDetails details;
  };
  // The lengths are given explicitly because one string ends in a zero octet, which a plain C
  // string conversion would drop. An unsuccessful status must be told apart from a broken
  // structure, although both return UNKNOWN.
  const Bytes cases[] = {
      {std::string("\x30\x03\x0a\x01\x01", 5), D::ERROR_RESPONSE},
      {std::string("\x30\x03\x0a\x01\x03", 5), D::ERROR_RESPONSE},
      // successful, but without response bytes
      {std::string("\x30\x03\x0a\x01\x00", 5), D::PARSE_RESPONSE_ERROR},
      // a status no version of the protocol has
      {std::string("\x30\x03\x0a\x01\x04", 5), D::PARSE_RESPONSE_ERROR},
      {"not DER", D::PARSE_RESPONSE_ERROR},
  };
  for (const Bytes& c : cases) {
    OCSPResponseDetails details = OCSPResponseDetails::NOT_CHECKED;
    EXPECT_EQ(CheckOCSP(der::Input(c.der), *cert, *issuer,
                        test::ChainsVerifyTime(), kMaxAge, &details),
              S::UNKNOWN);
    EXPECT_EQ(details, c.details);
  }
}

TEST(OcspParseTest, BrokenSignatureIsNotTrusted) {
  std::string response = ReadResponse("ocsp-good-by-issuer");
  OCSPResponse parsed;
  ASSERT_TRUE(ParseOCSPResponse(der::Input(response), &parsed));
  // The last octet of the signature ends its second INTEGER, so changing
  // it keeps the structure and breaks the signature.
  const der::Input signature = parsed.signature.bytes();
  // The parsed signature points into `response`, so subtracting the two addresses gives the
  // position of its last octet in the string. This has to be worked out before the string changes,
  // and the parse must be of this very string, not of a copy.
  const size_t offset =
      signature.data() + signature.size() - 1 -
      reinterpret_cast<const uint8_t*>(response.data());
  response[offset] = static_cast<char>(response[offset] ^ 0x01);
  OCSPResponseDetails details = OCSPResponseDetails::NOT_CHECKED;
  EXPECT_EQ(CheckOCSP(der::Input(response), *LoadChainCert("leaf-ok"),
                      *LoadChainCert("int"), test::ChainsVerifyTime(), kMaxAge,
                      &details),
            S::UNKNOWN);
  // UNVERIFIED_RESPONSE shows that the changed response still parsed and got as far as the
  // signature check; a parse error here would mean that the wrong octet was altered.
  EXPECT_EQ(details, D::UNVERIFIED_RESPONSE);
}

TEST(OcspParseTest, ResponseDataFields) {
  const std::string by_name = ReadResponse("ocsp-good-delegated");
  const std::string by_key = ReadResponse("ocsp-good-by-key");
  const std::string revoked = ReadResponse("ocsp-revoked");
  OCSPResponse response;
  // Both objects are reused for three responses, which works because the parsers clear their lists
  // before filling them. The strings above must stay alive, as the parsed fields refer to them.
  OCSPResponseData data;
  ASSERT_TRUE(ParseOCSPResponse(der::Input(by_name), &response));
  EXPECT_EQ(response.certs.size(), 1u);  // the delegated responder
  ASSERT_TRUE(ParseOCSPResponseData(response.data, &data));
  EXPECT_EQ(data.responder_id.type, OCSPResponderID::Type::NAME);
  // Asserted and not merely expected, since the lines below index the first element.
  ASSERT_EQ(data.responses.size(), 1u);
  EXPECT_EQ(data.responses[0].cert_id.serial_number,
            LoadChainCert("leaf-ok")->tbs().serial_number);
  EXPECT_TRUE(data.responses[0].next_update.has_value());

  ASSERT_TRUE(ParseOCSPResponse(der::Input(by_key), &response));
  ASSERT_TRUE(ParseOCSPResponseData(response.data, &data));
  EXPECT_EQ(data.responder_id.type, OCSPResponderID::Type::KEY_HASH);
  // This is the length of a SHA-1 digest, the one key hash size the parser lets through.
  EXPECT_EQ(data.responder_id.key_hash.size(), 20u);

  ASSERT_TRUE(ParseOCSPResponse(der::Input(revoked), &response));
  ASSERT_TRUE(ParseOCSPResponseData(response.data, &data));
  ASSERT_EQ(data.responses.size(), 1u);
  EXPECT_EQ(data.responses[0].status, S::REVOKED);
  ASSERT_TRUE(data.responses[0].revocation_time.has_value());
  EXPECT_EQ(data.responses[0].revocation_time->year, 2020);
}

}  // namespace
}  // namespace net::pki
