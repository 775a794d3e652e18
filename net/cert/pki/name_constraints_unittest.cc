/*
 * Checks NameConstraints by encoding constraints and names to DER with CBB, parsing them back and
 * asking for verdicts. The tests either call a per-form check directly or run IsPermittedCert and
 * look in CertErrors for the expected error. Helper structs keep each encoding beside the object
 * parsed from it, because the parsed names are views into those bytes. One test skips the encoding
 * and fills a GeneralNames itself. The last one reads certificates from disk and holds the library
 * and a recorded verdict to the same expectation.
 */
#include "net/cert/pki/name_constraints.h"

#include <openssl/bytestring.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/test_certs.h"

namespace net::pki {
namespace {

// One GeneralName: its context tag number and content.
struct Name {
  // The bare tag number; AddName adds the class and constructed bits.
  unsigned tag;
  // For kDirectory this is a complete Name TLV, for the other kinds just the content octets.
  std::string value;
};
// Tag numbers, not GENERAL_NAME_* bits; the bit is 1 shifted by the number, so kIp is 7 here and 1
// << 7 in present_name_types.
constexpr unsigned kRfc822 = 1, kDns = 2, kDirectory = 4, kUri = 6, kIp = 7;

Name Dns(std::string value) { return {kDns, std::move(value)}; }
Name Mail(std::string value) { return {kRfc822, std::move(value)}; }
// The iterator pair keeps zero octets, which are common in addresses and masks and would end a C
// string early.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// As a constraint base the octets are the address followed by a mask of the same length, 8 or 32
// in all; in a subjectAltName they are the address alone.
Name Ip(std::initializer_list<uint8_t> bytes) { return {kIp, Bytes(bytes)}; }

// The final flush writes the element's length and detaches it from `cbb`. That has to happen
// before returning, since `element` is a local the parent still refers to.
bool AddName(CBB* cbb, const Name& name) {
  CBB element;
  // Name is a CHOICE, so its [4] tag is explicit and wraps another TLV, which needs the
  // constructed bit: the tag octet is 0xa4. The other kinds used here are primitive strings, such
  // as 0x82 for kDns.
  const unsigned tag = name.tag == kDirectory
                           ? CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED |
                                 name.tag
                           : CBS_ASN1_CONTEXT_SPECIFIC | name.tag;
  return CBB_add_asn1(cbb, &element, tag) &&
         CBB_add_bytes(&element,
                       reinterpret_cast<const uint8_t*>(name.value.data()),
                       name.value.size()) &&
         CBB_flush(cbb);
}

bool AddSubtrees(CBB* cbb, unsigned number, const std::vector<Name>& bases) {
  // An empty list leaves the field out, because ParseSubtrees refuses a list that is present but
  // empty. Create also wants at least one of the two lists, so a case must supply a base on one
  // side.
  if (bases.empty()) return true;
  CBB subtrees;
  if (!CBB_add_asn1(cbb, &subtrees,
                    CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | number))
    return false;
  for (const Name& base : bases) {
    // Each base sits alone in its own SEQUENCE; ParseSubtrees rejects a subtree with anything
    // after the base.
    CBB subtree;
    if (!CBB_add_asn1(&subtrees, &subtree, CBS_ASN1_SEQUENCE) ||
        !AddName(&subtree, base))
      return false;
  }
  // Closes `subtrees` while it is still in scope, for the same reason as in AddName.
  return CBB_flush(cbb);
}

// The DER of a nameConstraints extension value.
std::string EncodeConstraints(const std::vector<Name>& permitted,
                              const std::vector<Name>& excluded) {
  // The scoped wrapper releases the builder on the failure path. After CBB_finish succeeds the
  // buffer belongs to this function, which copies it and then frees it with OPENSSL_free.
  bssl::ScopedCBB cbb;
  CBB sequence;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!CBB_init(cbb.get(), 64) ||
      !CBB_add_asn1(cbb.get(), &sequence, CBS_ASN1_SEQUENCE) ||
      !AddSubtrees(&sequence, 0, permitted) ||
      !AddSubtrees(&sequence, 1, excluded) ||
      !CBB_finish(cbb.get(), &data, &size)) {
    ADD_FAILURE() << "encoding failed";
    // Empty bytes hold no SEQUENCE, so Create returns null and the caller's assertion on `parsed`
    // ends that test.
    return {};
  }
  std::string der(reinterpret_cast<char*>(data), size);
  OPENSSL_free(data);
  return der;
}

// Keeps the DER the parsed constraints point into.
struct Constraints {
  Constraints(const std::vector<Name>& permitted,
              const std::vector<Name>& excluded, bool critical = true)
      : der(EncodeConstraints(permitted, excluded)),
        parsed(NameConstraints::Create(der::Input(der), critical, &errors)) {}
  // The declaration order matters: members are initialised in this order, and the initialiser of
  // `parsed` reads `der` and writes to `errors`.
  std::string der;
  CertErrors errors;
  std::unique_ptr<NameConstraints> parsed;
};

// A match needs a label boundary: "badexample.test" ends with "example.test", but the character
// before that suffix is 'd', not '.', so it is refused. Letter case and one trailing dot are
// ignored. The row whose only base is an IP range passes because present_name_types then lacks the
// DNS bit, which leaves that form unconstrained.
TEST(NameConstraintsTest, DnsNames) {
  struct Case {
    std::vector<Name> permitted, excluded;
    const char* name;
    bool permitted_result;
  } cases[] = {
      {{Dns("example.test")}, {}, "example.test", true},
      {{Dns("example.test")}, {}, "a.b.example.test", true},
      {{Dns("example.test")}, {}, "A.EXAMPLE.Test", true},
      {{Dns("example.test")}, {}, "www.example.test.", true},
      {{Dns("example.test")}, {}, "badexample.test", false},
      {{Dns("example.test")}, {}, "example.test.other", false},
      {{Dns("example.test")}, {}, "test", false},
      {{Dns(".example.test")}, {}, "example.test", false},
      {{Dns(".example.test")}, {}, "www.example.test", true},
      {{Dns("")}, {}, "anything.test", true},
      {{Dns("example.test"), Dns("other.test")}, {}, "www.other.test", true},
      {{Ip({192, 0, 2, 0, 255, 255, 255, 0})}, {}, "unconstrained.test", true},
      {{}, {Dns("bad.example.test")}, "www.bad.example.test", false},
      {{}, {Dns("bad.example.test")}, "BAD.example.test", false},
      {{}, {Dns("bad.example.test")}, "notbad.example.test", true},
      {{}, {Dns("")}, "anything.test", false},
      // A wildcard stands for every host one label down, so it is excluded
      // when any of them is, but permitted only where all of them are.
      {{}, {Dns("bad.example.test")}, "*.example.test", false},
      {{}, {Dns("bad.example.test")}, "*.other.test", true},
      {{}, {Dns("example.test")}, "*.test", false},
      {{}, {Dns(".example.test")}, "*.test", true},
      {{}, {Dns(".a.example.test")}, "*.example.test", true},
      {{}, {Dns(".example.test")}, "*.example.test", false},
      {{Dns("www.example.test")}, {}, "*.example.test", false},
      {{Dns("example.test")}, {}, "*.example.test", true},
  };
  for (const Case& c : cases) {
    Constraints constraints(c.permitted, c.excluded);
    ASSERT_TRUE(constraints.parsed) << c.name;
    EXPECT_EQ(constraints.parsed->IsPermittedDNSName(c.name),
              c.permitted_result)
        << c.name;
  }
}

TEST(NameConstraintsTest, IpAddresses) {
  const Name v4_net = Ip({192, 0, 2, 0, 255, 255, 255, 0});
  // The last mask octet 192 keeps the top two bits, so the hole spans .128 to .191: 129 & 192 and
  // 191 & 192 both give 128 and are excluded, while 192 & 192 gives 192 and stays permitted.
  const Name v4_hole = Ip({192, 0, 2, 128, 255, 255, 255, 192});
  // The mask covers the first four octets only.
  const Name v6_net = Ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0});
  const std::string v6_inside =
      Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // Differs from the inside address in the fourth octet, 0xb9 against 0xb8, the last one the mask
  // covers.
  const std::string v6_outside =
      Bytes({0x20, 0x01, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    std::vector<Name> permitted, excluded;
    std::string address;
    bool permitted_result;
  } cases[] = {
      {{v4_net}, {}, Bytes({192, 0, 2, 7}), true},
      {{v4_net}, {}, Bytes({192, 0, 3, 7}), false},
      {{v4_net}, {v4_hole}, Bytes({192, 0, 2, 129}), false},
      {{v4_net}, {v4_hole}, Bytes({192, 0, 2, 192}), true},
      {{v4_net}, {}, v6_inside, false},  // a family never matches the other
      {{v6_net}, {}, v6_inside, true},
      {{v6_net}, {}, v6_outside, false},
      {{v4_net, v6_net}, {}, v6_inside, true},
      {{Dns("example.test")}, {}, Bytes({10, 0, 0, 1}), true},
      {{}, {v4_hole}, Bytes({192, 0, 2, 191}), false},
  };
  for (const Case& c : cases) {
    Constraints constraints(c.permitted, c.excluded);
    ASSERT_TRUE(constraints.parsed);
    // IpMatches compares sizes first, so a 4-octet base never matches a 16-octet address; with
    // only v4_net permitted, an IPv6 address is therefore refused rather than left unconstrained.
    EXPECT_EQ(constraints.parsed->IsPermittedIP(der::Input(c.address)),
              c.permitted_result)
        << testing::PrintToString(c.address);
  }
}

