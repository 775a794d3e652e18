// PublicKeyHash: the SHA-256 digest of a certificate's public key, with its
// text form "sha256/" + standard base64.

#ifndef NET_BASE_PUBLIC_KEY_HASH_H_
#define NET_BASE_PUBLIC_KEY_HASH_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

enum class PublicKeyHashTag : int32_t {
  kSha256 = 0,
};

class PublicKeyHash {
 public:
  static constexpr size_t kSha256Size = 32;

  // `tag` must be kSha256 and `digest` exactly 32 bytes.
  PublicKeyHash(PublicKeyHashTag tag, std::span<const uint8_t> digest);

  // "sha256/" + base64 of 32 bytes; nothing for any other text.
  static std::optional<PublicKeyHash> FromText(std::string_view text);

  PublicKeyHashTag tag() const { return tag_; }
  std::string ToText() const;
  std::span<const uint8_t, kSha256Size> Bytes() const;

  friend bool operator==(const PublicKeyHash&, const PublicKeyHash&) = default;

 private:
  PublicKeyHashTag tag_ = PublicKeyHashTag::kSha256;
  std::array<uint8_t, kSha256Size> digest_ = {};
};

}  // namespace net

#endif  // NET_BASE_PUBLIC_KEY_HASH_H_
