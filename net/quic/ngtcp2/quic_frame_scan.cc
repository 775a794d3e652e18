#include "net/quic/ngtcp2/quic_frame_scan.h"

#include "net/quic/quic_varint.h"

namespace net {

namespace {

// Drops `count` integers from the front; false when they run past the end.
bool SkipVarInts(std::string_view* data, int count) {
  uint64_t ignored = 0;
  for (int i = 0; i < count; ++i)
    if (!ReadQuicVarInt(data, &ignored)) return false;
  return true;
}

bool SkipBytes(std::string_view* data, uint64_t count) {
  if (data->size() < count) return false;
  data->remove_prefix(static_cast<size_t>(count));
  return true;
}

// A length followed by that many bytes.
bool SkipLengthPrefixed(std::string_view* data) {
  uint64_t length = 0;
  return ReadQuicVarInt(data, &length) && SkipBytes(data, length);
}

bool SkipAck(std::string_view* data, bool ecn) {
  uint64_t ranges = 0;
  // Largest acknowledged, delay, range count, first range.
  if (!SkipVarInts(data, 2) || !ReadQuicVarInt(data, &ranges) || !SkipVarInts(data, 1))
    return false;
  // Each further range is a gap and a length; at least a byte each.
  if (ranges > data->size()) return false;
  if (!SkipVarInts(data, static_cast<int>(2 * ranges))) return false;
  return !ecn || SkipVarInts(data, 3);
}

bool SkipStream(std::string_view* data, uint64_t type) {
  if (!SkipVarInts(data, 1)) return false;
  if ((type & 0x04) && !SkipVarInts(data, 1)) return false;
  // Without a length the data runs to the end of the packet.
  if (!(type & 0x02)) {
    data->remove_prefix(data->size());
    return true;
  }
  return SkipLengthPrefixed(data);
}

bool SkipNewConnectionId(std::string_view* data) {
  // Sequence number, retire prior to, the id's length and bytes, and the
  // 16-byte stateless reset token.
  if (!SkipVarInts(data, 2) || data->empty()) return false;
  const uint8_t length = static_cast<uint8_t>((*data)[0]);
  data->remove_prefix(1);
  return SkipBytes(data, uint64_t{length} + 16);
}

// Skips the body of a frame of `type`; false for a type not known or a
// body that runs past the end.
bool SkipFrame(std::string_view* data, uint64_t type) {
  if (type >= 0x08 && type <= 0x0f) return SkipStream(data, type);
  switch (type) {
    case 0x00:  // PADDING
    case 0x01:  // PING
    case 0x1e:  // HANDSHAKE_DONE
      return true;
    case 0x02:
    case 0x03:
      return SkipAck(data, type == 0x03);
    case 0x04:  // RESET_STREAM
      return SkipVarInts(data, 3);
    case 0x06:  // CRYPTO
      return SkipVarInts(data, 1) && SkipLengthPrefixed(data);
    case 0x07:  // NEW_TOKEN
      return SkipLengthPrefixed(data);
    case 0x10:  // MAX_DATA
    case 0x12:
    case 0x13:  // MAX_STREAMS
    case 0x14:  // DATA_BLOCKED
    case 0x16:
    case 0x17:  // STREAMS_BLOCKED
    case 0x19:  // RETIRE_CONNECTION_ID
      return SkipVarInts(data, 1);
    case 0x11:  // MAX_STREAM_DATA
    case 0x15:  // STREAM_DATA_BLOCKED
      return SkipVarInts(data, 2);
    case 0x18:
      return SkipNewConnectionId(data);
    case 0x1a:  // PATH_CHALLENGE
    case 0x1b:  // PATH_RESPONSE
      return SkipBytes(data, 8);
    case 0x1c:  // CONNECTION_CLOSE with the frame type
      return SkipVarInts(data, 2) && SkipLengthPrefixed(data);
    case 0x1d:
      return SkipVarInts(data, 1) && SkipLengthPrefixed(data);
    case 0x30:  // DATAGRAM to the end of the packet
      data->remove_prefix(data->size());
      return true;
    case 0x31:
      return SkipLengthPrefixed(data);
  }
  return false;
}

// A STREAM frame's range; the data runs to the end of the packet without
// a length.
bool ReadStream(std::string_view* data, uint64_t type, QuicDataRange* range) {
  if (!ReadQuicVarInt(data, &range->stream_id)) return false;
  if ((type & 0x04) && !ReadQuicVarInt(data, &range->offset)) return false;
  if (!(type & 0x02)) {
    range->length = data->size();
    data->remove_prefix(data->size());
    return true;
  }
  return ReadQuicVarInt(data, &range->length) && SkipBytes(data, range->length);
}

}  // namespace

std::vector<QuicDataRange> FindDataRanges(std::string_view payload) {
  std::vector<QuicDataRange> found;
  uint64_t type = 0;
  while (ReadQuicVarInt(&payload, &type)) {
    QuicDataRange range;
    if (type >= 0x08 && type <= 0x0f) {
      if (!ReadStream(&payload, type, &range)) break;
      found.push_back(range);
      continue;
    }
    if (type == 0x06) {
      range.crypto = true;
      if (!ReadQuicVarInt(&payload, &range.offset) ||
          !ReadQuicVarInt(&payload, &range.length) ||
          !SkipBytes(&payload, range.length)) {
        break;
      }
      found.push_back(range);
      continue;
    }
    if (type == 0x05) {
      if (!SkipVarInts(&payload, 2)) break;
      continue;
    }
    if (!SkipFrame(&payload, type)) break;
  }
  return found;
}

std::vector<QuicStopSendingFrame> FindStopSendingFrames(std::string_view payload) {
  std::vector<QuicStopSendingFrame> found;
  uint64_t type = 0;
  while (ReadQuicVarInt(&payload, &type)) {
    if (type == 0x05) {
      QuicStopSendingFrame frame;
      if (!ReadQuicVarInt(&payload, &frame.stream_id) ||
          !ReadQuicVarInt(&payload, &frame.error_code)) {
        break;
      }
      found.push_back(frame);
      continue;
    }
    if (!SkipFrame(&payload, type)) break;
  }
  return found;
}

}  // namespace net
