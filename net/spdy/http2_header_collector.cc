#include "net/spdy/http2_header_collector.h"

#include <stdio.h>

#include <utility>

#include "base/check.h"
#include "net/http/http_request_headers.h"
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

// Tab, visible ASCII and every byte from 0x80 are allowed; the rest are
// control bytes that no HTTP field value may carry.
bool IsValidValueByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80;
}

}  // namespace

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
  if (!HttpRequestHeaders::IsValidHeaderName(bare)) {
    return "Invalid character in header name.";
  }
  if (HasUpperCaseAscii(bare)) return "Upper case characters in header name.";
  header_list_size_ += name.size() + value.size() + 32;
  if (header_list_size_ > max_header_list_size_) {
    return "Header list too large.";
  }
  for (char c : value) {
    if (!IsValidValueByte(static_cast<unsigned char>(c))) {
      snprintf(value_message, value_message_size,
               "Invalid character 0x%02X in header value.",
               static_cast<unsigned char>(c));
      return value_message;
    }
  }
  return nullptr;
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
