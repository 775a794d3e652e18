// Base64 in the standard alphabet (RFC 4648 section 4) and the URL-safe one
// (section 5, '-' and '_' in place of '+' and '/'), with their padding
// policies.

#ifndef BASE_BASE64_H_
#define BASE_BASE64_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/feature_list.h"

namespace base {

// Selects a vectorised encoder where one is built in. Disabled by default.
extern const Feature kSimdutfBase64Encode;

enum class Base64DecodePolicy {
  // Length a multiple of 4, at most two '=' and only at the end, no other
  // characters outside the alphabet.
  kStrict = 0,
  // The forgiving-base64 decode of the WHATWG Infra Standard: ASCII
  // whitespace is ignored and padding is optional.
  kForgiving = 1,
};

enum class Base64UrlEncodePolicy {
  kIncludePadding = 0,
  kOmitPadding = 1,
};

enum class Base64UrlDecodePolicy {
  kRequirePadding = 0,   // The length must be a multiple of 4.
  kIgnorePadding = 1,    // Padding may be present or not.
  kDisallowPadding = 2,  // No '=' may be present.
};

// Standard padded base64 of `bytes`.
std::string EncodeBase64(std::span<const uint8_t> bytes);
std::string EncodeBase64(std::string_view bytes);
// Appends the standard padded base64 of `bytes` to `*output`.
void AppendBase64(std::span<const uint8_t> bytes, std::string* output);
void AppendBase64(std::string_view bytes, std::string* output);

// Decodes `input` into `*output`, which changes only on success.
[[nodiscard]] bool DecodeBase64(std::string_view input, std::string* output,
                  Base64DecodePolicy policy = Base64DecodePolicy::kStrict);
// Decodes `input` strictly; nullopt on failure.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view input);

// Replaces `*output` with the URL-safe base64 of `bytes`.
void EncodeBase64Url(std::span<const uint8_t> bytes,
                     Base64UrlEncodePolicy policy, std::string* output);
void EncodeBase64Url(std::string_view bytes, Base64UrlEncodePolicy policy,
                     std::string* output);

// Decodes URL-safe base64. The string form changes `*output` only on
// success.
[[nodiscard]] bool DecodeBase64Url(std::string_view input, Base64UrlDecodePolicy policy,
                     std::string* output);
std::optional<std::vector<uint8_t>> DecodeBase64Url(
    std::string_view input, Base64UrlDecodePolicy policy);

// URL-safe base64 turned into padded standard base64: nullopt when `input`
// holds '+' or '/' or breaks the padding policy; `input` itself when it is
// already standard text of a length that is a multiple of 4; otherwise a
// converted, padded copy.
std::optional<std::variant<std::string_view, std::string>> Base64UrlToStandard(
    std::string_view input, Base64UrlDecodePolicy policy);

}  // namespace base

#endif  // BASE_BASE64_H_
