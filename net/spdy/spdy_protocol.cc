#include "net/spdy/spdy_protocol.h"

#include <stdio.h>

#include <algorithm>

namespace net {

namespace {

// Most header lists hold a handful of fields: room for them at the first
// one spares the list its growth steps on every request.
constexpr size_t kTypicalFieldCount = 8;

template <typename Fields>
void ReserveTypical(Fields& fields) {
  if (fields.capacity() == 0) fields.reserve(kTypicalFieldCount);
}

}  // namespace

bool IsDefinedFrameType(uint8_t type) {
  return type <= static_cast<uint8_t>(SpdyFrameType::ALTSVC) ||
         type == static_cast<uint8_t>(SpdyFrameType::PRIORITY_UPDATE);
}

const char* FrameTypeToString(uint8_t type) {
  static constexpr const char* kNames[] = {
      "DATA",   "HEADERS", "PRIORITY",      "RST_STREAM",   "SETTINGS",
      "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE", "CONTINUATION",
      "ALTSVC"};
  if (type < std::size(kNames)) return kNames[type];
  if (type == static_cast<uint8_t>(SpdyFrameType::PRIORITY_UPDATE))
    return "PRIORITY_UPDATE";
  if (type == static_cast<uint8_t>(SpdyFrameType::ACCEPT_CH))
    return "ACCEPT_CH";
  return "UNKNOWN";
}

std::string SettingsIdToString(uint16_t id) {
  switch (id) {
    case SETTINGS_HEADER_TABLE_SIZE: return "SETTINGS_HEADER_TABLE_SIZE";
    case SETTINGS_ENABLE_PUSH: return "SETTINGS_ENABLE_PUSH";
    case SETTINGS_MAX_CONCURRENT_STREAMS:
      return "SETTINGS_MAX_CONCURRENT_STREAMS";
    case SETTINGS_INITIAL_WINDOW_SIZE: return "SETTINGS_INITIAL_WINDOW_SIZE";
    case SETTINGS_MAX_FRAME_SIZE: return "SETTINGS_MAX_FRAME_SIZE";
    case SETTINGS_MAX_HEADER_LIST_SIZE: return "SETTINGS_MAX_HEADER_LIST_SIZE";
    case SETTINGS_ENABLE_CONNECT_PROTOCOL:
      return "SETTINGS_ENABLE_CONNECT_PROTOCOL";
    case SETTINGS_DEPRECATE_HTTP2_PRIORITIES:
      return "SETTINGS_DEPRECATE_HTTP2_PRIORITIES";
  }
  char text[32];
  snprintf(text, sizeof(text), "SETTINGS_UNKNOWN_%x", id);
  return text;
}

std::string SettingText(uint16_t id) {
  return std::to_string(id) + " (" + SettingsIdToString(id) + ")";
}

std::string ErrorCodeText(uint32_t code) {
  return std::to_string(code) + " (" + ErrorCodeToString(code) + ")";
}

const char* ErrorCodeToString(uint32_t code) {
  static constexpr const char* kNames[] = {
      "NO_ERROR",          "PROTOCOL_ERROR",    "INTERNAL_ERROR",
      "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT", "STREAM_CLOSED",
      "FRAME_SIZE_ERROR",  "REFUSED_STREAM",    "CANCEL",
      "COMPRESSION_ERROR", "CONNECT_ERROR",     "ENHANCE_YOUR_CALM",
      "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED"};
  return code < std::size(kNames) ? kNames[code] : "UNKNOWN_ERROR_CODE";
}

Http2HeaderBlock::Http2HeaderBlock() = default;
Http2HeaderBlock::Http2HeaderBlock(const Http2HeaderBlock&) = default;
Http2HeaderBlock::Http2HeaderBlock(Http2HeaderBlock&&) noexcept = default;
Http2HeaderBlock& Http2HeaderBlock::operator=(const Http2HeaderBlock&) =
    default;
Http2HeaderBlock& Http2HeaderBlock::operator=(Http2HeaderBlock&&) noexcept =
    default;
Http2HeaderBlock::~Http2HeaderBlock() = default;

std::vector<Http2HeaderBlock::Entry>::iterator Http2HeaderBlock::FindEntry(
    std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [name](const Entry& e) { return e.first == name; });
}

void Http2HeaderBlock::Insert(std::string_view name, std::string_view value) {
  auto it = FindEntry(name);
  if (it != entries_.end()) {
    it->second = std::string(value);
    return;
  }
  ReserveTypical(entries_);
  entries_.emplace_back(std::string(name), std::string(value));
}

void Http2HeaderBlock::AppendValueOrAddHeader(std::string_view name,
                                              std::string_view value) {
  auto it = FindEntry(name);
  if (it == entries_.end()) {
    ReserveTypical(entries_);
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.push_back('\0');
  it->second.append(value);
}

const std::string* Http2HeaderBlock::Find(std::string_view name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [name](const Entry& e) { return e.first == name; });
  return it == entries_.end() ? nullptr : &it->second;
}

bool Http2HeaderBlock::Erase(std::string_view name) {
  auto it = FindEntry(name);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::string Http2HeaderBlock::DebugString() const {
  std::string out;
  for (const Entry& e : entries_) out += e.first + ": " + e.second + "\n";
  return out;
}

}  // namespace net
