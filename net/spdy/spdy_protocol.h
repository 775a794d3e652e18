// HTTP/2 wire vocabulary: frame types, flags, setting identifiers, error
// codes, the header block, and their names as they appear in logs.

#ifndef NET_SPDY_SPDY_PROTOCOL_H_
#define NET_SPDY_SPDY_PROTOCOL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// The 24 bytes a client sends before its first frame.
inline constexpr std::string_view kHttp2ConnectionPreface =
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

inline constexpr size_t kFrameHeaderSize = 9;
inline constexpr uint32_t kDefaultMaxFrameSize = 16384;
inline constexpr uint32_t kMaxAllowedFrameSize = (1u << 24) - 1;
inline constexpr uint32_t kStreamIdMask = 0x7fffffff;
inline constexpr uint32_t kDefaultHeaderTableSize = 4096;
inline constexpr uint32_t kDefaultInitialWindowSize = 65535;

enum class SpdyFrameType : uint8_t {
  DATA = 0,
  HEADERS = 1,
  PRIORITY = 2,
  RST_STREAM = 3,
  SETTINGS = 4,
  PUSH_PROMISE = 5,
  PING = 6,
  GOAWAY = 7,
  WINDOW_UPDATE = 8,
  CONTINUATION = 9,
  ALTSVC = 10,
  PRIORITY_UPDATE = 16,
  ACCEPT_CH = 0x89,
};

// True for the types this codec parses; others are extension frames.
bool IsDefinedFrameType(uint8_t type);
// "DATA", "HEADERS", ...; "UNKNOWN" for other codes.
const char* FrameTypeToString(uint8_t type);

// Frame flags (their meaning depends on the frame type).
inline constexpr uint8_t kFlagEndStream = 0x1;
inline constexpr uint8_t kFlagAck = 0x1;
inline constexpr uint8_t kFlagEndHeaders = 0x4;
inline constexpr uint8_t kFlagPadded = 0x8;
inline constexpr uint8_t kFlagPriority = 0x20;

enum SpdySettingsId : uint16_t {
  SETTINGS_HEADER_TABLE_SIZE = 1,
  SETTINGS_ENABLE_PUSH = 2,
  SETTINGS_MAX_CONCURRENT_STREAMS = 3,
  SETTINGS_INITIAL_WINDOW_SIZE = 4,
  SETTINGS_MAX_FRAME_SIZE = 5,
  SETTINGS_MAX_HEADER_LIST_SIZE = 6,
  SETTINGS_ENABLE_CONNECT_PROTOCOL = 8,
  SETTINGS_DEPRECATE_HTTP2_PRIORITIES = 9,
};

// "SETTINGS_HEADER_TABLE_SIZE", ...; "SETTINGS_UNKNOWN_<hex>" otherwise.
std::string SettingsIdToString(uint16_t id);

// "<id> (<name>)", as the session's event log writes a setting.
std::string SettingText(uint16_t id);

// Ordered by identifier, one value each, as a SETTINGS frame carries them.
using SettingsMap = std::map<uint16_t, uint32_t>;

enum class SpdyErrorCode : uint32_t {
  NO_ERROR = 0,
  PROTOCOL_ERROR = 1,
  INTERNAL_ERROR = 2,
  FLOW_CONTROL_ERROR = 3,
  SETTINGS_TIMEOUT = 4,
  STREAM_CLOSED = 5,
  FRAME_SIZE_ERROR = 6,
  REFUSED_STREAM = 7,
  CANCEL = 8,
  COMPRESSION_ERROR = 9,
  CONNECT_ERROR = 10,
  ENHANCE_YOUR_CALM = 11,
  INADEQUATE_SECURITY = 12,
  HTTP_1_1_REQUIRED = 13,
};

// Unknown codes on the wire are kept as they are; names cover 0-13.
const char* ErrorCodeToString(uint32_t code);

// "<code> (<name>)", as the session's event log writes an error code.
std::string ErrorCodeText(uint32_t code);

// An insertion-ordered map from lower-case name to value. Several values
// of one name share one entry, joined by NUL characters; the encoder sends
// each NUL-separated piece as a field of its own.
class Http2HeaderBlock {
 public:
  using Entry = std::pair<std::string, std::string>;

  Http2HeaderBlock();
  Http2HeaderBlock(const Http2HeaderBlock&);
  Http2HeaderBlock(Http2HeaderBlock&&) noexcept;
  Http2HeaderBlock& operator=(const Http2HeaderBlock&);
  Http2HeaderBlock& operator=(Http2HeaderBlock&&) noexcept;
  ~Http2HeaderBlock();

  // Replaces the value of an existing name in place, else appends.
  void Insert(std::string_view name, std::string_view value);
  // Extends an existing name's value with NUL + value, else appends.
  void AppendValueOrAddHeader(std::string_view name, std::string_view value);
  // Null when absent.
  const std::string* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  [[nodiscard]] bool Erase(std::string_view name);
  void Clear() { entries_.clear(); }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // "name: value\n" per entry, for test failures and debugging.
  std::string DebugString() const;

  bool operator==(const Http2HeaderBlock& other) const {
    return entries_ == other.entries_;
  }

 private:
  std::vector<Entry>::iterator FindEntry(std::string_view name);

  std::vector<Entry> entries_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_PROTOCOL_H_
