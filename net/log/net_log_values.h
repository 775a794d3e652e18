// Helpers that turn raw data into network event log parameters: text that
// may not be ASCII, byte runs, 64-bit numbers (Values hold only 32-bit
// integers), URLs that may carry credentials, and socket byte transfers.
// All are pure functions.

#ifndef NET_LOG_NET_LOG_VALUES_H_
#define NET_LOG_NET_LOG_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/values.h"
#include "net/log/net_log_capture_mode.h"
#include "url/canonical_url.h"

namespace net {

// Single-key parameter dictionaries. The 64-bit form stores
// NetLogNumberValue(value).
base::DictValue NetLogParamsWithInt(std::string_view name, int32_t value);
base::DictValue NetLogParamsWithInt64(std::string_view name, int64_t value);
base::DictValue NetLogParamsWithBool(std::string_view name, bool value);
base::DictValue NetLogParamsWithString(std::string_view name,
                                       std::string_view value);

// ASCII text unchanged. Anything else becomes "%ESCAPED:" U+200B " " and the
// text with "%" and every byte >= 0x80 written as "%XX" (upper case), so a
// reader can tell escaped values from plain ones.
base::Value NetLogStringValue(std::string_view text);

// The standard base64 text of the bytes. Null `bytes` with a non-zero
// `length` is a fatal check.
base::Value NetLogBinaryValue(const void* bytes, size_t length);

// An int when the number fits 32 bits, else a double while it is exact
// (|v| <= 2^53 - 1), else its decimal text. The unsigned 32-bit form is an
// int below 2^31 and a double otherwise.
base::Value NetLogNumberValue(int64_t value);
base::Value NetLogNumberValue(uint64_t value);
base::Value NetLogNumberValue(uint32_t value);

// The URL's spec, with user name and password removed and
// " (credentials redacted)" appended when the mode excludes sensitive data
// and the URL carries credentials.
std::string NetLogUrlText(const url::CanonicalURL& url, NetLogCaptureMode mode);

// {"byte_count": count} plus, in kEverything and for a positive count,
// "bytes": the base64 of the first `byte_count` bytes.
base::DictValue NetLogBytesTransferredParams(int byte_count, const char* bytes,
                                             NetLogCaptureMode mode);

}  // namespace net

#endif  // NET_LOG_NET_LOG_VALUES_H_
