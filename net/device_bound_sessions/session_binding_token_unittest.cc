/*
 * Tests the token builder with freshly generated P-256 and RSA keys: the exact decoded text, the
 * refusal of keys that do not fit, and a check by an external Python script. SignedToken plays the
 * part of the key service by signing the unsigned text and passing the result to
 * AppendTokenSignature. DecodePart goes the other way and recovers one part of a token. Since the
 * keys differ on each run, expected texts cover only what does not depend on key material.
 */
#include "net/device_bound_sessions/session_binding_token.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/run_tool_for_testing.h"
#include "net/cert/keypair.h"

namespace net::device_bound_sessions {
namespace {

// Index 0 is the header, 1 the payload, 2 the signature. For "aa.bb.cc" and index 1, start moves
// to 3 and end is 5, which selects "bb". The last part has no dot after it and runs to the end of
// the text.
std::string DecodePart(std::string_view token, size_t index) {
  size_t start = 0;
  // The requested part must exist, because a failed find plus one wraps round to 0.
  for (size_t i = 0; i < index; ++i) start = token.find('.', start) + 1;
  size_t end = token.find('.', start);
  std::string_view part = token.substr(
      start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::optional<std::vector<uint8_t>> bytes =
      base::DecodeBase64Url(part, base::Base64UrlDecodePolicy::kDisallowPadding);
  // Not an ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(bytes) << part;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Translates between two enums of the same name in different namespaces. Everything except ES256
// becomes RS256, so callers should pass only those two.
crypto::SignatureAlgorithm SigningKind(SignatureAlgorithm algorithm) {
  return algorithm == SignatureAlgorithm::kEcdsaSha256
             ? crypto::SignatureAlgorithm::kEcdsaSha256
             : crypto::SignatureAlgorithm::kRsaPkcs1Sha256;
}

std::string SignedToken(const crypto::KeyPair& key, SignatureAlgorithm algorithm,
                        const std::optional<std::string>& unsigned_token) {
  EXPECT_TRUE(unsigned_token);
  std::vector<uint8_t> spki = crypto::ExportEVPPublicKey(key);
  // The signature covers the encoded text including its dot, so the same unsigned token must be
  // given to AppendTokenSignature below.
  std::vector<uint8_t> signature = crypto::Sign(
      SigningKind(algorithm), key,
      std::span(reinterpret_cast<const uint8_t*>(unsigned_token->data()),
                unsigned_token->size()));
  std::optional<std::string> token =
      AppendTokenSignature(*unsigned_token, algorithm, spki, signature);
  EXPECT_TRUE(token);
  return token.value_or("");
}

TEST(SessionBindingTokenTest, TokenTexts) {
  crypto::KeyPair ec = crypto::GenerateEcP256();
  std::vector<uint8_t> spki = crypto::ExportEVPPublicKey(ec);
  std::optional<std::string> registration = CreateRegistrationTokenPayload(
      "c1", SignatureAlgorithm::kEcdsaSha256, spki, "auth");
  ASSERT_TRUE(registration);
  std::string header = DecodePart(*registration, 0);
  // Stops at the opening quote of "x", since the coordinates change with each key. The order shown
  // is alphabetical, with "jwk" between "alg" and "typ".
  EXPECT_TRUE(header.starts_with("{\"alg\":\"ES256\",\"jwk\":{\"crv\":\"P-256\","
                                 "\"kty\":\"EC\",\"x\":\""))
      << header;
  EXPECT_TRUE(header.ends_with("\"},\"typ\":\"dbsc+jwt\"}")) << header;
  // The builder sets "jti" first, yet it comes out second because members are sorted.
  EXPECT_EQ(DecodePart(*registration, 1),
            "{\"authorization\":\"auth\",\"jti\":\"c1\"}");

  std::optional<std::string> refresh =
      CreateRefreshTokenPayload(std::nullopt, SignatureAlgorithm::kRsaPkcs1Sha256);
  ASSERT_TRUE(refresh);
  EXPECT_EQ(DecodePart(*refresh, 0), "{\"alg\":\"RS256\",\"typ\":\"dbsc+jwt\"}");
  // Without a challenge the payload is an empty object, not a missing part.
  EXPECT_EQ(DecodePart(*refresh, 1), "{}");

  // An ES256 signature goes into the token as r || s: 64 bytes.
  std::string token = SignedToken(ec, SignatureAlgorithm::kEcdsaSha256, refresh);
  // The signed text names RS256 in its header, which has no bearing here: only the length of the
  // signature part is measured.
  EXPECT_EQ(DecodePart(token, 2).size(), 64u);
}

TEST(SessionBindingTokenTest, KeysThatCannotBeDescribed) {
  crypto::KeyPair ec = crypto::GenerateEcP256();
  crypto::KeyPair rsa = crypto::GenerateRsa2048();
  std::vector<uint8_t> ec_spki = crypto::ExportEVPPublicKey(ec);
  std::vector<uint8_t> rsa_spki = crypto::ExportEVPPublicKey(rsa);
  // Serves both as a key that does not parse and, further down, as a signature that is not DER.
  const std::vector<uint8_t> garbage = {1, 2, 3};
  // The first two rows pair an algorithm with the wrong kind of key, the next two use algorithms
  // that have no key description even with a fitting RSA key, and the last has an unreadable key.
  struct Case {
    SignatureAlgorithm algorithm;
    const std::vector<uint8_t>* spki;
  } cases[] = {
      {SignatureAlgorithm::kEcdsaSha256, &rsa_spki},
      {SignatureAlgorithm::kRsaPkcs1Sha256, &ec_spki},
      {SignatureAlgorithm::kRsaPssSha256, &rsa_spki},
      {SignatureAlgorithm::kRsaPkcs1Sha1, &rsa_spki},
      {SignatureAlgorithm::kEcdsaSha256, &garbage},
  };
  for (const Case& c : cases) {
    base::DictValue jwk = PublicKeyToJwk(c.algorithm, *c.spki);
    EXPECT_TRUE(jwk.begin() == jwk.end()) << static_cast<int>(c.algorithm);
    EXPECT_EQ(JwkThumbprint(c.algorithm, *c.spki), "");
    // No challenge and no authorization are given, so the key alone is the cause of the refusal.
    EXPECT_FALSE(CreateRegistrationTokenPayload(std::nullopt, c.algorithm,
                                                *c.spki, std::nullopt));
  }
  // The key is valid this time, so the failure comes from converting the signature.
  EXPECT_FALSE(AppendTokenSignature("a.b", SignatureAlgorithm::kEcdsaSha256,
                                    ec_spki, garbage));
  EXPECT_EQ(JwkThumbprint(SignatureAlgorithm::kEcdsaSha256, ec_spki).size(), 43u);
}

// PyJWT verifies the signatures and reads the claims, jwcrypto computes
// the thumbprints; neither shares code with the token builder.
TEST(SessionBindingTokenTest, VerifiedByPyJwtAndJwcrypto) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("dbsc_tokens"));
  crypto::KeyPair ec = crypto::GenerateEcP256();
  crypto::KeyPair rsa = crypto::GenerateRsa2048();
  struct Case {
    const char* name;
    const crypto::KeyPair* key;
    SignatureAlgorithm algorithm;
    bool registration;
    // The quote in x"y has to survive JSON escaping, and nullopt covers a token without "jti".
    std::optional<std::string> challenge;
  } cases[] = {
      {"ec_registration", &ec, SignatureAlgorithm::kEcdsaSha256, true, "abc"},
      {"ec_refresh", &ec, SignatureAlgorithm::kEcdsaSha256, false, "x\"y"},
      {"rsa_registration", &rsa, SignatureAlgorithm::kRsaPkcs1Sha256, true,
       std::nullopt},
      {"rsa_refresh", &rsa, SignatureAlgorithm::kRsaPkcs1Sha256, false, "c"},
  };
  // Each case leaves five files that share its name and differ by extension, which is how the
  // script can match a token with its key and expectations.
  for (const Case& c : cases) {
    std::vector<uint8_t> spki = crypto::ExportEVPPublicKey(*c.key);
    std::optional<std::string> unsigned_token =
        c.registration ? CreateRegistrationTokenPayload(c.challenge, c.algorithm,
                                                        spki, std::nullopt)
                       : CreateRefreshTokenPayload(c.challenge, c.algorithm);
    std::string token = SignedToken(*c.key, c.algorithm, unsigned_token);
    base::FilePath base = dir.GetPath();
    std::string name = c.name;
    ASSERT_TRUE(base::WriteFile(base.Append(name + ".token"), token));
    ASSERT_TRUE(base::WriteFile(base.Append(name + ".spki"), spki));
    ASSERT_TRUE(base::WriteFile(base.Append(name + ".thumbprint"),
                                JwkThumbprint(c.algorithm, spki)));
    ASSERT_TRUE(base::WriteFile(base.Append(name + ".kind"),
                                c.registration ? "registration" : "refresh"));
    // An absent challenge is written as an empty file, as for rsa_registration.
    ASSERT_TRUE(base::WriteFile(base.Append(name + ".challenge"),
                                c.challenge.value_or("")));
  }
  // Runs once, after the files of all cases exist, with their directory as its argument. A
  // non-zero exit code fails the test.
  EXPECT_EQ(base::RunToolForTesting(
                {ZV_DEBIAN_PYTHON3,
                 ZV_DBSC_TESTDATA_DIR "/check_session_binding_token.py",
                 dir.GetPath().value()},
                dir.GetPath()),
            0);
}

}  // namespace
}  // namespace net::device_bound_sessions
