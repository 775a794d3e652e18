/*
 * Encodes and decodes WebSocket frame headers, masks payloads, reads close payloads and computes
 * the handshake's accept key. The decoder takes a byte stream cut at arbitrary points: Decode
 * completes a header kept in header_buffer_ or begins one with StartFrame, DecodeHeader turns the
 * bytes into current_head_, and DecodePayload emits pieces until frame_offset_ reaches the payload
 * length. The first error sticks in error_code_ and makes later Decode calls return false. Payload
 * bytes come out as received, so those of a masked frame still need ApplyWebSocketMask.
 */
#include "net/websockets/websocket_frame.h"

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "base/hash/sha1.h"
#include "base/rand_util.h"
#include "net/websockets/streaming_utf8_validator.h"

namespace net {

namespace {

constexpr uint8_t kFinalBit = 0x80;
constexpr uint8_t kReserved1Bit = 0x40;
constexpr uint8_t kReserved2Bit = 0x20;
constexpr uint8_t kReserved3Bit = 0x10;
constexpr uint8_t kOpCodeMask = 0x0F;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kLengthMask = 0x7F;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr size_t kMaskKeyLength = 4;
constexpr uint64_t kMaxPayloadLength = uint64_t{1} << 31;
constexpr int kInvalidArgument = -4;
// Shorter spans are not worth aligning for.
constexpr size_t kMaskFastPathMinimum = 32;

uint64_t ReadBigEndian(const char* data, size_t size) {
  uint64_t value = 0;
  // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
  // overwrite the bits already shifted in. The bytes 0x01 0x2C give 300.
  for (size_t i = 0; i < size; ++i)
    value = (value << 8) | static_cast<uint8_t>(data[i]);
  return value;
}

}  // namespace

// Has to choose the length form by the same limits as EncodeWebSocketFrameHeader, which checks its
// buffer against this result. A masked frame of 126 bytes needs 2 + 2 + 4 = 8.
size_t WebSocketFrameHeaderLength(const WebSocketFrameHead& head) {
  size_t length = 2;
  if (head.payload_length > 0xFFFF)
    length += 8;
  else if (head.payload_length >= kLength16)
    length += 2;
  return head.masked ? length + kMaskKeyLength : length;
}

int EncodeWebSocketFrameHeader(const WebSocketFrameHead& head,
                               const WebSocketMaskKey& mask_key, char* buffer,
                               size_t buffer_size) {
  const size_t length = WebSocketFrameHeaderLength(head);
  if (buffer_size < length) return kInvalidArgument;
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  out[0] = (head.final ? kFinalBit : 0) | (head.reserved1 ? kReserved1Bit : 0) |
           (head.reserved2 ? kReserved2Bit : 0) |
           (head.reserved3 ? kReserved3Bit : 0) | (head.opcode & kOpCodeMask);
  const uint8_t mask_bit = head.masked ? kMaskBit : 0;
  size_t pos = 2;
  if (head.payload_length < kLength16) {
    out[1] = mask_bit | static_cast<uint8_t>(head.payload_length);
  } else {
    const size_t bytes = head.payload_length > 0xFFFF ? 8 : 2;
    out[1] = mask_bit | (bytes == 8 ? kLength64 : kLength16);
    for (size_t i = 0; i < bytes; ++i)
      out[pos++] = static_cast<uint8_t>(head.payload_length >> (8 * (bytes - 1 - i)));
  }
  if (head.masked) std::memcpy(out + pos, mask_key.data(), kMaskKeyLength);
  return static_cast<int>(length);
}

WebSocketMaskKey MakeRandomWebSocketMaskKey() {
  WebSocketMaskKey key;
  base::FillRandomBytes(key.data(), key.size());
  return key;
}

// XOR is its own inverse, so the same call masks and unmasks. frame_offset is the position of
// data[0] within the frame's payload, which lets a payload be handled in pieces: at offset 5 the
// first byte takes key[1].
void ApplyWebSocketMask(const WebSocketMaskKey& key, uint64_t frame_offset,
                        char* data, size_t size) {
  size_t i = 0;
  if (size > kMaskFastPathMinimum) {
    // Single bytes up to a 16-byte boundary, then 16 bytes at a time with
    // the key rotated to where the aligned span starts.
    while (reinterpret_cast<uintptr_t>(data + i) % 16 != 0) {
      data[i] ^= key[(frame_offset + i) % 4];
      ++i;
    }
    uint8_t wide[16];
    for (size_t j = 0; j < sizeof(wide); ++j)
      wide[j] = key[(frame_offset + i + j) % 4];
    uint64_t words[2];
    std::memcpy(words, wide, sizeof(words));
    // size - i cannot wrap: at least 33 bytes came in and aligning took at most 15. As 16 is a
    // multiple of the key's 4 bytes, the same rotated key fits each chunk.
    for (; size - i >= 16; i += 16) {
      uint64_t chunk[2];
      std::memcpy(chunk, data + i, sizeof(chunk));
      chunk[0] ^= words[0];
      chunk[1] ^= words[1];
      std::memcpy(data + i, chunk, sizeof(chunk));
    }
  }
  for (; i < size; ++i) data[i] ^= key[(frame_offset + i) % 4];
}

WebSocketClosePayload DecodeWebSocketClosePayload(const char* payload,
                                                  size_t size) {
  WebSocketClosePayload result;
  if (size == 0) {
    result.code = kWebSocketErrorNoStatusReceived;
    return result;
  }
  // Stands for each failure below; the received code replaces it only after the checks have
  // passed.
  result.code = kWebSocketErrorProtocolError;
  if (size == 1) {
    result.error =
        "Received a broken close frame with an invalid size of 1 byte.";
    return result;
  }
  const uint16_t code = static_cast<uint16_t>(ReadBigEndian(payload, 2));
  // Codes that stand for "no code" locally and must never be sent.
  if (code == 1005 || code == 1006 || code == 1015) {
    result.error =
        "Received a broken close frame containing a reserved status code.";
    return result;
  }
  const std::string_view reason(payload + 2, size - 2);
  if (!IsValidUtf8Text(reason)) {
    result.reason = "Invalid UTF-8 in Close frame";
    result.error = "Received a broken close frame containing invalid UTF-8.";
    return result;
  }
  result.code = code;
  result.reason = reason;
  return result;
}

std::string ComputeWebSocketAcceptKey(std::string_view key) {
  static constexpr std::string_view kGuid =
      "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string keyed(key);
  keyed += kGuid;
  // The key is hashed as the text it arrived as, not base64-decoded first. The digest is encoded
  // as its 20 raw bytes, which gives 28 characters.
  return base::EncodeBase64(base::SHA1HashString(keyed));
}

WebSocketFrameDecoder::WebSocketFrameDecoder() = default;
WebSocketFrameDecoder::~WebSocketFrameDecoder() = default;

// Returns the header's length and sets current_head_, or returns 0 and leaves current_head_ alone,
// both when bytes are missing and on an error. Callers therefore test error_code_ before they take
// 0 as a need for more bytes, and then call again with the header from its first byte.
size_t WebSocketFrameDecoder::DecodeHeader(const char* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t first = static_cast<uint8_t>(data[0]);
  const uint8_t second = static_cast<uint8_t>(data[1]);
  uint64_t length = second & kLengthMask;
  size_t header_length = 2;
  if (length == kLength16) {
    if (size < 4) return 0;
    length = ReadBigEndian(data + 2, 2);
    // RFC 6455 asks for the shortest form of every length.
    if (length < kLength16) {
      error_code_ = kWebSocketErrorProtocolError;
      return 0;
    }
    header_length = 4;
  } else if (length == kLength64) {
    if (size < 10) return 0;
    length = ReadBigEndian(data + 2, 8);
    // Signed, so that a set top bit counts as too short a form as well.
    if (static_cast<int64_t>(length) <= 0xFFFF) {
      error_code_ = kWebSocketErrorProtocolError;
      return 0;
    }
    if (length >= kMaxPayloadLength) {
      error_code_ = kWebSocketErrorMessageTooBig;
      return 0;
    }
    header_length = 10;
  }
  WebSocketMaskKey key = {};
  const bool masked = second & kMaskBit;
  if (masked) {
    if (size < header_length + kMaskKeyLength) return 0;
    std::memcpy(key.data(), data + header_length, kMaskKeyLength);
    header_length += kMaskKeyLength;
  }
  current_head_ = std::make_unique<WebSocketFrameHead>(first & kOpCodeMask);
  current_head_->final = first & kFinalBit;
  current_head_->reserved1 = first & kReserved1Bit;
  current_head_->reserved2 = first & kReserved2Bit;
  current_head_->reserved3 = first & kReserved3Bit;
  current_head_->masked = masked;
  current_head_->masking_key = key;
  current_head_->payload_length = length;
  return header_length;
}

// Takes at most what is left of the current frame, so bytes of the next frame stay in the chunk.
// It also runs with no bytes at hand, which yields an empty piece for a header that ends the chunk
// and completes a frame of length 0.
void WebSocketFrameDecoder::DecodePayload(
    bool first_piece, const char** data, size_t* size,
    std::vector<WebSocketFramePiece>* pieces) {
  const uint64_t left = current_head_->payload_length - frame_offset_;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(left, *size));
  WebSocketFramePiece piece;
  if (first_piece)
    piece.head = std::make_unique<WebSocketFrameHead>(*current_head_);
  piece.payload = std::string_view(*data, take);
  *data += take;
  *size -= take;
  frame_offset_ += take;
  if (frame_offset_ == current_head_->payload_length) {
    piece.final_piece = true;
    current_head_.reset();
    frame_offset_ = 0;
  }
  pieces->push_back(std::move(piece));
}

