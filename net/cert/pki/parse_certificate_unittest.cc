/*
 * Feeds hand-encoded DER extension values to the extension parsers and to NameConstraints::Create,
 * and checks whether each one is accepted. The parsers write to different output types, so lambdas
 * without captures reduce them to one function pointer type that a single table can hold. Parsed
 * contents are discarded, so the table pins down acceptance and rejection but not the values
 * returned.
 */
#include "net/cert/pki/parse_certificate.h"

#include <gtest/gtest.h>

#include "net/cert/pki/name_constraints.h"

namespace net::pki {
namespace {

using namespace std::string_view_literals;

// The table's literals need their sv suffix: it keeps the full length, where a conversion from a
// plain char pointer would stop at the first zero byte, cutting "\x30\x00" to one byte.
der::Input In(std::string_view bytes) { return der::Input(bytes); }

TEST(ExtensionParsingTest, DerRulesOfEachExtension) {
  using Parse = bool (*)(der::Input);
  // An empty SEQUENCE passes because cA defaults to FALSE, while a spelled-out FALSE fails because
  // DER omits default values.
  const Parse basic = [](der::Input v) {
    ParsedBasicConstraints out;
    return ParseBasicConstraints(v, &out);
  };
  // The first content octet counts unused bits. In 03 02 02 04 it is 2, and 0x04 sets bit 5
  // counted from the most significant end, which is keyCertSign.
  const Parse key_usage = [](der::Input v) {
    der::BitString out;
    return ParseKeyUsage(v, &out);
  };
  const Parse eku = [](der::Input v) {
    std::vector<der::Input> out;
    return ParseEKUExtension(v, &out);
  };
  const Parse policies = [](der::Input v) {
    std::vector<PolicyInformation> out;
    CertErrors errors;
    return ParseCertificatePoliciesExtension(v, &out, &errors);
  };
  // Inside the outer a0 of a point, a0 introduces a full name and a1 a name relative to the
  // issuer, so that one tag separates the accepted case from the refused one.
  const Parse crl_points = [](der::Input v) {
    std::vector<ParsedDistributionPoint> out;
    return ParseCrlDistributionPoints(v, &out);
  };
  // Tag 82 has two meanings here: within a1 it is a dNSName, and beside a1 it is the serial
  // number.
  const Parse aki = [](der::Input v) {
    ParsedAuthorityKeyIdentifier out;
    return ParseAuthorityKeyIdentifier(v, &out);
  };
  const Parse name_constraints = [](der::Input v) {
    CertErrors errors;
    return NameConstraints::Create(v, true, &errors) != nullptr;
  };
  const Parse extensions = [](der::Input v) {
    std::map<der::Input, ParsedExtension> out;
    return ParseExtensions(v, &out);
  };
  struct Case {
    const char* what;
    Parse parse;
    std::string_view value;
    bool ok;
  } cases[] = {
      {"CA with path length", basic, "\x30\x06\x01\x01\xff\x02\x01\x03"sv, true},
      {"not a CA", basic, "\x30\x00"sv, true},
      {"explicit cA FALSE", basic, "\x30\x03\x01\x01\x00"sv, false},
      {"negative path length", basic, "\x30\x06\x01\x01\xff\x02\x01\xff"sv, false},
      {"trailing data", basic, "\x30\x00\x00"sv, false},
      {"keyCertSign", key_usage, "\x03\x02\x02\x04"sv, true},
      {"trailing zero octet", key_usage, "\x03\x03\x07\x06\x00"sv, true},
      {"no usage", key_usage, "\x03\x02\x00\x00"sv, false},
      {"empty usage", key_usage, "\x03\x01\x00"sv, false},
      {"serverAuth", eku, "\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01"sv, true},
      {"no purposes", eku, "\x30\x00"sv, false},
      {"one policy", policies, "\x30\x06\x30\x04\x06\x02\x2a\x03"sv, true},
      {"duplicate policy", policies,
       "\x30\x0c\x30\x04\x06\x02\x2a\x03\x30\x04\x06\x02\x2a\x03"sv, false},
      {"empty qualifiers", policies, "\x30\x08\x30\x06\x06\x02\x2a\x03\x30\x00"sv,
       false},
      {"full name", crl_points, "\x30\x0a\x30\x08\xa0\x06\xa0\x04\x86\x02\x68\x3a"sv,
       true},
      {"relative name", crl_points,
       "\x30\x13\x30\x11\xa0\x0f\xa1\x0d\x30\x0b\x06\x03\x55\x04\x03\x0c\x04\x6e\x61\x6d\x65"sv,
       false},
      {"neither name nor issuer", crl_points, "\x30\x02\x30\x00"sv, false},
      {"key id only", aki, "\x30\x03\x80\x01\x07"sv, true},
      {"issuer without serial", aki,
       "\x30\x06\xa1\x04\x82\x02\x68\x3a"sv, false},
      {"issuer with serial", aki,
       "\x30\x09\xa1\x04\x82\x02\x68\x3a\x82\x01\x01"sv, true},
      {"permitted dNSName", name_constraints,
       "\x30\x08\xa0\x06\x30\x04\x82\x02\x68\x3a"sv, true},
      {"subtree minimum", name_constraints,
       "\x30\x0b\xa0\x09\x30\x07\x82\x02\x68\x3a\x80\x01\x00"sv, false},
      {"bad netmask", name_constraints,
       "\x30\x0e\xa0\x0c\x30\x0a\x87\x08\x0a\x00\x00\x00\xff\x00\xff\x00"sv, false},
      {"no subtrees", name_constraints, "\x30\x00"sv, false},
      {"one extension", extensions,
       "\x30\x0b\x30\x09\x06\x03\x55\x1d\x13\x04\x02\x30\x00"sv, true},
      {"explicit critical FALSE", extensions,
       "\x30\x0e\x30\x0c\x06\x03\x55\x1d\x13\x01\x01\x00\x04\x02\x30\x00"sv, false},
      {"duplicate extension", extensions,
       "\x30\x16\x30\x09\x06\x03\x55\x1d\x13\x04\x02\x30\x00"
       "\x30\x09\x06\x03\x55\x1d\x13\x04\x02\x30\x00"sv, false},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the label identifies the row that
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.parse(In(c.value)), c.ok) << c.what;
  }
}

}  // namespace
}  // namespace net::pki
