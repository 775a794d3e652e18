#include "net/server/web_socket_frame_codec.h"

#include <algorithm>
#include <cstdint>

#include "base/check.h"
#include "base/logging.h"
#include "net/websockets/websocket_extension.h"

namespace net {

namespace {

constexpr size_t kMaxControlPayload = 125;
constexpr int kDefaultWindowBits = 15;

void EncodeFrame(int op_code, bool compressed, std::string_view payload,
                 std::string* frame) {
  WebSocketFrameHead head(op_code);
  head.final = true;
  head.reserved1 = compressed;
  head.payload_length = payload.size();
  frame->assign(WebSocketFrameHeaderLength(head), '\0');
  // The buffer is sized by WebSocketFrameHeaderLength, so the header fits.
  (void)EncodeWebSocketFrameHeader(head, {}, frame->data(), frame->size());
  frame->append(payload);
}

// What the head of the frame at the start of some bytes says.
enum class HeadStatus {
  kIncomplete,
  kComplete,
  // A length not written in its shortest form.
  kLongerFormThanNeeded,
  // An 8-byte length with its top bit set, which no frame may have.
  kLengthTopBitSet,
};

// Reads the head of the frame at the start of `bytes` as far as the mask
// key: `*head` without its key, `*header_length` the bytes before the key.
// The key is left to the caller, so that a length beyond the limits is
// refused before the key arrives. Any length up to 2^63 - 1 is read: how
// long a frame may be is the caller's bound, not the wire's.
HeadStatus DecodeHead(std::string_view bytes, WebSocketFrameHead* head,
                      size_t* header_length) {
  constexpr size_t kLength16 = 126;
  constexpr size_t kLength64 = 127;
  if (bytes.size() < 2) return HeadStatus::kIncomplete;
  const uint8_t first = static_cast<uint8_t>(bytes[0]);
  const uint8_t second = static_cast<uint8_t>(bytes[1]);
  const uint8_t length_code = second & 0x7F;
  uint64_t length = length_code;
  size_t size = 2;
  if (length_code == kLength16 || length_code == kLength64) {
    const size_t width = length_code == kLength16 ? 2 : 8;
    if (bytes.size() < size + width) return HeadStatus::kIncomplete;
    length = 0;
    for (size_t i = 0; i < width; ++i)
      length = (length << 8) | static_cast<uint8_t>(bytes[size + i]);
    size += width;
    if (width == 8 && (length >> 63) != 0) return HeadStatus::kLengthTopBitSet;
    // RFC 6455 asks for the shortest form of every length.
    const uint64_t shortest = width == 2 ? kLength16 : uint64_t{0x10000};
    if (length < shortest) return HeadStatus::kLongerFormThanNeeded;
  }
  *head = WebSocketFrameHead(first & 0x0F);
  head->final = first & 0x80;
  head->reserved1 = first & 0x40;
  head->reserved2 = first & 0x20;
  head->reserved3 = first & 0x10;
  head->masked = second & 0x80;
  head->payload_length = length;
  *header_length = size;
  return HeadStatus::kComplete;
}

}  // namespace

WebSocketFrameCodec::WebSocketFrameCodec(
    std::unique_ptr<WebSocketCompressor> compressor,
    std::unique_ptr<WebSocketDecompressor> decompressor)
    : compressor_(std::move(compressor)),
      decompressor_(std::move(decompressor)) {}

WebSocketFrameCodec::~WebSocketFrameCodec() = default;

namespace {

constexpr std::string_view kPermessageDeflateName = "permessage-deflate";

}  // namespace

std::unique_ptr<WebSocketFrameCodec> WebSocketFrameCodec::CreateServer() {
  return std::unique_ptr<WebSocketFrameCodec>(
      new WebSocketFrameCodec(nullptr, nullptr));
}

std::unique_ptr<WebSocketFrameCodec> WebSocketFrameCodec::CreateServer(
    std::string_view extensions, DeflateParameters* parameters,
    std::string* failure) {
  std::vector<WebSocketExtension> offers =
      WebSocketExtensionListParser::Parse(extensions);
  if (offers.empty()) {
    *failure = "Sec-WebSocket-Extensions is malformed";
    return nullptr;
  }
  std::string malformed_offer;
  for (const WebSocketExtension& offer : offers) {
    DeflateParameters response;
    std::string offer_failure;
    if (!ParsePermessageDeflateParameters(offer, &response, &offer_failure)) {
      if (offer.name == kPermessageDeflateName && malformed_offer.empty())
        malformed_offer = std::move(offer_failure);
      continue;
    }
    if (response.client_max_window_bits.specified &&
        !response.client_max_window_bits.has_value) {
      response.client_max_window_bits.bits = kDefaultWindowBits;
      response.client_max_window_bits.has_value = true;
    }
    auto compressor = std::make_unique<WebSocketCompressor>(
        response.server_context_mode);
    auto decompressor = std::make_unique<WebSocketDecompressor>(
        kInflateChunkSize, kInflateChunkSize);
    const WindowBitsSetting& server = response.server_max_window_bits;
    const WindowBitsSetting& client = response.client_max_window_bits;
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
  if (!malformed_offer.empty()) {
    *failure = "Sec-WebSocket-Extensions offers permessage-deflate in a "
               "malformed form: " + malformed_offer;
    return nullptr;
  }
  return CreateServer();
}

FrameReadResult WebSocketFrameCodec::DecodeFrame(std::string_view bytes,
                                                 size_t* consumed,
                                                 std::string* message) {
  WebSocketFrameHead head;
  size_t header_size = 0;
  switch (DecodeHead(bytes, &head, &header_size)) {
    case HeadStatus::kIncomplete:
      return FrameReadResult::kIncomplete;
    case HeadStatus::kLongerFormThanNeeded:
      return FrameReadResult::kError;
    case HeadStatus::kLengthTopBitSet:
      return FrameReadResult::kForbiddenLength;
    case HeadStatus::kComplete:
      break;
  }
  const bool final = head.final;
  const bool compressed = head.reserved1;
  if (head.reserved2 || head.reserved3) return FrameReadResult::kError;
  const int op_code = head.opcode;
  const bool is_control = IsWebSocketControlOpCode(op_code);
  if (!is_control && op_code != kOpCodeText &&
      op_code != kOpCodeContinuation) {
    return FrameReadResult::kError;
  }
  if (!head.masked) return FrameReadResult::kError;
  const uint64_t payload_size = head.payload_length;
  // A control frame may not be fragmented, compressed or longer than 125
  // bytes, and a close payload holds nothing or a 2-byte status first.
  if (is_control && (!final || compressed || payload_size > kMaxControlPayload ||
                     (op_code == kOpCodeClose && payload_size == 1))) {
    return FrameReadResult::kError;
  }
  // Refuse a frame that could never be accepted before waiting for it.
  if (!is_control &&
      payload_size >
          max_message_size_ - std::min(pending_size_, max_message_size_)) {
    LOG(ERROR) << "WebSocket message exceeds " << max_message_size_ << " bytes";
    DropMessage();
    return FrameReadResult::kMessageTooBig;
  }
  constexpr size_t kMaskKeySize = 4;
  if (bytes.size() - header_size < kMaskKeySize + payload_size)
    return FrameReadResult::kIncomplete;

  WebSocketMaskKey key;
  std::copy_n(bytes.data() + header_size, kMaskKeySize, key.begin());
  header_size += kMaskKeySize;
  std::string payload(bytes.substr(header_size, payload_size));
  ApplyWebSocketMask(key, 0, payload.data(), payload.size());
  *consumed = header_size + payload_size;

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
    DropMessage();
    return FrameReadResult::kMessageTooBig;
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
  DropMessage();
  if (current_message_compressed_) return Inflate(message);
  return FrameReadResult::kFinalFrame;
}

FrameReadResult WebSocketFrameCodec::SkipFrames(std::string_view bytes,
                                                size_t* consumed) {
  *consumed = 0;
  for (;;) {
    const size_t skipped = static_cast<size_t>(
        std::min<uint64_t>(skip_remaining_, bytes.size() - *consumed));
    skip_remaining_ -= skipped;
    *consumed += skipped;
    if (skip_remaining_ > 0) return FrameReadResult::kIncomplete;
    WebSocketFrameHead head;
    size_t header_size = 0;
    switch (DecodeHead(bytes.substr(*consumed), &head, &header_size)) {
      case HeadStatus::kIncomplete:
        return FrameReadResult::kIncomplete;
      // This end's close frame is out already: a head that does not
      // decode ends the connection without another.
      case HeadStatus::kLongerFormThanNeeded:
      case HeadStatus::kLengthTopBitSet:
        return FrameReadResult::kError;
      case HeadStatus::kComplete:
        break;
    }
    if (head.opcode == kOpCodeClose) return FrameReadResult::kClose;
    *consumed += header_size;
    // At most 4 + 2^63 - 1: no overflow.
    constexpr uint64_t kMaskKeySize = 4;
    skip_remaining_ = (head.masked ? kMaskKeySize : 0) + head.payload_length;
  }
}

void WebSocketFrameCodec::DropMessage() {
  pending_fragments_.clear();
  pending_size_ = 0;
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

FrameReadResult WebSocketFrameCodec::InflatedSize(
    const WebSocketDecompressor& decompressor, size_t* size) {
  if (decompressor.HoldsAllOutput()) {
    *size = decompressor.CurrentOutputSize();
  } else {
    // The rest is measured on a copy, so that the real output is still
    // there to be taken once its size is known.
    std::unique_ptr<WebSocketDecompressor> probe = decompressor.Clone();
    if (!probe) return FrameReadResult::kError;
    *size = 0;
    while (probe->CurrentOutputSize() > 0 && *size <= max_message_size_) {
      std::optional<std::string> chunk =
          probe->GetOutput(probe->CurrentOutputSize());
      if (!chunk) return FrameReadResult::kError;
      *size += chunk->size();
    }
  }
  if (*size > max_message_size_) {
    LOG(ERROR) << "WebSocket message inflates beyond " << max_message_size_
               << " bytes";
    return FrameReadResult::kMessageTooBig;
  }
  return FrameReadResult::kFinalFrame;
}

FrameReadResult WebSocketFrameCodec::Inflate(std::string* message) {
  if (!decompressor_) return FrameReadResult::kError;
  // Its size is known before it is taken, so that a message beyond the
  // limit is refused before it is copied out (the decompressor holds at
  // most one output chunk of it and its queued input), and the one taken
  // fills a buffer of exactly its size. A refused message ends the
  // connection, so the window it leaves behind serves no other.
  const std::string compressed = std::move(*message);
  if (!decompressor_->AddBytes(compressed.data(), compressed.size()) ||
      !decompressor_->Finish()) {
    return FrameReadResult::kError;
  }
  size_t size = 0;
  const FrameReadResult measured = InflatedSize(*decompressor_, &size);
  if (measured != FrameReadResult::kFinalFrame) return measured;
  message->clear();
  message->reserve(size);
  while (decompressor_->CurrentOutputSize() > 0) {
    std::optional<std::string> chunk =
        decompressor_->GetOutput(decompressor_->CurrentOutputSize());
    if (!chunk) return FrameReadResult::kError;
    message->append(*chunk);
  }
  return message->size() == size ? FrameReadResult::kFinalFrame
                                 : FrameReadResult::kError;
}

bool WebSocketFrameCodec::Deflate(std::string_view message,
                                  std::string* output) {
  if (!compressor_) return false;
  const bool added = compressor_->AddBytes(message.data(), message.size());
  const bool finished = compressor_->Finish();
  if (!added || !finished) return false;
  *output = compressor_->GetOutput(compressor_->CurrentOutputSize());
  return true;
}

}  // namespace net
