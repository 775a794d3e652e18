// NtlmClient: the client side of the NTLM message exchange, written here
// in full. It builds the NEGOTIATE_MESSAGE once, and from the server's
// CHALLENGE_MESSAGE the AUTHENTICATE_MESSAGE: NTLMv2 with a message
// integrity code and extended protection (channel binding and target
// name) by default, or NTLMv1 with extended session security. The hashes
// and DES come from the TLS library's crypto layer.

#ifndef NET_HTTP_NTLM_CLIENT_H_
#define NET_HTTP_NTLM_CLIENT_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct NtlmFeatures {
  // MIC and EPA take effect only together with NTLMv2.
  bool ntlm_v2 = true;
  bool mic = true;
  bool epa = true;
};

namespace ntlm {

constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr uint32_t kNegotiateFlags = 0x00088207;

constexpr size_t kNegotiateMessageLength = 32;
constexpr size_t kAuthenticateHeaderLengthV1 = 64;
constexpr size_t kAuthenticateHeaderLengthV2 = 88;
constexpr size_t kMicOffset = 72;

constexpr size_t kMaxFqdnLength = 255;
constexpr size_t kMaxUsernameLength = 104;
constexpr size_t kMaxPasswordLength = 256;

enum class TargetInfoAvId : uint16_t {
  kEol = 0,
  kFlags = 6,
  kTimestamp = 7,
  kTargetName = 9,
  kChannelBindings = 10,
};
constexpr uint32_t kAvFlagMicPresent = 0x2;

struct AvPair {
  std::vector<uint8_t> payload;
  uint64_t timestamp = 0;
  uint32_t flags = 0;
  uint16_t avid = 0;
  uint16_t avlen = 0;
};

using Hash16 = std::array<uint8_t, 16>;

// MD4 of the UTF-16LE password.
Hash16 NtowfV1(std::u16string_view password);
// HMAC-MD5 keyed with NtowfV1 over UTF-16LE(upper-cased user ‖ domain).
// False when the user name is not valid UTF-16.
[[nodiscard]] bool NtowfV2(std::u16string_view password,
                           std::u16string_view username,
                           std::u16string_view domain, Hash16* hash);
// The 16-byte hash padded to 21 bytes, three DES keys of 7 bytes each
// encrypting `data`: 24 bytes.
std::array<uint8_t, 24> Desl(const Hash16& hash,
                             std::span<const uint8_t, 8> data);

// The challenge's AV pairs; false for a malformed list or one holding a
// target-name or channel-binding pair. The end-of-list pair is not kept.
[[nodiscard]] bool ParseTargetInfo(std::span<const uint8_t> target_info,
                                   std::vector<AvPair>* pairs);

}  // namespace ntlm

class NtlmClient {
 public:
  explicit NtlmClient(NtlmFeatures features);

  const NtlmFeatures& features() const { return features_; }
  const std::vector<uint8_t>& GetNegotiateMessage() const {
    return negotiate_message_;
  }

  // The AUTHENTICATE_MESSAGE answering `challenge_message`; empty when the
  // challenge is malformed or a string is over its limit. `client_time` is
  // in units of 100 ns since 1601-01-01.
  std::vector<uint8_t> GenerateAuthenticateMessage(
      std::u16string_view domain, std::u16string_view username,
      std::u16string_view password, std::string_view hostname,
      std::string_view channel_bindings, std::string_view spn,
      uint64_t client_time, std::span<const uint8_t, 8> client_challenge,
      std::span<const uint8_t> challenge_message) const;

 private:
  bool IsNtlmV2() const { return features_.ntlm_v2; }
  bool IsMicEnabled() const { return features_.ntlm_v2 && features_.mic; }
  bool IsEpaEnabled() const { return features_.ntlm_v2 && features_.epa; }

  const NtlmFeatures features_;
  const std::vector<uint8_t> negotiate_message_;
};

}  // namespace net

#endif  // NET_HTTP_NTLM_CLIENT_H_