TEST(NameConstraintsTest, Rfc822Names) {
  struct Case {
    std::vector<Name> permitted, excluded;
    const char* mailbox;
    bool permitted_result;
  } cases[] = {
      {{Mail("example.test")}, {}, "alice@example.test", true},
      {{Mail("example.test")}, {}, "alice@EXAMPLE.test", true},
      {{Mail("example.test")}, {}, "alice@x.example.test", false},
      {{Mail(".example.test")}, {}, "alice@x.example.test", true},
      {{Mail(".example.test")}, {}, "alice@example.test", false},
      {{Mail("alice@example.test")}, {}, "alice@Example.Test", true},
      {{Mail("alice@example.test")}, {}, "Alice@example.test", false},
      {{Mail("alice@example.test")}, {}, "bob@example.test", false},
      {{Mail("example.test")}, {}, "\"a@b\"@example.test", true},
      {{Mail("example.test")}, {}, "no-at-sign", false},
      {{Mail("example.test")}, {}, "@example.test", false},
      {{}, {Mail("boss@example.test")}, "boss@example.test", false},
      {{}, {Mail("boss@example.test")}, "clerk@example.test", true},
      {{}, {Mail(".example.test")}, "no-at-sign", false},
      {{Dns("example.test")}, {}, "anyone@other.test", true},
  };
  for (const Case& c : cases) {
    Constraints constraints(c.permitted, c.excluded);
    ASSERT_TRUE(constraints.parsed) << c.mailbox;
    EXPECT_EQ(constraints.parsed->IsPermittedRfc822Name(c.mailbox),
              c.permitted_result)
        << c.mailbox;
  }
}

