#include "net/http/ntlm_client.h"

#include <openssl/des.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>

#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/strings/utf_string_conversions.h"
#include "net/base/network_text_conversion.h"
#include "net/http/ntlm_buffer.h"

namespace net {

namespace ntlm {

namespace {

std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

Hash16 HmacMd5(std::span<const uint8_t> key,
               std::initializer_list<std::span<const uint8_t>> parts) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_md5(), nullptr);
  for (std::span<const uint8_t> part : parts) {
    HMAC_Update(&ctx, part.data(), part.size());
  }
  Hash16 out;
  unsigned int length = 0;
  HMAC_Final(&ctx, out.data(), &length);
  HMAC_CTX_cleanup(&ctx);
  return out;
}

Hash16 Md5(std::initializer_list<std::span<const uint8_t>> parts) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (std::span<const uint8_t> part : parts) {
    MD5_Update(&ctx, part.data(), part.size());
  }
  Hash16 out;
  MD5_Final(out.data(), &ctx);
  return out;
}

// Spreads 56 key bits over 8 bytes, leaving each low bit for parity.
void Des56To64(const uint8_t* key56, DES_cblock* key64) {
  key64->bytes[0] = key56[0];
  key64->bytes[1] = static_cast<uint8_t>(key56[0] << 7 | key56[1] >> 1);
  key64->bytes[2] = static_cast<uint8_t>(key56[1] << 6 | key56[2] >> 2);
  key64->bytes[3] = static_cast<uint8_t>(key56[2] << 5 | key56[3] >> 3);
  key64->bytes[4] = static_cast<uint8_t>(key56[3] << 4 | key56[4] >> 4);
  key64->bytes[5] = static_cast<uint8_t>(key56[4] << 3 | key56[5] >> 5);
  key64->bytes[6] = static_cast<uint8_t>(key56[5] << 2 | key56[6] >> 6);
  key64->bytes[7] = static_cast<uint8_t>(key56[6] << 1);
  DES_set_odd_parity(key64);
}

}  // namespace

Hash16 NtowfV1(std::u16string_view password) {
  std::vector<uint8_t> bytes = Utf16LeBytes(password);
  Hash16 out;
  MD4(bytes.data(), bytes.size(), out.data());
  return out;
}

bool NtowfV2(std::u16string_view password, std::u16string_view username,
             std::u16string_view domain, Hash16* hash) {
  std::u16string upper;
  if (!UpperCaseUtf16(username, &upper)) return false;
  const Hash16 v1 = NtowfV1(password);
  *hash = HmacMd5(v1, {Utf16LeBytes(upper), Utf16LeBytes(domain)});
  return true;
}

std::array<uint8_t, 24> Desl(const Hash16& hash,
                             std::span<const uint8_t, 8> data) {
  uint8_t keys[21] = {};
  std::memcpy(keys, hash.data(), hash.size());
  std::array<uint8_t, 24> out;
  DES_cblock input;
  std::memcpy(input.bytes, data.data(), 8);
  for (int i = 0; i < 3; ++i) {
    DES_cblock key;
    Des56To64(keys + 7 * i, &key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock block;
    DES_ecb_encrypt(&input, &block, &schedule, DES_ENCRYPT);
    std::memcpy(out.data() + 8 * i, block.bytes, 8);
  }
  return out;
}

bool ParseTargetInfo(std::span<const uint8_t> target_info,
                     std::vector<AvPair>* pairs) {
  pairs->clear();
  if (target_info.empty()) return true;
  if (target_info.size() < 4) return false;
  NtlmBufferReader reader(target_info);
  while (!reader.IsEndOfBuffer()) {
    AvPair pair;
    if (!reader.ReadUInt16(&pair.avid) || !reader.ReadUInt16(&pair.avlen) ||
        !reader.CanRead(pair.avlen)) {
      return false;
    }
    switch (static_cast<TargetInfoAvId>(pair.avid)) {
      case TargetInfoAvId::kEol:
        return pair.avlen == 0 && reader.IsEndOfBuffer();
      case TargetInfoAvId::kFlags:
        if (pair.avlen != 4 || !reader.ReadUInt32(&pair.flags)) return false;
        break;
      case TargetInfoAvId::kTimestamp:
        if (pair.avlen != 8 || !reader.ReadUInt64(&pair.timestamp))
          return false;
        break;
      case TargetInfoAvId::kTargetName:
      case TargetInfoAvId::kChannelBindings:
        // The client adds these itself.
        return false;
      default:
        pair.payload.resize(pair.avlen);
        if (!reader.ReadBytes(pair.payload)) return false;
        break;
    }
    pairs->push_back(std::move(pair));
  }
  return false;  // no end-of-list pair
}

}  // namespace ntlm

