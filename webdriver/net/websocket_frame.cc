#include "webdriver/net/websocket_frame.h"

#include <algorithm>

#include "base/rand_util.h"

namespace webdriver {

namespace {

constexpr uint64_t kMaxPayload = uint64_t{1} << 31;

// The whole header at the front of `bytes`, or nothing while incomplete.
// Sets `*refused` with the decoder status for a header it must refuse.
std::optional<FrameHeader> ParseHeader(const std::string& bytes,
                                       size_t* header_size, int* refused) {
  if (bytes.size() < 2) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  FrameHeader header;
  header.final = byte(0) & 0x80;
  header.reserved1 = byte(0) & 0x40;
  header.reserved2 = byte(0) & 0x20;
  header.reserved3 = byte(0) & 0x10;
  header.opcode = byte(0) & 0x0f;
  header.masked = byte(1) & 0x80;
  const uint8_t length7 = byte(1) & 0x7f;
  size_t size = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) +
                (header.masked ? 4 : 0);
  if (bytes.size() < size) return std::nullopt;
  size_t pos = 2;
  if (length7 == 126) {
    header.payload_length = (uint64_t{byte(2)} << 8) | byte(3);
    pos = 4;
    if (header.payload_length < 126) *refused = WebSocketFrameDecoder::kStatusProtocolError;
  } else if (length7 == 127) {
    for (int i = 0; i < 8; ++i)
      header.payload_length = (header.payload_length << 8) | byte(2 + i);
    pos = 10;
    if (header.payload_length <= 0xffff)
      *refused = WebSocketFrameDecoder::kStatusProtocolError;
    else if (header.payload_length >= kMaxPayload)
      *refused = WebSocketFrameDecoder::kStatusMessageTooBig;
  } else {
    header.payload_length = length7;
  }
  if (header.masked)
    for (int i = 0; i < 4; ++i) header.masking_key[i] = byte(pos + i);
  *header_size = size;
  return header;
}

}  // namespace

size_t FrameHeaderSize(const FrameHeader& header) {
  size_t size = 2;
  if (header.payload_length >= 126 && header.payload_length <= 0xffff)
    size += 2;
  else if (header.payload_length > 0xffff)
    size += 8;
  if (header.masked) size += 4;
  return size;
}

size_t EncodeWebSocketFrameHeader(const FrameHeader& header,
                                  const WebSocketMaskingKey& masking_key,
                                  uint8_t* output, size_t output_size) {
  const size_t size = FrameHeaderSize(header);
  if (output_size < size) return 0;
  output[0] = (header.final ? 0x80 : 0) | (header.reserved1 ? 0x40 : 0) |
              (header.reserved2 ? 0x20 : 0) | (header.reserved3 ? 0x10 : 0) |
              (header.opcode & 0x0f);
  const uint8_t mask_bit = header.masked ? 0x80 : 0;
  size_t pos = 2;
  if (header.payload_length < 126) {
    output[1] = mask_bit | static_cast<uint8_t>(header.payload_length);
  } else if (header.payload_length <= 0xffff) {
    output[1] = mask_bit | 126;
    output[2] = static_cast<uint8_t>(header.payload_length >> 8);
    output[3] = static_cast<uint8_t>(header.payload_length);
    pos = 4;
  } else {
    output[1] = mask_bit | 127;
    for (int i = 0; i < 8; ++i)
      output[2 + i] = static_cast<uint8_t>(header.payload_length >> (56 - 8 * i));
    pos = 10;
  }
  if (header.masked) std::copy(masking_key.begin(), masking_key.end(), output + pos);
  return size;
}

WebSocketMaskingKey NewWebSocketMaskingKey() {
  WebSocketMaskingKey key;
  base::FillRandomBytes(key.data(), key.size());
  return key;
}

void XorMaskPayload(const WebSocketMaskingKey& key, uint64_t offset,
                    char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] ^= key[(offset + i) % 4];
}

bool WebSocketFrameDecoder::Decode(const char* bytes, size_t length,
                                   std::vector<FrameChunk>* chunks) {
  size_t pos = 0;
  // Whether chunks->back() is the open chunk of the current frame.
  bool have_current = false;
  while (status_ == kStatusOk && pos < length) {
    if (!in_payload_) {
      // Headers are at most 14 bytes: taking them byte by byte keeps the
      // payload bytes in place.
      header_bytes_.push_back(bytes[pos++]);
      size_t header_size = 0;
      int refused = kStatusOk;
      std::optional<FrameHeader> header =
          ParseHeader(header_bytes_, &header_size, &refused);
      if (!header) continue;
      header_bytes_.clear();
      if (refused != kStatusOk) {
        status_ = refused;
        break;
      }
      remaining_ = header->payload_length;
      in_payload_ = remaining_ > 0;
      FrameChunk chunk;
      chunk.header = *header;
      chunk.final_chunk = !in_payload_;
      chunks->push_back(std::move(chunk));
      have_current = in_payload_;
      continue;
    }
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(remaining_, length - pos));
    if (!have_current) {
      chunks->push_back(FrameChunk());
      have_current = true;
    }
    chunks->back().payload.append(bytes + pos, take);
    pos += take;
    remaining_ -= take;
    if (remaining_ == 0) {
      chunks->back().final_chunk = true;
      in_payload_ = false;
      have_current = false;
    }
  }
  return status_ == kStatusOk;
}

}  // namespace webdriver