// SubjectAltNames parsed from their DER, kept with it.
struct AltNames {
  explicit AltNames(const std::vector<Name>& names) {
    bssl::ScopedCBB cbb;
    CBB sequence;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool ok = CBB_init(cbb.get(), 64) &&
              CBB_add_asn1(cbb.get(), &sequence, CBS_ASN1_SEQUENCE);
    // After the first failure `ok` short-circuits the remaining calls, so nothing more is written
    // to the builder.
    for (const Name& name : names) ok = ok && AddName(&sequence, name);
    ok = ok && CBB_finish(cbb.get(), &data, &size);
    // A fatal gtest assertion returns from its function and cannot be used in a constructor, hence
    // EXPECT here.
    EXPECT_TRUE(ok);
    der.assign(reinterpret_cast<char*>(data), size);
    OPENSSL_free(data);
    // `der` must have its final contents before this call, since the parsed names view its bytes;
    // changing it afterwards would leave them dangling.
    parsed = GeneralNames::Create(der::Input(der), &errors);
    EXPECT_TRUE(parsed);
  }
  std::string der;
  CertErrors errors;
  std::unique_ptr<GeneralNames> parsed;
};

// URI is outside kSupportedNameTypes, so a URI base parses but cannot be evaluated. The error
// needs three things together: a critical extension, a URI in the certificate and a URI base in
// either list. The second row drops the first condition and the third row drops the second.
TEST(NameConstraintsTest, NameTypesThatCannotBeChecked) {
  struct Case {
    bool critical;
    std::vector<Name> san;
    bool refused;
  } cases[] = {
      {true, {{kUri, "https://x.test/"}}, true},
      {false, {{kUri, "https://x.test/"}}, false},
      {true, {Dns("x.test")}, false},
  };
  for (const Case& c : cases) {
    Constraints constraints({{kUri, ".x.test"}}, {}, c.critical);
    ASSERT_TRUE(constraints.parsed);
    AltNames san(c.san);
    CertErrors errors;
    // With an empty subject IsPermittedCert returns right after the alternative names, so they
    // alone decide the result.
    constraints.parsed->IsPermittedCert(der::Input(), san.parsed.get(),
                                        &errors);
    EXPECT_EQ(errors.ContainsError(cert_errors::kUnsupportedNameConstraintType),
              c.refused)
        << errors.ToDebugString();
  }
}

