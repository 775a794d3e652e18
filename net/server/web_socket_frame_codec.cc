#include "net/server/web_socket_frame_codec.h"

#include <algorithm>
#include <cstdint>

#include "base/check.h"
#include "base/logging.h"
#include "net/server/web_socket_extension.h"

namespace net {

namespace {

constexpr uint8_t kFinalBit = 0x80;
constexpr uint8_t kReserved1Bit = 0x40;  // Per-message compression.
constexpr uint8_t kReserved2Bit = 0x20;
constexpr uint8_t kReserved3Bit = 0x10;
constexpr uint8_t kOpCodeMask = 0x0F;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kPayloadLengthMask = 0x7F;
constexpr uint8_t kTwoByteLength = 126;
constexpr uint8_t kEightByteLength = 127;
constexpr size_t kMaskingKeySize = 4;
constexpr size_t kMaxControlPayload = 125;
constexpr int kDefaultWindowBits = 15;

uint64_t ReadBigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

void EncodeFrame(uint8_t op_code, bool compressed, std::string_view payload,
                 std::string* frame) {
  frame->clear();
  frame->push_back(static_cast<char>(kFinalBit | op_code |
                                     (compressed ? kReserved1Bit : 0)));
  const uint64_t size = payload.size();
  if (size <= 125) {
    frame->push_back(static_cast<char>(size));
  } else {
    const int length_bytes = size <= 0xFFFF ? 2 : 8;
    frame->push_back(
        static_cast<char>(length_bytes == 2 ? kTwoByteLength : kEightByteLength));
    for (int i = length_bytes - 1; i >= 0; --i)
      frame->push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  }
  frame->append(payload);
}

}  // namespace

WebSocketFrameCodec::WebSocketFrameCodec(
    std::unique_ptr<WebSocketCompressor> compressor,
    std::unique_ptr<WebSocketDecompressor> decompressor)
    : compressor_(std::move(compressor)),
      decompressor_(std::move(decompressor)) {}

WebSocketFrameCodec::~WebSocketFrameCodec() = default;

std::unique_ptr<WebSocketFrameCodec> WebSocketFrameCodec::CreateServer() {
  return std::unique_ptr<WebSocketFrameCodec>(
      new WebSocketFrameCodec(nullptr, nullptr));
}

std::unique_ptr<WebSocketFrameCodec> WebSocketFrameCodec::CreateServer(
    std::string_view extensions, DeflateParameters* parameters) {
  std::vector<WebSocketExtension> offers =
      WebSocketExtensionListParser::Parse(extensions);
  if (offers.empty()) return nullptr;
  for (const WebSocketExtension& offer : offers) {
    DeflateParameters response;
    std::string failure;
    if (!ParsePermessageDeflateParameters(offer, &response, &failure))
      continue;
    if (response.client_max_window_bits.specified &&
        !response.client_max_window_bits.has_value) {
      response.client_max_window_bits.bits = kDefaultWindowBits;
      response.client_max_window_bits.has_value = true;
    }
    auto compressor = std::make_unique<WebSocketCompressor>(
        response.server_context_takeover_mode);
    auto decompressor = std::make_unique<WebSocketDecompressor>(
        kInflateChunkSize, kInflateChunkSize);
    const DeflateParameters::WindowBits& server = response.server_max_window_bits;
    const DeflateParameters::WindowBits& client = response.client_max_window_bits;
    if (!compressor->Initialize(server.specified && server.has_value
                                    ? server.bits
                                    : kDefaultWindowBits) ||
        !decompressor->Initialize(client.has_value ? client.bits
                                                   : kDefaultWindowBits)) {
      continue;
    }
    *parameters = response;
    return std::unique_ptr<WebSocketFrameCodec>(new WebSocketFrameCodec(
        std::move(compressor), std::move(decompressor)));
  }
  return CreateServer();
}

FrameReadResult WebSocketFrameCodec::DecodeFrame(std::string_view bytes,
                                                 size_t* consumed,
                                                 std::string* message) {
  if (bytes.size() < 2) return FrameReadResult::kIncomplete;
  const uint8_t first = static_cast<uint8_t>(bytes[0]);
  const uint8_t second = static_cast<uint8_t>(bytes[1]);
  const bool final = first & kFinalBit;
  const bool compressed = first & kReserved1Bit;
  if (first & (kReserved2Bit | kReserved3Bit)) return FrameReadResult::kError;
  const int op_code = first & kOpCodeMask;
  const bool is_control = op_code == kOpCodeClose || op_code == kOpCodePing ||
                          op_code == kOpCodePong;
  if (!is_control && op_code != kOpCodeText &&
      op_code != kOpCodeContinuation) {
    return FrameReadResult::kError;
  }
  if (!(second & kMaskBit)) return FrameReadResult::kError;

  size_t header_size = 2;
  uint64_t payload_size = second & kPayloadLengthMask;
  if (payload_size == kTwoByteLength || payload_size == kEightByteLength) {
    const size_t length_bytes = payload_size == kTwoByteLength ? 2 : 8;
    if (bytes.size() < header_size + length_bytes)
      return FrameReadResult::kIncomplete;
    payload_size = ReadBigEndian(bytes.substr(header_size, length_bytes));
    header_size += length_bytes;
    if (payload_size >> 63) return FrameReadResult::kError;
  }
  // A control frame may not be fragmented, compressed or longer than 125
  // bytes, and a close payload holds nothing or a 2-byte status first.
  if (is_control && (!final || compressed || payload_size > kMaxControlPayload ||
                     (op_code == kOpCodeClose && payload_size == 1))) {
    return FrameReadResult::kError;
  }
  // Refuse a frame that could never be accepted before waiting for it.
  if (payload_size > max_message_size_ - std::min(pending_size_, max_message_size_)) {
    LOG(ERROR) << "WebSocket message exceeds " << max_message_size_ << " bytes";
    return FrameReadResult::kError;
  }
  if (bytes.size() - header_size < kMaskingKeySize + payload_size)
    return FrameReadResult::kIncomplete;

  std::string_view mask = bytes.substr(header_size, kMaskingKeySize);
  std::string payload(bytes.substr(header_size + kMaskingKeySize, payload_size));
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
  *consumed = header_size + kMaskingKeySize + payload_size;

  switch (op_code) {
    case kOpCodePing:
      *message = std::move(payload);
      return FrameReadResult::kPing;
    case kOpCodePong:
      return FrameReadResult::kPong;
    case kOpCodeClose:
      return FrameReadResult::kClose;
    default:
      return AddDataFrame(final, compressed, std::move(payload), message);
  }
}

FrameReadResult WebSocketFrameCodec::AddDataFrame(bool final, bool compressed,
                                                  std::string payload,
                                                  std::string* message) {
  if (pending_fragments_.empty()) current_message_compressed_ = compressed;
  if (pending_fragments_.size() >= kMaxFragments) {
    LOG(ERROR) << "WebSocket message has more than " << kMaxFragments
               << " fragments";
    return FrameReadResult::kError;
  }
  pending_size_ += payload.size();
  pending_fragments_.push_back(std::move(payload));
  if (!final) return FrameReadResult::kFragment;

  if (pending_fragments_.size() == 1) {
    // The usual unfragmented message is handed on without a copy.
    *message = std::move(pending_fragments_.front());
  } else {
    message->clear();
    message->reserve(pending_size_);
    for (const std::string& fragment : pending_fragments_) *message += fragment;
  }
  pending_fragments_.clear();
  pending_size_ = 0;
  if (current_message_compressed_ && !Inflate(message))
    return FrameReadResult::kError;
  return FrameReadResult::kFinalFrame;
}

void WebSocketFrameCodec::EncodeTextFrame(std::string_view message,
                                          std::string* frame) {
  std::string deflated;
  if (Deflate(message, &deflated)) {
    EncodeFrame(kOpCodeText, true, deflated, frame);
  } else {
    EncodeFrame(kOpCodeText, false, message, frame);
  }
}

void WebSocketFrameCodec::EncodePongFrame(std::string_view payload,
                                          std::string* frame) {
  EncodeFrame(kOpCodePong, false, payload, frame);
}

void WebSocketFrameCodec::EncodeCloseFrame(std::string_view payload,
                                           std::string* frame) {
  EncodeFrame(kOpCodeClose, false, payload, frame);
}

bool WebSocketFrameCodec::Inflate(std::string* message) {
  if (!decompressor_) return false;
  const std::string compressed = std::move(*message);
  switch (decompressor_->InflateMessage(compressed, max_message_size_,
                                        message)) {
    case WebSocketDecompressor::Result::kOk:
      return true;
    case WebSocketDecompressor::Result::kTooLarge:
      LOG(ERROR) << "WebSocket message inflates beyond " << max_message_size_
                 << " bytes";
      return false;
    case WebSocketDecompressor::Result::kError:
      return false;
  }
  return false;
}

bool WebSocketFrameCodec::Deflate(std::string_view message,
                                  std::string* output) {
  if (!compressor_) return false;
  const bool added = compressor_->AddBytes(message);
  const bool finished = compressor_->Finish();
  if (!added || !finished) return false;
  *output = compressor_->GetOutput(compressor_->CurrentOutputSize());
  return true;
}

}  // namespace net
