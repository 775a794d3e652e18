/*
 * Checks the exact layout PEMEncode writes, the round trip through PEMDecode, and which blocks
 * PEMTokenizer passes over.
 */
#include "net/cert/pki/pem.h"

#include <gtest/gtest.h>

namespace net::pki {
namespace {

TEST(PemTest, EncodesInLinesOf64) {
  const std::string data(100, '\x5a');
  const std::string pem = PEMEncode(data, "CERTIFICATE");
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_TRUE(pem.ends_with("\n-----END CERTIFICATE-----\n"));
  // 100 bytes are 136 base64 characters: lines of 64, 64 and 8.
  const size_t body = pem.find('\n') + 1;
  // Each newline takes one position: the first line ends at 64, the second runs from 65 to 129 and
  // the third, with 8 characters, from 130 to 138.
  EXPECT_EQ(pem.find('\n', body), body + 64);
  EXPECT_EQ(pem.find('\n', body + 65), body + 129);
  EXPECT_EQ(pem.find('\n', body + 130), body + 138);
  std::string decoded;
  ASSERT_TRUE(PEMDecode(pem, "CERTIFICATE", &decoded));
  EXPECT_EQ(decoded, data);
}

TEST(PemTest, TokenizerTakesOnlyAcceptedWellFormedBlocks) {
  const std::string text =
      "junk\n" + PEMEncode("one", "CERTIFICATE") +
      PEMEncode("key", "PRIVATE KEY") +
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" +
      PEMEncode("two", "X509 CRL") + PEMEncode("three", "CERTIFICATE") +
      "-----BEGIN CERTIFICATE-----\nAAAA\n";  // never ends
  // The private key drops out by its label, the "!!!!" block by its body and the last block for
  // want of an end line.
  PEMTokenizer tokenizer(text, {"CERTIFICATE", "X509 CRL"});
  std::vector<std::pair<std::string, std::string>> blocks;
  while (tokenizer.GetNext()) blocks.emplace_back(tokenizer.type(), tokenizer.data());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CERTIFICATE", "one"}, {"X509 CRL", "two"}, {"CERTIFICATE", "three"}};
  EXPECT_EQ(blocks, expected);
  // A tokenizer that has reached the end stays there.
  EXPECT_FALSE(tokenizer.GetNext());
  std::string out;
  EXPECT_FALSE(PEMDecode("no blocks", "CERTIFICATE", &out));
}

}  // namespace
}  // namespace net::pki