namespace {

using ntlm::AvPair;
using ntlm::TargetInfoAvId;

std::vector<uint8_t> BuildNegotiateMessage() {
  NtlmBufferWriter writer(ntlm::kNegotiateMessageLength);
  const SecurityBuffer empty{ntlm::kNegotiateMessageLength, 0};
  const bool written = writer.WriteSignatureAndType(1) &&
                       writer.WriteUInt32(ntlm::kNegotiateFlags) &&
                       writer.WriteSecurityBuffer(empty) &&
                       writer.WriteSecurityBuffer(empty) &&
                       writer.IsEndOfBuffer();
  CHECK(written) << "the negotiate message outgrew its fixed length";
  return writer.Pass();
}

struct ParsedChallenge {
  uint32_t flags = 0;
  uint8_t server_challenge[8] = {};
  std::vector<AvPair> pairs;
};

bool ParseChallenge(std::span<const uint8_t> message, bool ntlm_v2,
                    ParsedChallenge* out) {
  NtlmBufferReader reader(message);
  SecurityBuffer target_name;
  if (!reader.MatchSignatureAndType(2) ||
      !reader.ReadSecurityBuffer(&target_name) ||
      !reader.ReadUInt32(&out->flags) ||
      !reader.ReadBytes(out->server_challenge)) {
    return false;
  }
  if (!ntlm_v2) return true;
  if (!reader.Skip(8)) return false;
  if ((out->flags & ntlm::kNegotiateTargetInfo) == 0) return true;
  SecurityBuffer target_info;
  std::span<const uint8_t> payload;
  return reader.ReadSecurityBuffer(&target_info) &&
         reader.PayloadOf(target_info, &payload) &&
         ntlm::ParseTargetInfo(payload, &out->pairs);
}

// The 16-byte channel-binding hash of the EPA pair: MD5 of the bindings
// structure with empty addresses, or zeros without bindings.
ntlm::Hash16 ChannelBindingsHash(std::string_view channel_bindings) {
  ntlm::Hash16 hash = {};
  if (channel_bindings.empty()) return hash;
  uint8_t header[20] = {};
  const uint32_t length = static_cast<uint32_t>(channel_bindings.size());
  for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(length >> (8 * i));
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, header, sizeof(header));
  MD5_Update(&ctx, channel_bindings.data(), channel_bindings.size());
  MD5_Final(hash.data(), &ctx);
  return hash;
}

