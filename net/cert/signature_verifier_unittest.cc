/*
 * Runs SignatureVerifier against stored keys, a stored message and signatures over it. The tests
 * cover each algorithm with a good and a changed message, starts that must be refused, and a
 * second start during a running verification. They also check that the verifier can be used again
 * afterwards and that the library's error queue stays empty.
 */
#include "net/cert/signature_verifier.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "net/cert/cert_test_files.h"

namespace crypto {
namespace {

using net::test::ReadTestBytes;

struct Case {
  VerifyAlgorithm algorithm;
  const char* signature;  // made by the openssl command
  const char* spki;
};

// Tests below pick entries by position: 1 is RSA with SHA-256 and 2 is ECDSA. Keep those places
// when adding cases.
constexpr Case kCases[] = {
    {VerifyAlgorithm::kRsaPkcs1Sha1, "message.rsa-sha1.sig", "rsa-spki.der"},
    {VerifyAlgorithm::kRsaPkcs1Sha256, "message.rsa-sha256.sig", "rsa-spki.der"},
    {VerifyAlgorithm::kEcdsaSha256, "message.ec-sha256.sig", "ec-spki.der"},
    {VerifyAlgorithm::kRsaPssSha256, "message.rsa-pss-sha256.sig",
     "rsa-spki.der"},
};

// Feeds the message in two pieces, so that the pieces are joined.
bool Verify(SignatureVerifier& verifier, const Case& c,
            std::vector<uint8_t> message) {
  // The temporaries are gone after this statement, which is fine for the signature because
  // VerifyInit copies it.
  if (!verifier.VerifyInit(c.algorithm, ReadTestBytes(c.signature),
                           ReadTestBytes(c.spki))) {
    return false;
  }
  // An odd size puts the extra byte in the second piece: 5 bytes are fed as 2 and 3.
  const size_t half = message.size() / 2;
  verifier.VerifyUpdate(std::span(message).first(half));
  verifier.VerifyUpdate(std::span(message).subspan(half));
  return verifier.VerifyFinal();
}

TEST(SignatureVerifierTest, VerifiesTheOpensslCommandsSignatures) {
  const std::vector<uint8_t> message = ReadTestBytes("message.bin");
  ASSERT_FALSE(message.empty());
  for (const Case& c : kCases) {
    SignatureVerifier verifier;
    EXPECT_TRUE(Verify(verifier, c, message)) << c.signature;
    // The same verifier is ready for another verification, which a
    // changed message fails.
    std::vector<uint8_t> tampered = message;
    ASSERT_FALSE(tampered.empty());
    // Flips a single bit, the smallest change that must break the signature.
    tampered.back() ^= 1;
    EXPECT_FALSE(Verify(verifier, c, tampered)) << c.signature;
    // The failed check just above is the one likely to leave an error behind.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.signature;
  }
}

TEST(SignatureVerifierTest, VerifyInitRefuses) {
  // One signature serves all the refusals, since VerifyInit fails on the key before the signature
  // is ever checked.
  const std::vector<uint8_t> sig = ReadTestBytes("message.ec-sha256.sig");
  std::vector<uint8_t> trailing = ReadTestBytes("ec-spki.der");
  // A valid key followed by one extra byte must not parse.
  trailing.push_back(0);
  struct Refusal {
    VerifyAlgorithm algorithm;
    std::vector<uint8_t> spki;
    const char* why;
  };
  const Refusal refusals[] = {
      {VerifyAlgorithm::kEcdsaSha256, ReadTestBytes("rsa-spki.der"),
       "ECDSA with an RSA key"},
      {VerifyAlgorithm::kRsaPkcs1Sha256, ReadTestBytes("ec-spki.der"),
       "RSA with an EC key"},
      {VerifyAlgorithm::kRsaPssSha256, ReadTestBytes("ed25519-spki.der"),
       "PSS with an Ed25519 key"},
      {VerifyAlgorithm::kEcdsaSha256, trailing, "trailing bytes"},
  };
  for (const Refusal& r : refusals) {
    SignatureVerifier verifier;
    EXPECT_FALSE(verifier.VerifyInit(r.algorithm, sig, r.spki)) << r.why;
    EXPECT_EQ(ERR_peek_error(), 0u) << r.why;
    // A refused start leaves nothing in progress.
    EXPECT_TRUE(Verify(verifier, kCases[2], ReadTestBytes("message.bin")))
        << r.why;
  }
}

TEST(SignatureVerifierTest, SecondVerifyInitKeepsTheFirst) {
  const Case& ec = kCases[2];
  SignatureVerifier verifier;
  ASSERT_TRUE(verifier.VerifyInit(ec.algorithm, ReadTestBytes(ec.signature),
                                  ReadTestBytes(ec.spki)));
  const Case& rsa = kCases[1];
  // The second start asks for another algorithm and key, so had it replaced the first, the final
  // check against the ECDSA signature would fail.
  EXPECT_FALSE(verifier.VerifyInit(rsa.algorithm, ReadTestBytes(rsa.signature),
                                   ReadTestBytes(rsa.spki)));
  // No new VerifyInit comes before this: the first one is still in progress.
  verifier.VerifyUpdate(ReadTestBytes("message.bin"));
  EXPECT_TRUE(verifier.VerifyFinal());
}

}  // namespace
}  // namespace crypto