// The offending name comes second in both failing rows, so a check that stopped after the first
// good name, or after the first kind of name, would be caught. The last row is also refused by an
// excluded base while its dNSName satisfies the permitted one.
TEST(NameConstraintsTest, EveryAltNameIsChecked) {
  Constraints constraints({Dns("example.test")}, {Mail("boss@example.test")});
  ASSERT_TRUE(constraints.parsed);
  struct Case {
    std::vector<Name> san;
    bool permitted_result;
  } cases[] = {
      {{Dns("a.example.test"), Dns("b.example.test")}, true},
      {{Dns("a.example.test"), Dns("b.other.test")}, false},
      {{Dns("a.example.test"), Mail("boss@example.test")}, false},
  };
  for (const Case& c : cases) {
    AltNames san(c.san);
    CertErrors errors;
    constraints.parsed->IsPermittedCert(der::Input(), san.parsed.get(),
                                        &errors);
    EXPECT_EQ(!errors.ContainsError(cert_errors::kNotPermittedByNameConstraints),
              c.permitted_result)
        << errors.ToDebugString();
  }
}

// A Name TLV of one RDN per attribute (type OID content, PrintableString).
std::string DirectoryName(
    std::vector<std::pair<std::vector<uint8_t>, std::string>> attributes) {
  std::string rdns;
  for (const auto& [type, value] : attributes) {
    // Lengths are single octets, so every level must stay below 128 bytes. For a three-octet type
    // and the value "ZZ" the OID and string take 5 + 4 = 9 bytes, the SEQUENCE around them 11 and
    // the SET 13.
    std::string attribute = "\x06" + std::string(1, char(type.size())) +
                            std::string(type.begin(), type.end()) + "\x13" +
                            std::string(1, char(value.size())) + value;
    attribute = "\x30" + std::string(1, char(attribute.size())) + attribute;
    rdns += "\x31" + std::string(1, char(attribute.size())) + attribute;
  }
  // The SEQUENCE header is included because AddName only adds the [4] wrapper around it.
  return "\x30" + std::string(1, char(rdns.size())) + rdns;
}

TEST(NameConstraintsTest, DirectoryNames) {
  // OID content octets only; DirectoryName puts the tag and length in front.
  const std::vector<uint8_t> c = {0x55, 0x04, 0x06}, o = {0x55, 0x04, 0x0a};
  // The excluded base extends the permitted one by an RDN, so a name can match both, and exclusion
  // wins. Bases match as a leading run of RDNs: the name with just the first RDN ends too early,
  // the swapped one differs at once, and extra RDNs after the run do not matter.
  Constraints constraints({{kDirectory, DirectoryName({{c, "ZZ"}, {o, "Org"}})}},
                          {{kDirectory, DirectoryName({{c, "ZZ"}, {o, "Org"},
                                                       {o, "Bad"}})}});
  ASSERT_TRUE(constraints.parsed);
  struct Case {
    std::string name;
    bool permitted_result;
  } cases[] = {
      {DirectoryName({{c, "ZZ"}, {o, "Org"}}), true},
      {DirectoryName({{c, "zz"}, {o, "  ORG "}, {o, "Unit"}}), true},
      {DirectoryName({{c, "ZZ"}}), false},
      {DirectoryName({{o, "Org"}, {c, "ZZ"}}), false},
      {DirectoryName({{c, "ZZ"}, {o, "Org"}, {o, "Bad"}, {o, "x"}}), false},
  };
  for (const Case& k : cases) {
    AltNames san({{kDirectory, k.name}});
    CertErrors errors;
    // IsPermittedCert normalises alternative names before comparing, which lets "zz" and "  ORG "
    // match; IsPermittedDirectoryName expects its argument to be normalised already.
    constraints.parsed->IsPermittedCert(der::Input(), san.parsed.get(),
                                        &errors);
    EXPECT_EQ(!errors.ContainsError(cert_errors::kNotPermittedByNameConstraints),
              k.permitted_result)
        << testing::PrintToString(k.name) << errors.ToDebugString();
  }
}

