#include "net/log/net_log_values.h"

#include "base/base64.h"
#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_validation.h"
#include "net/base/url_util.h"

namespace net {

namespace {

constexpr int64_t kMaxExactDouble = (int64_t{1} << 53) - 1;

// "%ESCAPED:" followed by U+200B ZERO WIDTH SPACE and a space.
constexpr std::string_view kEscapedPrefix = "%ESCAPED:\xE2\x80\x8B ";

}  // namespace

base::DictValue NetLogParamsWithInt(std::string_view name, int32_t value) {
  base::DictValue params;
  base::DictSetInt(params, name, value);
  return params;
}

base::DictValue NetLogParamsWithInt64(std::string_view name, int64_t value) {
  base::DictValue params;
  base::DictSet(params, name, NetLogNumberValue(value));
  return params;
}

base::DictValue NetLogParamsWithBool(std::string_view name, bool value) {
  base::DictValue params;
  base::DictSetBool(params, name, value);
  return params;
}

base::DictValue NetLogParamsWithString(std::string_view name,
                                       std::string_view value) {
  base::DictValue params;
  base::DictSetStringView(params, name, value);
  return params;
}

base::Value NetLogStringValue(std::string_view text) {
  if (base::IsAllAscii(text)) return base::ValueFromStringView(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped(kEscapedPrefix);
  escaped.reserve(kEscapedPrefix.size() + text.size() * 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '%' || byte >= 0x80) {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0xF]);
    } else {
      escaped.push_back(c);
    }
  }
  return base::ValueFromString(std::move(escaped));
}

base::Value NetLogBinaryValue(const void* bytes, size_t length) {
  CHECK(bytes || length == 0) << "null bytes with length " << length;
  if (length == 0) return base::ValueFromString(std::string());
  return base::ValueFromString(base::EncodeBase64(
      std::string_view(static_cast<const char*>(bytes), length)));
}

base::Value NetLogNumberValue(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX)
    return base::ValueFromInt(static_cast<int32_t>(value));
  if (value >= -kMaxExactDouble && value <= kMaxExactDouble)
    return base::ValueFromDouble(static_cast<double>(value));
  return base::ValueFromString(base::FormatDecimal(value));
}

base::Value NetLogNumberValue(uint64_t value) {
  if (value <= INT32_MAX)
    return base::ValueFromInt(static_cast<int32_t>(value));
  if (value <= static_cast<uint64_t>(kMaxExactDouble))
    return base::ValueFromDouble(static_cast<double>(value));
  return base::ValueFromString(base::FormatDecimal(value));
}

base::Value NetLogNumberValue(uint32_t value) {
  if (value <= INT32_MAX)
    return base::ValueFromInt(static_cast<int32_t>(value));
  return base::ValueFromDouble(static_cast<double>(value));
}

std::string NetLogUrlText(const url::CanonicalURL& url,
                          NetLogCaptureMode mode) {
  const url::ParsedURL& parsed = url.parsed();
  // A present but empty user name or password counts as credentials.
  const bool has_credentials =
      parsed.username.is_valid() || parsed.password.is_valid();
  if (!url.is_valid() || IncludesSensitive(mode) || !has_credentials)
    return url.spec();
  return UrlWithoutCredentials(url).spec() + " (credentials redacted)";
}

base::DictValue NetLogBytesTransferredParams(int byte_count, const char* bytes,
                                             NetLogCaptureMode mode) {
  base::DictValue params;
  base::DictSetInt(params, "byte_count", byte_count);
  if (byte_count > 0 && IncludesSocketBytes(mode)) {
    base::DictSet(params, "bytes",
                  NetLogBinaryValue(bytes, static_cast<size_t>(byte_count)));
  }
  return params;
}

}  // namespace net