// Called at a frame boundary. False means an error; a header cut short is a success with *complete
// false, its bytes kept in header_buffer_ and the chunk used up.
bool WebSocketFrameDecoder::StartFrame(const char** data, size_t* size,
                                       bool* complete) {
  const size_t header_length = DecodeHeader(*data, *size);
  if (error_code_ != kWebSocketNormalClosure) return false;
  *complete = header_length > 0;
  if (*complete) {
    *data += header_length;
    *size -= header_length;
  } else {
    header_buffer_.assign(*data, *data + *size);
    *size = 0;
  }
  return true;
}

bool WebSocketFrameDecoder::Decode(const char* data, size_t size,
                                   std::vector<WebSocketFramePiece>* pieces) {
  if (error_code_ != kWebSocketNormalClosure) return false;
  if (size == 0) return true;
  bool first_piece = false;
  if (!header_buffer_.empty()) {
    const size_t buffered = header_buffer_.size();
    // This may copy payload bytes along with the header. They are not lost, since only the
    // header's share of the chunk is skipped below.
    const size_t added = std::min(kMaxHeaderLength - buffered, size);
    header_buffer_.insert(header_buffer_.end(), data, data + added);
    const size_t header_length =
        DecodeHeader(header_buffer_.data(), header_buffer_.size());
    if (error_code_ != kWebSocketNormalClosure) return false;
    if (header_length == 0) return true;
    // The buffered bytes were too few for a header, so the difference is positive. With 1 byte
    // buffered and a 6-byte header, 5 bytes of the chunk are skipped.
    data += header_length - buffered;
    size -= header_length - buffered;
    header_buffer_.clear();
    first_piece = true;
  } else if (!current_head_) {
    if (!StartFrame(&data, &size, &first_piece)) return false;
    if (!first_piece) return true;
  }
  while (true) {
    DecodePayload(first_piece, &data, &size, pieces);
    if (size == 0) return true;
    first_piece = false;
    if (current_head_) continue;
    // On an error here, the pieces of the frames before it have already been added to pieces.
    if (!StartFrame(&data, &size, &first_piece)) return false;
    if (!first_piece) return true;
  }
}

}  // namespace net
