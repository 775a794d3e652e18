#include "net/spdy/http2_frame_encoder.h"

#include <algorithm>

#include "base/check_op.h"

namespace net {
namespace {

void AppendU32(uint32_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void AppendU16(uint16_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

constexpr uint8_t Type(SpdyFrameType type) {
  return static_cast<uint8_t>(type);
}

void AppendPriorityFields(uint32_t parent, bool exclusive, int weight,
                          std::string* out) {
  CHECK(weight >= 1 && weight <= 256) << weight;
  AppendU32((parent & kStreamIdMask) | (exclusive ? 0x80000000u : 0), out);
  out->push_back(static_cast<char>(weight - 1));
}

// The payload of a frame that may be padded: pad length, body, zeros.
std::string Padded(bool padded, uint8_t padding_length, std::string body) {
  if (!padded) return body;
  std::string out(1, static_cast<char>(padding_length));
  out += body;
  out.append(padding_length, '\0');
  return out;
}

size_t UncompressedSize(const Http2HeaderBlock& block) {
  size_t size = 0;
  for (const auto& [name, value] : block) size += name.size() + value.size();
  return size;
}

}  // namespace

void AppendFrameHeader(uint32_t length, uint8_t type, uint8_t flags,
                       uint32_t stream_id, std::string* out) {
  CHECK_LE(length, kMaxAllowedFrameSize);
  out->push_back(static_cast<char>(length >> 16));
  out->push_back(static_cast<char>(length >> 8));
  out->push_back(static_cast<char>(length));
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(flags));
  AppendU32(stream_id & kStreamIdMask, out);
}

Http2FrameEncoder::Http2FrameEncoder() = default;
Http2FrameEncoder::~Http2FrameEncoder() = default;

std::string Http2FrameEncoder::SerializeFrame(const SpdyFrameIR& frame) {
  return std::visit([this](const auto& ir) { return Serialize(ir); }, frame);
}

void Http2FrameEncoder::Report(uint32_t stream_id, uint8_t type,
                               size_t payload_length, size_t frame_length) {
  if (debug_visitor_)
    debug_visitor_->OnSendCompressedFrame(stream_id, type, payload_length,
                                          frame_length);
}

std::string Http2FrameEncoder::Serialize(const SpdyDataIR& ir) {
  std::string payload = Padded(ir.padded, ir.padding_length, ir.data);
  std::string out;
  uint8_t flags = (ir.fin ? kFlagEndStream : 0) | (ir.padded ? kFlagPadded : 0);
  AppendFrameHeader(static_cast<uint32_t>(payload.size()),
                    Type(SpdyFrameType::DATA), flags, ir.stream_id, &out);
  out += payload;
  Report(ir.stream_id, Type(SpdyFrameType::DATA), payload.size(), out.size());
  return out;
}

std::string Http2FrameEncoder::SerializeHeaderBlock(
    uint8_t type, uint8_t flags, uint32_t stream_id, std::string fields,
    const Http2HeaderBlock& block, bool padded, uint8_t padding_length) {
  std::string encoded = hpack_.EncodeHeaderBlock(block);
  size_t overhead = fields.size() + (padded ? 1 + padding_length : 0);
  CHECK_LE(overhead, max_frame_size_);
  size_t first = std::min(encoded.size(), max_frame_size_ - overhead);
  bool one_frame = first == encoded.size();
  std::string out;
  std::string payload = Padded(padded, padding_length,
                               fields + encoded.substr(0, first));
  flags |= (padded ? kFlagPadded : 0) | (one_frame ? kFlagEndHeaders : 0);
  AppendFrameHeader(static_cast<uint32_t>(payload.size()), type, flags,
                    stream_id, &out);
  out += payload;
  for (size_t at = first; at < encoded.size();) {
    size_t piece = std::min<size_t>(encoded.size() - at, max_frame_size_);
    bool last = at + piece == encoded.size();
    AppendFrameHeader(static_cast<uint32_t>(piece),
                      Type(SpdyFrameType::CONTINUATION),
                      last ? kFlagEndHeaders : 0, stream_id, &out);
    out.append(encoded, at, piece);
    at += piece;
  }
  Report(stream_id, type, UncompressedSize(block), out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyHeadersIR& ir) {
  std::string fields;
  uint8_t flags = ir.fin ? kFlagEndStream : 0;
  if (ir.has_priority) {
    flags |= kFlagPriority;
    AppendPriorityFields(ir.parent_stream_id, ir.exclusive, ir.weight,
                         &fields);
  }
  return SerializeHeaderBlock(Type(SpdyFrameType::HEADERS), flags,
                              ir.stream_id, std::move(fields),
                              ir.header_block, ir.padded, ir.padding_length);
}

std::string Http2FrameEncoder::Serialize(const SpdyPushPromiseIR& ir) {
  std::string fields;
  AppendU32(ir.promised_stream_id & kStreamIdMask, &fields);
  return SerializeHeaderBlock(Type(SpdyFrameType::PUSH_PROMISE), 0,
                              ir.stream_id, std::move(fields),
                              ir.header_block, ir.padded, ir.padding_length);
}

std::string Http2FrameEncoder::Serialize(const SpdyPriorityIR& ir) {
  std::string out;
  AppendFrameHeader(5, Type(SpdyFrameType::PRIORITY), 0, ir.stream_id, &out);
  AppendPriorityFields(ir.parent_stream_id, ir.exclusive, ir.weight, &out);
  Report(ir.stream_id, Type(SpdyFrameType::PRIORITY), 5, out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyRstStreamIR& ir) {
  std::string out;
  AppendFrameHeader(4, Type(SpdyFrameType::RST_STREAM), 0, ir.stream_id,
                    &out);
  AppendU32(ir.error_code, &out);
  Report(ir.stream_id, Type(SpdyFrameType::RST_STREAM), 4, out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdySettingsIR& ir) {
  std::string payload;
  if (!ir.is_ack) {
    for (const auto& [id, value] : ir.values) {
      AppendU16(id, &payload);
      AppendU32(value, &payload);
    }
  }
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(payload.size()),
                    Type(SpdyFrameType::SETTINGS), ir.is_ack ? kFlagAck : 0,
                    0, &out);
  out += payload;
  Report(0, Type(SpdyFrameType::SETTINGS), payload.size(), out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyPingIR& ir) {
  std::string out;
  AppendFrameHeader(8, Type(SpdyFrameType::PING), ir.is_ack ? kFlagAck : 0,
                    0, &out);
  AppendU32(static_cast<uint32_t>(ir.unique_id >> 32), &out);
  AppendU32(static_cast<uint32_t>(ir.unique_id), &out);
  Report(0, Type(SpdyFrameType::PING), 8, out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyGoAwayIR& ir) {
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(8 + ir.debug_data.size()),
                    Type(SpdyFrameType::GOAWAY), 0, 0, &out);
  AppendU32(ir.last_good_stream_id & kStreamIdMask, &out);
  AppendU32(ir.error_code, &out);
  out += ir.debug_data;
  Report(0, Type(SpdyFrameType::GOAWAY), out.size() - kFrameHeaderSize,
         out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyWindowUpdateIR& ir) {
  std::string out;
  AppendFrameHeader(4, Type(SpdyFrameType::WINDOW_UPDATE), 0, ir.stream_id,
                    &out);
  AppendU32(ir.delta & kStreamIdMask, &out);
  Report(ir.stream_id, Type(SpdyFrameType::WINDOW_UPDATE), 4, out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyContinuationIR& ir) {
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(ir.encoded_fragment.size()),
                    Type(SpdyFrameType::CONTINUATION),
                    ir.end_headers ? kFlagEndHeaders : 0, ir.stream_id, &out);
  out += ir.encoded_fragment;
  Report(ir.stream_id, Type(SpdyFrameType::CONTINUATION),
         ir.encoded_fragment.size(), out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyAltSvcIR& ir) {
  CHECK_LE(ir.origin.size(), 0xffffu);
  std::string payload;
  AppendU16(static_cast<uint16_t>(ir.origin.size()), &payload);
  payload += ir.origin;
  payload += ir.value;
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(payload.size()),
                    Type(SpdyFrameType::ALTSVC), 0, ir.stream_id, &out);
  out += payload;
  Report(ir.stream_id, Type(SpdyFrameType::ALTSVC), payload.size(),
         out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyPriorityUpdateIR& ir) {
  std::string payload;
  AppendU32(ir.prioritized_stream_id & kStreamIdMask, &payload);
  payload += ir.field_value;
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(payload.size()),
                    Type(SpdyFrameType::PRIORITY_UPDATE), 0, 0, &out);
  out += payload;
  Report(0, Type(SpdyFrameType::PRIORITY_UPDATE), payload.size(),
         out.size());
  return out;
}

std::string Http2FrameEncoder::Serialize(const SpdyUnknownIR& ir) {
  std::string out;
  AppendFrameHeader(static_cast<uint32_t>(ir.payload.size()), ir.type,
                    ir.flags, ir.stream_id, &out);
  out += ir.payload;
  Report(ir.stream_id, ir.type, ir.payload.size(), out.size());
  return out;
}

}  // namespace net