// The challenge's pairs with the MIC flag, the channel binding and the
// target name added; `*timestamp` is the server's, or all ones.
bool BuildUpdatedTargetInfo(std::vector<AvPair> pairs, bool mic, bool epa,
                            std::string_view channel_bindings,
                            std::string_view spn, uint64_t* timestamp,
                            std::vector<uint8_t>* out) {
  *timestamp = std::numeric_limits<uint64_t>::max();
  bool has_flags = false;
  for (AvPair& pair : pairs) {
    if (pair.avid == static_cast<uint16_t>(TargetInfoAvId::kTimestamp)) {
      *timestamp = pair.timestamp;
    } else if (pair.avid == static_cast<uint16_t>(TargetInfoAvId::kFlags)) {
      has_flags = true;
      if (mic) pair.flags |= ntlm::kAvFlagMicPresent;
    }
  }
  if (mic && !has_flags) {
    AvPair flags;
    flags.avid = static_cast<uint16_t>(TargetInfoAvId::kFlags);
    flags.avlen = 4;
    flags.flags = ntlm::kAvFlagMicPresent;
    pairs.push_back(std::move(flags));
  }
  if (epa) {
    AvPair bindings;
    bindings.avid = static_cast<uint16_t>(TargetInfoAvId::kChannelBindings);
    ntlm::Hash16 hash = ChannelBindingsHash(channel_bindings);
    bindings.payload.assign(hash.begin(), hash.end());
    bindings.avlen = 16;
    pairs.push_back(std::move(bindings));
    std::u16string spn16;
    if (!base::ConvertUtf8ToUtf16(spn, &spn16)) return false;
    AvPair target;
    target.avid = static_cast<uint16_t>(TargetInfoAvId::kTargetName);
    target.payload = std::vector<uint8_t>();
    for (char16_t unit : spn16) {
      target.payload.push_back(static_cast<uint8_t>(unit));
      target.payload.push_back(static_cast<uint8_t>(unit >> 8));
    }
    if (target.payload.size() > 0xffff) return false;
    target.avlen = static_cast<uint16_t>(target.payload.size());
    pairs.push_back(std::move(target));
  }
  size_t size = 4;
  for (const AvPair& pair : pairs) size += 4 + pair.avlen;
  if (size > 0xffff) return false;
  NtlmBufferWriter writer(size);
  for (const AvPair& pair : pairs) {
    bool ok = writer.WriteUInt16(pair.avid) && writer.WriteUInt16(pair.avlen);
    if (pair.avid == static_cast<uint16_t>(TargetInfoAvId::kFlags)) {
      ok = ok && writer.WriteUInt32(pair.flags);
    } else if (pair.avid ==
               static_cast<uint16_t>(TargetInfoAvId::kTimestamp)) {
      ok = ok && writer.WriteUInt64(pair.timestamp);
    } else {
      ok = ok && writer.WriteBytes(pair.payload);
    }
    if (!ok) return false;
  }
  if (!writer.WriteUInt32(0) || !writer.IsEndOfBuffer()) return false;
  *out = writer.Pass();
  return true;
}

std::vector<uint8_t> EncodeString(std::u16string_view text, bool unicode) {
  std::vector<uint8_t> bytes;
  if (unicode) {
    for (char16_t unit : text) {
      bytes.push_back(static_cast<uint8_t>(unit));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
  } else {
    std::string utf8;
    // A lone surrogate becomes U+FFFD: the 8-bit form has no better
    // spelling for it.
    (void)base::ConvertUtf16ToUtf8(text, &utf8);
    bytes.assign(utf8.begin(), utf8.end());
  }
  return bytes;
}

}  // namespace

NtlmClient::NtlmClient(NtlmFeatures features)
    : features_(features), negotiate_message_(BuildNegotiateMessage()) {}

