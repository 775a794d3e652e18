#include "net/spdy/http2_header_collector.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <utility>

#include "base/check.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_util.h"
#include "net/log/net_log.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

bool HasUpperCaseAscii(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// A name of token bytes none of which is upper case, in one pass: what
// nearly every received name is. Anything else goes through the checks
// that tell which rule it breaks.
bool IsLowerCaseTokenText(std::string_view text) {
  static const std::array<bool, 256> kAllowed = [] {
    std::array<bool, 256> allowed{};
    for (int c = 0; c < 256; ++c) {
      allowed[c] = HttpText::IsTokenChar(static_cast<char>(c)) &&
                   !(c >= 'A' && c <= 'Z');
    }
    return allowed;
  }();
  if (text.empty()) return false;
  for (char c : text) {
    if (!kAllowed[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Tab, visible ASCII and every byte from 0x80 are allowed; the rest are
// control bytes that no HTTP field value may carry.
bool IsValidValueByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kEveryHighBit = 0x8080808080808080ull;

// True when some byte of `word` is below 0x20 or is 0x7f. A byte from 0x80
// never counts (its own high bit masks it out) and no borrow reaches past
// the lowest byte that does, so no such byte is missed; a tab also counts,
// which is why a word that answers true is looked at byte by byte.
bool MayHoldInvalidValueByte(uint64_t word) {
  const uint64_t below_space = (word - kEveryByte * 0x20) & ~word;
  const uint64_t delete_bytes = word ^ (kEveryByte * 0x7f);
  const uint64_t is_delete = (delete_bytes - kEveryByte) & ~delete_bytes;
  return ((below_space | is_delete) & kEveryHighBit) != 0;
}

}  // namespace

size_t FirstInvalidFieldValueByte(std::string_view value) {
  // Eight bytes at a time: values are mostly long runs of plain text.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= value.size(); i += sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, value.data() + i, sizeof(word));
    if (!MayHoldInvalidValueByte(word)) continue;
    for (size_t j = i; j < i + sizeof(uint64_t); ++j) {
      if (!IsValidValueByte(static_cast<unsigned char>(value[j]))) return j;
    }
  }
  for (; i < value.size(); ++i) {
    if (!IsValidValueByte(static_cast<unsigned char>(value[i]))) return i;
  }
  return std::string_view::npos;
}

Http2HeaderCollector::Http2HeaderCollector(uint32_t max_header_list_size,
                                           SourcedNetLog net_log)
    : max_header_list_size_(max_header_list_size),
      net_log_(std::move(net_log)) {}

Http2HeaderCollector::~Http2HeaderCollector() = default;

void Http2HeaderCollector::OnHeader(std::string_view name,
                                    std::string_view value) {
  if (error_seen_) return;
  char value_message[64];
  const char* error =
      Check(name, value, value_message, sizeof(value_message));
  if (error) {
    error_seen_ = true;
    LogInvalid(name, value, error);
    return;
  }
  block_.AppendValueOrAddHeader(name, value);
}

const char* Http2HeaderCollector::Check(std::string_view name,
                                        std::string_view value,
                                        char* value_message,
                                        size_t value_message_size) {
  if (name.empty()) return "Header name must not be empty.";
  std::string_view bare = name;
  if (name.front() == ':') {
    if (regular_header_seen_) {
      return "Pseudo header must not follow regular headers.";
    }
    bare.remove_prefix(1);
  } else {
    regular_header_seen_ = true;
  }
  if (!IsLowerCaseTokenText(bare)) {
    if (!HttpRequestHeaders::IsValidHeaderName(bare)) {
      return "Invalid character in header name.";
    }
    if (HasUpperCaseAscii(bare)) {
      return "Upper case characters in header name.";
    }
  }
  header_list_size_ += name.size() + value.size() + 32;
  if (header_list_size_ > max_header_list_size_) {
    return "Header list too large.";
  }
  const size_t bad = FirstInvalidFieldValueByte(value);
  if (bad == std::string_view::npos) return nullptr;
  snprintf(value_message, value_message_size,
           "Invalid character 0x%02X in header value.",
           static_cast<unsigned char>(value[bad]));
  return value_message;
}

void Http2HeaderCollector::LogInvalid(std::string_view name,
                                      std::string_view value,
                                      std::string_view error) {
  if (!net_log_.IsCapturing()) return;
  net_log_.net_log()->AddEntry(
      NetLogEventType::HTTP2_SESSION_RECV_INVALID_HEADER, net_log_.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetStringView("header_name", name);
        params.SetString("header_value",
                         RedactHeaderForNetLog(mode, name, value));
        params.SetStringView("error", error);
        return params;
      });
}

Http2HeaderBlock Http2HeaderCollector::TakeHeaders() {
  CHECK(headers_available_);
  headers_available_ = false;
  return std::move(block_);
}

}  // namespace net
