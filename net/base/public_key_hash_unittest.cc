#include "net/base/public_key_hash.h"

#include <vector>

#include "base/base64.h"
#include "gtest/gtest.h"

namespace net {
namespace {

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

TEST(PublicKeyHashTest, TextRoundTrip) {
  const std::vector<uint8_t> digest = Bytes(32);
  const std::string text = "sha256/" + base::EncodeBase64(digest);
  std::optional<PublicKeyHash> hash = PublicKeyHash::FromText(text);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->ToText(), text);
  EXPECT_TRUE(
      std::equal(hash->Bytes().begin(), hash->Bytes().end(), digest.begin()));
  EXPECT_EQ(*hash, PublicKeyHash(PublicKeyHashTag::kSha256, digest));
}

TEST(PublicKeyHashTest, RefusedTexts) {
  const char* const kRefused[] = {"sha256/", "sha1/AAAA", "SHA256/", "",
                                  "sha256/!!!!"};
  for (const char* text : kRefused) {
    EXPECT_FALSE(PublicKeyHash::FromText(text)) << text;
  }
  EXPECT_FALSE(
      PublicKeyHash::FromText("sha256/" + base::EncodeBase64(Bytes(31))));
  EXPECT_FALSE(
      PublicKeyHash::FromText("sha256/" + base::EncodeBase64(Bytes(33))));
  EXPECT_FALSE(
      PublicKeyHash::FromText("SHA256/" + base::EncodeBase64(Bytes(32))));
}

TEST(PublicKeyHashDeathTest, WrongDigestSizeIsFatal) {
  const std::vector<uint8_t> short_digest = Bytes(31);
  EXPECT_DEATH(PublicKeyHash(PublicKeyHashTag::kSha256, short_digest), "");
  const std::vector<uint8_t> digest = Bytes(32);
  EXPECT_DEATH(PublicKeyHash(static_cast<PublicKeyHashTag>(1), digest), "");
}

}  // namespace
}  // namespace net
