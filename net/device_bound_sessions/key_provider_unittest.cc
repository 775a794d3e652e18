/*
 * Tests when a provider is offered, which algorithm it selects, and whether its keys survive
 * wrapping and produce valid signatures. Except for the first test, the tests construct the
 * software provider directly, so they run with the feature off. Signatures are checked by an
 * external tool, which keeps the check independent of the library that made them.
 */
#include "net/device_bound_sessions/key_provider.h"

#include <gtest/gtest.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/run_tool_for_testing.h"
#include "base/test/scoped_feature_state_for_testing.h"

namespace unexportable_keys {
namespace {

using A = SignatureAlgorithm;

// Software keys are offered only with the manual-testing feature on; off,
// this platform has no key provider.
TEST(SoftwareKeyProviderTest, OfferedOnlyWithTheManualTestingFeature) {
  EXPECT_FALSE(GetKeyProvider());
  EXPECT_FALSE(IsKeyProviderAvailable());
  // The override ends with this scope, so tests that run later again see the feature off.
  base::ScopedFeatureStateForTesting software(
      "EnableBoundSessionCredentialsSoftwareKeysForManualTesting", true);
  EXPECT_TRUE(GetKeyProvider());
  EXPECT_TRUE(IsKeyProviderAvailable());
}

TEST(SoftwareKeyProviderTest, AlgorithmSelection) {
  // `selected` is empty where nothing is supported. The first case skips an unsupported entry, and
  // the first two together show that the order of the list decides between supported ones.
  struct Case {
    std::vector<A> acceptable;
    std::optional<A> selected;
  } cases[] = {
      {{A::kRsaPssSha256, A::kEcdsaSha256, A::kRsaPkcs1Sha256}, A::kEcdsaSha256},
      {{A::kRsaPkcs1Sha256, A::kEcdsaSha256}, A::kRsaPkcs1Sha256},
      {{A::kRsaPkcs1Sha1}, std::nullopt},
      {{}, std::nullopt},
  };
  SoftwareKeyProvider provider;
  for (const Case& c : cases) {
    EXPECT_EQ(provider.SelectAlgorithm(c.acceptable), c.selected);
    std::unique_ptr<SigningKey> key = provider.GenerateSigningKeySlowly(c.acceptable);
    // Generation has to agree with selection: a null key exactly when nothing was selected.
    ASSERT_EQ(key != nullptr, c.selected.has_value());
    if (key) {
      EXPECT_EQ(key->Algorithm(), *c.selected);
    }
  }
  // Without the switch there is no provider at all on this platform.
  EXPECT_FALSE(GetKeyProvider());
  EXPECT_FALSE(IsKeyProviderAvailable());
}

TEST(SoftwareKeyProviderTest, WrappedKeysRebuildEqualKeys) {
  SoftwareKeyProvider provider;
  for (A algorithm : {A::kEcdsaSha256, A::kRsaPkcs1Sha256}) {
    std::vector<A> acceptable = {algorithm};
    std::unique_ptr<SigningKey> key = provider.GenerateSigningKeySlowly(acceptable);
    ASSERT_TRUE(key);
    // The wrapped bytes alone must be enough; nothing else of the first key is passed on.
    std::unique_ptr<SigningKey> rebuilt =
        provider.FromWrappedSigningKeySlowly(key->GetWrappedKey());
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->Algorithm(), algorithm);
    // An equal public key shows that it is the same key, not just one of the same kind.
    EXPECT_EQ(rebuilt->GetSubjectPublicKeyInfo(), key->GetSubjectPublicKeyInfo());
    EXPECT_EQ(rebuilt->GetWrappedKey(), key->GetWrappedKey());
    // Trailing bytes are refused.
    std::vector<uint8_t> longer = key->GetWrappedKey();
    longer.push_back(0);
    EXPECT_FALSE(provider.FromWrappedSigningKeySlowly(longer));
  }
  // Neither private key parser accepts these bytes, and empty input must also give null rather
  // than crash.
  const std::vector<uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(provider.FromWrappedSigningKeySlowly(garbage));
  EXPECT_FALSE(provider.FromWrappedSigningKeySlowly({}));
}

// openssl checks the signatures against the exported public keys.
TEST(SoftwareKeyProviderTest, SignaturesVerifiedByOpenssl) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("dbsc_keys"));
  const std::string data = "header.payload";
  // The same content in two forms: bytes for the signer and, below, the string for the file.
  const std::vector<uint8_t> bytes(data.begin(), data.end());
  SoftwareKeyProvider provider;
  for (A algorithm : {A::kEcdsaSha256, A::kRsaPkcs1Sha256}) {
    std::vector<A> acceptable = {algorithm};
    std::unique_ptr<SigningKey> key = provider.GenerateSigningKeySlowly(acceptable);
    ASSERT_TRUE(key);
    // The raw data is passed, not a digest, because signing applies SHA-256 itself, as the tool
    // does when it verifies.
    std::optional<std::vector<uint8_t>> signature = key->SignSlowly(bytes);
    ASSERT_TRUE(signature);
    const base::FilePath path = dir.GetPath();
    // The command names its files without a directory, so they must lie in the directory handed to
    // the tool.
    ASSERT_TRUE(base::WriteFile(path.Append("key.der"), key->GetSubjectPublicKeyInfo()));
    ASSERT_TRUE(base::WriteFile(path.Append("sig"), *signature));
    ASSERT_TRUE(base::WriteFile(path.Append("data"), data));
    // The lambda reads whatever the files hold when it is called, so one command serves both the
    // intact and the altered data.
    auto verify = [&] {
      return base::RunToolForTesting(
          {"/usr/bin/openssl", "dgst", "-sha256", "-verify", "key.der",
           "-keyform", "DER", "-signature", "sig", "data"},
          path);
    };
    EXPECT_EQ(verify(), 0) << static_cast<int>(algorithm);
    // One extra character must make the old signature fail, which shows that the zero above was
    // not returned regardless of the data.
    ASSERT_TRUE(base::WriteFile(path.Append("data"), data + "!"));
    EXPECT_NE(verify(), 0) << static_cast<int>(algorithm);
  }
}

}  // namespace
}  // namespace unexportable_keys
