#include "net/base/public_key_hash.h"

#include <algorithm>

#include "base/base64.h"
#include "base/check.h"
#include "base/check_op.h"

namespace net {

namespace {
constexpr std::string_view kSha256Prefix = "sha256/";
}  // namespace

PublicKeyHash::PublicKeyHash(PublicKeyHashTag tag,
                             std::span<const uint8_t> digest)
    : tag_(tag) {
  CHECK(tag == PublicKeyHashTag::kSha256);
  CHECK_EQ(digest.size(), kSha256Size);
  std::copy(digest.begin(), digest.end(), digest_.begin());
}

std::optional<PublicKeyHash> PublicKeyHash::FromText(std::string_view text) {
  if (text.size() <= kSha256Prefix.size() ||
      text.substr(0, kSha256Prefix.size()) != kSha256Prefix) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> digest =
      base::DecodeBase64(text.substr(kSha256Prefix.size()));
  if (!digest || digest->size() != kSha256Size) return std::nullopt;
  return PublicKeyHash(PublicKeyHashTag::kSha256, *digest);
}

std::string PublicKeyHash::ToText() const {
  CHECK(tag_ == PublicKeyHashTag::kSha256);
  return std::string(kSha256Prefix) + base::EncodeBase64(digest_);
}

std::span<const uint8_t, PublicKeyHash::kSha256Size> PublicKeyHash::Bytes()
    const {
  CHECK(tag_ == PublicKeyHashTag::kSha256);
  return digest_;
}

}  // namespace net
