/*
 * Hand-builds DER to check which directoryName contents GeneralNames::Create accepts and which it
 * refuses. Each row gives the bytes inside the [4] element, and the test wraps them as the single
 * name of a GeneralNames and compares the outcome with the row's flag.
 */
#include "net/cert/pki/general_names.h"

#include <string>

#include "gtest/gtest.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/input.h"

namespace net::pki {
namespace {

// A DER TLV with a short-form length.
std::string Tlv(uint8_t tag, const std::string& content) {
  // The size goes into one byte, so content must stay below 128 bytes: from 0x80 up, DER reads
  // that byte as the start of a long-form length.
  return std::string(1, char(tag)) + std::string(1, char(content.size())) +
         content;
}

// A commonName attribute "x" as an RDN's content.
const std::string kAttribute =
    Tlv(0x30, Tlv(0x06, "\x55\x04\x03") + Tlv(0x13, "x"));

TEST(GeneralNamesTest, ADirectoryNameMustBeAName) {
  struct Case {
    const char* what;
    std::string directory_name_content;  // inside [4]
    bool accepted;
  } cases[] = {
      {"one RDN", Tlv(0x30, Tlv(0x31, kAttribute)), true},
      {"two attributes in one RDN",
       Tlv(0x30, Tlv(0x31, kAttribute + kAttribute)), true},
      {"the empty name", Tlv(0x30, ""), true},
      {"a dNSName where an RDN goes", Tlv(0x30, Tlv(0x82, ".est")), false},
      {"an RDN as a SEQUENCE", Tlv(0x30, Tlv(0x30, kAttribute)), false},
      {"an empty RDN", Tlv(0x30, Tlv(0x31, "")), false},
      {"an attribute without a value",
       Tlv(0x30, Tlv(0x31, Tlv(0x30, Tlv(0x06, "\x55\x04\x03")))), false},
      {"two names", Tlv(0x30, "") + Tlv(0x30, ""), false},
  };
  for (const Case& c : cases) {
    // `der` has to outlive `names`, whose views point into it.
    const std::string der = Tlv(0x30, Tlv(0xa4, c.directory_name_content));
    CertErrors errors;
    std::unique_ptr<GeneralNames> names =
        GeneralNames::Create(der::Input(der), &errors);
    EXPECT_EQ(names != nullptr, c.accepted) << c.what;
    if (names) {
      ASSERT_EQ(names->directory_names.size(), 1u) << c.what;
      // Equality, not a bit test, so a stray bit for another kind fails too.
      EXPECT_EQ(names->present_name_types, GENERAL_NAME_DIRECTORY_NAME);
    }
  }
}

}  // namespace
}  // namespace net::pki
