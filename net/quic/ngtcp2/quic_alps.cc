/*
 * Serializes settings into one length-prefixed frame and, in the other direction, walks a buffer
 * of such frames to collect the origin/value pairs of the ACCEPT_CH ones.
 */
#include "net/quic/ngtcp2/quic_alps.h"

#include "net/quic/quic_varint.h"

namespace net {

namespace {

constexpr uint64_t kSettingsFrame = 0x04;
constexpr uint64_t kAcceptChFrame = 0x89;

// A length-prefixed string from the front of `data`.
bool ReadLengthPrefixed(std::string_view* data, std::string* out) {
  uint64_t length = 0;
  // Checking against the remaining bytes first keeps the narrowing casts below lossless.
  if (!ReadQuicVarInt(data, &length) || length > data->size()) return false;
  out->assign(data->substr(0, static_cast<size_t>(length)));
  data->remove_prefix(static_cast<size_t>(length));
  return true;
}

}  // namespace

std::string EncodeAlpsSettings(
    const std::vector<std::pair<uint64_t, uint64_t>>& settings) {
  // Built first because its byte size precedes it: the single pair {1, 2} gives 04 02 01 02.
  std::string payload;
  for (const auto& [id, value] : settings) {
    AppendQuicVarInt(&payload, id);
    AppendQuicVarInt(&payload, value);
  }
  std::string frame;
  AppendQuicVarInt(&frame, kSettingsFrame);
  AppendQuicVarInt(&frame, payload.size());
  return frame + payload;
}

std::optional<std::vector<AlpsAcceptChFrame>> ParseAlpsAcceptCh(
    std::string_view data) {
  std::vector<AlpsAcceptChFrame> frames;
  while (!data.empty()) {
    uint64_t type = 0, length = 0;
    if (!ReadQuicVarInt(&data, &type) || !ReadQuicVarInt(&data, &length) ||
        length > data.size()) {
      return std::nullopt;
    }
    std::string_view payload = data.substr(0, static_cast<size_t>(length));
    data.remove_prefix(static_cast<size_t>(length));
    // The payload is already consumed, so skipping other frame types still advances the loop.
    if (type != kAcceptChFrame) continue;
    // An empty payload still adds an empty entry list.
    AlpsAcceptChFrame& entries = frames.emplace_back();
    while (!payload.empty()) {
      std::pair<std::string, std::string> entry;
      if (!ReadLengthPrefixed(&payload, &entry.first) ||
          !ReadLengthPrefixed(&payload, &entry.second)) {
        // One malformed entry discards the frames already parsed.
        return std::nullopt;
      }
      entries.push_back(std::move(entry));
    }
  }
  // Empty input yields an empty vector, not nullopt.
  return frames;
}

}  // namespace net