TEST(NameConstraintsTest, PermittedSubtreesBuiltByTheCaller) {
  GeneralNames names;
  names.present_name_types = GENERAL_NAME_DNS_NAME;
  // The vector stores a view; a string literal has static storage, so it outlives the constraints.
  names.dns_names.push_back("example.test");
  CertErrors errors;
  auto constraints =
      NameConstraints::CreateFromPermittedSubtrees(std::move(names), &errors);
  ASSERT_TRUE(constraints);
  EXPECT_TRUE(constraints->IsPermittedDNSName("www.example.test"));
  EXPECT_FALSE(constraints->IsPermittedDNSName("www.other.test"));
}

// Leaves below a constrained CA, each with the verdict of the openssl
// command (made by testdata/make_test_certs.sh) and the one expected here.
TEST(NameConstraintsTest, AgreesWithTheOpensslCommand) {
  ASSERT_FALSE(test::TestCertsDir().empty())
      << "testdata/make_test_certs.sh failed; see its log in the cache";
  struct Case {
    // Part of a file name: "dns-below" selects nc-dns-below.der and nc-dns-below.verdict.
    const char* name;
    bool permitted;
  } cases[] = {
      {"dns-below", true},
      {"dns-exact", true},
      {"dns-case", true},
      {"dns-no-label-boundary", false},
      {"dns-excluded", false},
      {"dns-below-excluded", false},
      {"dns-dot-below", true},
      {"dns-dot-self", false},
      {"dns-one-of-two-outside", false},
      {"ip4-inside", true},
      {"ip4-outside", false},
      {"ip4-excluded", false},
      {"ip4-after-excluded", true},
      {"ip6-inside", true},
      {"ip6-outside", false},
      {"email-host", true},
      {"email-host-below", false},
      {"email-domain-below", true},
      {"email-domain-self", false},
      {"email-excluded", false},
      {"subject-email-outside", false},
      {"subject-email-inside", true},
      {"subject-outside", false},
      {"subject-spacing", true},
      {"uri-unconstrained", true},
  };
  constexpr ParseCertificateOptions kOptions;
  CertErrors ca_errors;
  const std::string ca_der = test::ReadTestCert("nc-ca.der");
  auto ca = ParsedCertificate::CreateFromBytes(der::Input(ca_der), kOptions,
                                               &ca_errors);
  // Both are needed, as the loop dereferences the constraints for every leaf.
  ASSERT_TRUE(ca && ca->name_constraints()) << ca_errors.ToDebugString();
  for (const Case& c : cases) {
    const std::string prefix = std::string("nc-") + c.name;
    const std::string verdict = test::ReadTestCert(prefix + ".verdict");
    // The verdict file ends in a newline, which is part of the comparison. A mismatch here is not
    // fatal, so the library's own result for the leaf is still reported.
    EXPECT_EQ(verdict, c.permitted ? "OK\n" : "FAIL\n") << c.name;
    const std::string leaf_der = test::ReadTestCert(prefix + ".der");
    CertErrors errors;
    auto leaf = ParsedCertificate::CreateFromBytes(der::Input(leaf_der),
                                                   kOptions, &errors);
    ASSERT_TRUE(leaf) << c.name << errors.ToDebugString();
    ca->name_constraints()->IsPermittedCert(leaf->normalized_subject(),
                                            leaf->subject_alt_names(), &errors);
    // Tests the severity rather than one error, because IsPermittedCert reports an unparsable
    // subject as high severity too. `errors` also holds what parsing the leaf added, so a
    // high-severity parse error would count as a refusal.
    EXPECT_EQ(!errors.ContainsAnyErrorWithSeverity(CertErrorSeverity::kHigh),
              c.permitted)
        << c.name << "\n" << errors.ToDebugString();
  }
}

}  // namespace
}  // namespace net::pki