std::vector<uint8_t> NtlmClient::GenerateAuthenticateMessage(
    std::u16string_view domain, std::u16string_view username,
    std::u16string_view password, std::string_view hostname,
    std::string_view channel_bindings, std::string_view spn,
    uint64_t client_time, std::span<const uint8_t, 8> client_challenge,
    std::span<const uint8_t> challenge_message) const {
  if (hostname.size() > ntlm::kMaxFqdnLength ||
      domain.size() > ntlm::kMaxFqdnLength ||
      username.size() > ntlm::kMaxUsernameLength ||
      password.size() > ntlm::kMaxPasswordLength) {
    return {};
  }
  ParsedChallenge challenge;
  if (!ParseChallenge(challenge_message, IsNtlmV2(), &challenge)) return {};

  std::vector<uint8_t> lm_response(24, 0);
  std::vector<uint8_t> nt_response;
  ntlm::Hash16 session_base_key = {};
  if (IsNtlmV2()) {
    std::vector<uint8_t> target_info;
    uint64_t timestamp = 0;
    if (!BuildUpdatedTargetInfo(challenge.pairs, IsMicEnabled(),
                                IsEpaEnabled(), channel_bindings, spn,
                                &timestamp, &target_info)) {
      return {};
    }
    if (timestamp == std::numeric_limits<uint64_t>::max()) {
      timestamp = client_time;
    }
    ntlm::Hash16 v2_hash;
    if (!ntlm::NtowfV2(password, username, domain, &v2_hash)) return {};
    NtlmBufferWriter proof_input(28);
    const bool written =
        proof_input.WriteBytes(std::array<uint8_t, 2>{1, 1}) &&
        proof_input.WriteZeros(6) && proof_input.WriteUInt64(timestamp) &&
        proof_input.WriteBytes(client_challenge) && proof_input.WriteZeros(4) &&
        proof_input.IsEndOfBuffer();
    CHECK(written) << "the proof input outgrew its fixed length";
    const std::vector<uint8_t> input = proof_input.Pass();
    const uint8_t zeros[4] = {};
    const ntlm::Hash16 nt_proof = ntlm::HmacMd5(
        v2_hash,
        {challenge.server_challenge, input, target_info, zeros});
    session_base_key = ntlm::HmacMd5(v2_hash, {nt_proof});
    nt_response.assign(nt_proof.begin(), nt_proof.end());
    nt_response.insert(nt_response.end(), input.begin(), input.end());
    nt_response.insert(nt_response.end(), target_info.begin(),
                       target_info.end());
    nt_response.insert(nt_response.end(), 4, 0);
  } else {
    std::memcpy(lm_response.data(), client_challenge.data(), 8);
    const ntlm::Hash16 session_hash =
        ntlm::Md5({challenge.server_challenge, client_challenge});
    const auto response =
        ntlm::Desl(ntlm::NtowfV1(password),
                   std::span<const uint8_t, 8>(session_hash.data(), 8));
    nt_response.assign(response.begin(), response.end());
  }

  const uint32_t flags = (challenge.flags & ntlm::kNegotiateFlags) |
                         ntlm::kNegotiateExtendedSessionSecurity;
  const bool unicode = (flags & ntlm::kNegotiateUnicode) != 0;
  const std::vector<uint8_t> domain_bytes = EncodeString(domain, unicode);
  const std::vector<uint8_t> user_bytes = EncodeString(username, unicode);
  std::vector<uint8_t> host_bytes;
  if (unicode) {
    std::u16string host16;
    if (!base::ConvertUtf8ToUtf16(hostname, &host16)) return {};
    host_bytes = EncodeString(host16, true);
  } else {
    host_bytes.assign(hostname.begin(), hostname.end());
  }
  for (size_t length : {nt_response.size(), domain_bytes.size(),
                        user_bytes.size(), host_bytes.size()}) {
    if (length >= 0x10000) return {};
  }

  const size_t header = IsNtlmV2() ? ntlm::kAuthenticateHeaderLengthV2
                                   : ntlm::kAuthenticateHeaderLengthV1;
  auto buffer_at = [](size_t offset, size_t length) {
    return SecurityBuffer{static_cast<uint32_t>(offset),
                          static_cast<uint16_t>(length)};
  };
  const SecurityBuffer lm = buffer_at(header, 24);
  const SecurityBuffer nt = buffer_at(header + 24, nt_response.size());
  const SecurityBuffer dom =
      buffer_at(nt.offset + nt.length, domain_bytes.size());
  const SecurityBuffer user =
      buffer_at(dom.offset + dom.length, user_bytes.size());
  const SecurityBuffer host =
      buffer_at(user.offset + user.length, host_bytes.size());
  NtlmBufferWriter writer(host.offset + host.length);
  bool ok = writer.WriteSignatureAndType(3) && writer.WriteSecurityBuffer(lm) &&
            writer.WriteSecurityBuffer(nt) && writer.WriteSecurityBuffer(dom) &&
            writer.WriteSecurityBuffer(user) &&
            writer.WriteSecurityBuffer(host) &&
            writer.WriteSecurityBuffer(buffer_at(header, 0)) &&
            writer.WriteUInt32(flags);
  if (IsNtlmV2()) ok = ok && writer.WriteZeros(8) && writer.WriteZeros(16);
  ok = ok && writer.WriteBytes(lm_response) && writer.WriteBytes(nt_response) &&
       writer.WriteBytes(domain_bytes) && writer.WriteBytes(user_bytes) &&
       writer.WriteBytes(host_bytes) && writer.IsEndOfBuffer();
  if (!ok) return {};
  std::vector<uint8_t> message = writer.Pass();
  if (IsMicEnabled()) {
    const ntlm::Hash16 mic = ntlm::HmacMd5(
        session_base_key, {negotiate_message_, challenge_message, message});
    std::memcpy(message.data() + ntlm::kMicOffset, mic.data(), mic.size());
  }
  return message;
}

}  // namespace net
