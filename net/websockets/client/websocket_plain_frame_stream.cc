#include "net/websockets/client/websocket_plain_frame_stream.h"

#include <cstring>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_event_type.h"

namespace net {

namespace {

constexpr uint64_t kMaxControlPayload = 125;
constexpr uint64_t kMaxWriteBatch = std::numeric_limits<int32_t>::max();

bool IsControl(int opcode) { return opcode >= kWebSocketOpCodeClose; }

void AddHeadEvent(const SourcedNetLog& net_log, NetLogEventType type,
                  const WebSocketFrameHead& head) {
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntryNow(type, net_log.source(), NetLogEventPhase::NONE,
                                 FrameHeadNetLogParams(head));
}

}  // namespace

int WebSocketCloseCodeToNetError(int close_code) {
  switch (close_code) {
    case 1000:
      return OK;
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1010:
    case 1011:
      return ERR_WS_PROTOCOL_ERROR;
    case 1005:
    case 1006:
      return ERR_CONNECTION_CLOSED;
    case 1009:
      return ERR_MSG_TOO_BIG;
    case 1015:
      return ERR_SSL_PROTOCOL_ERROR;
    default:
      return ERR_UNEXPECTED;
  }
}

base::DictValue FrameHeadNetLogParams(const WebSocketFrameHead& head) {
  base::DictValue params;
  params.SetBool("final", head.final)
      .SetBool("reserved1", head.reserved1)
      .SetBool("reserved2", head.reserved2)
      .SetBool("reserved3", head.reserved3)
      .SetInt("opcode", head.opcode)
      .SetBool("masked", head.masked)
      .SetDouble("payload_length", static_cast<double>(head.payload_length));
  return params;
}

WebSocketPlainFrameStream::WebSocketPlainFrameStream(
    std::unique_ptr<WebSocketTransportAdapter> transport,
    NetBufferRef<ResizableNetBuffer> leftover, std::string sub_protocol,
    std::string extensions, SourcedNetLog net_log,
    base::MonotonicClockSource* clock, TrafficAnnotation traffic_annotation)
    : read_buffer_(SizedNetBuffer::Create(
          ReadBufferSizeManager::kSmallReadBufferSize)),
      read_buffer_size_(ReadBufferSizeManager::kSmallReadBufferSize),
      transport_(std::move(transport)),
      leftover_(std::move(leftover)),
      sub_protocol_(std::move(sub_protocol)),
      extensions_(std::move(extensions)),
      net_log_(std::move(net_log)),
      traffic_annotation_(traffic_annotation),
      size_manager_(clock ? clock
                          : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      mask_key_generator_(MakeRandomWebSocketMaskKey) {
  if (leftover_ && leftover_->offset() == 0) leftover_ = nullptr;
}

WebSocketPlainFrameStream::~WebSocketPlainFrameStream() = default;

int WebSocketPlainFrameStream::ReadFrameChunks(WebSocketFrameRecords* frames,
                                               NetCompletionCallback callback) {
  CHECK(frames->empty());
  read_callback_ = std::move(callback);
  control_payloads_.clear();
  if (leftover_ && leftover_consumed_) leftover_ = nullptr;
  return ReadFrameChunksInternal(frames);
}

int WebSocketPlainFrameStream::ReadFrameChunksInternal(
    WebSocketFrameRecords* frames) {
  if (leftover_ && !leftover_consumed_) {
    leftover_consumed_ = true;
    std::vector<WebSocketFramePiece> pieces;
    const std::span<uint8_t> bytes = leftover_->SpanBeforeOffset();
    if (!decoder_.Decode(reinterpret_cast<const char*>(bytes.data()),
                         bytes.size(), &pieces)) {
      return WebSocketCloseCodeToNetError(decoder_.error_code());
    }
    if (!pieces.empty()) {
      const int result = ConvertPiecesToFrames(std::move(pieces), frames);
      if (result != ERR_IO_PENDING) return result;
    }
  }
  while (true) {
    UpdateReadBufferSize();
    size_manager_.OnReadStarted();
    const int result = transport_->Read(
        read_buffer_.get(), read_buffer_size_,
        base::BindSingleUse(&WebSocketPlainFrameStream::OnReadComplete, this,
                            frames));
    if (result == ERR_IO_PENDING) return result;
    const int handled = HandleReadResult(result, frames);
    if (handled != ERR_IO_PENDING) return handled;
  }
}

void WebSocketPlainFrameStream::UpdateReadBufferSize() {
  const ReadBufferSizeManager::BufferSize choice = size_manager_.choice();
  if (choice == allocated_size_) return;
  allocated_size_ = choice;
  read_buffer_size_ = choice == ReadBufferSizeManager::BufferSize::kLarge
                          ? ReadBufferSizeManager::kLargeReadBufferSize
                          : ReadBufferSizeManager::kSmallReadBufferSize;
  read_buffer_ = SizedNetBuffer::Create(read_buffer_size_);
  if (net_log_.IsCapturing()) {
    net_log_.AddEventWithIntParams(
        NetLogEventType::WEBSOCKET_READ_BUFFER_SIZE_CHANGED,
        "read_buffer_size_in_bytes", read_buffer_size_);
  }
}

int WebSocketPlainFrameStream::HandleReadResult(int result,
                                                WebSocketFrameRecords* frames) {
  if (result < 0) return result;
  if (result == 0) return ERR_CONNECTION_CLOSED;
  size_manager_.OnReadCompleted(result);
  std::vector<WebSocketFramePiece> pieces;
  if (!decoder_.Decode(read_buffer_->data(), static_cast<size_t>(result),
                       &pieces)) {
    return WebSocketCloseCodeToNetError(decoder_.error_code());
  }
  if (pieces.empty()) return ERR_IO_PENDING;
  return ConvertPiecesToFrames(std::move(pieces), frames);
}

int WebSocketPlainFrameStream::ConvertPiecesToFrames(
    std::vector<WebSocketFramePiece> pieces, WebSocketFrameRecords* frames) {
  const size_t before = frames->size();
  for (WebSocketFramePiece& piece : pieces) {
    if (piece.head) {
      AddHeadEvent(net_log_, NetLogEventType::WEBSOCKET_RECV_FRAME_HEADER,
                   *piece.head);
    }
    std::unique_ptr<WebSocketFrameRecord> record;
    const int result = assembler_.Add(std::move(piece), &record);
    if (result == ERR_IO_PENDING) continue;
    if (result != OK) return result;
    if (IsControl(record->head.opcode) && record->payload_size > 0) {
      // Control payloads may sit in the assembler's body buffer, which the
      // next frame reuses.
      auto copy = std::make_unique<char[]>(record->payload_size);
      std::memcpy(copy.get(), record->payload, record->payload_size);
      record->payload = copy.get();
      control_payloads_.push_back(std::move(copy));
    }
    frames->push_back(std::move(record));
  }
  return frames->size() > before ? OK : ERR_IO_PENDING;
}

void WebSocketPlainFrameStream::OnReadComplete(WebSocketFrameRecords* frames,
                                               int result) {
  result = HandleReadResult(result, frames);
  if (result == ERR_IO_PENDING) result = ReadFrameChunksInternal(frames);
  if (result == ERR_IO_PENDING) return;
  std::move(read_callback_).Run(result);
}

int WebSocketPlainFrameStream::FrameAssembler::Add(
    WebSocketFramePiece piece, std::unique_ptr<WebSocketFrameRecord>* record) {
  if (state_ == kBetweenFrames) {
    control_body_.clear();
    state_ = kFirstPiece;
    head_ = std::move(piece.head);
    unmasked_offset_ = 0;
  }
  CHECK(head_);
  const WebSocketFrameHead& head = *head_;
  if (IsControl(head.opcode) &&
      (!head.final || head.payload_length > kMaxControlPayload)) {
    return ERR_WS_PROTOCOL_ERROR;
  }
  const bool first = state_ == kFirstPiece;
  if (!first && !piece.final_piece && piece.payload.empty())
    return ERR_IO_PENDING;
  // The decoder hands out views into the stream's own read buffer, so the
  // payload may be unmasked where it lies.
  char* payload = const_cast<char*>(piece.payload.data());
  if (head.masked) {
    ApplyWebSocketMask(head.masking_key, unmasked_offset_, payload,
                       piece.payload.size());
  }
  unmasked_offset_ += piece.payload.size();
  if (first && piece.final_piece) {
    *record = MakeRecord(payload, piece.payload.size());
    state_ = kBetweenFrames;
    return OK;
  }
  if (!IsControl(head.opcode)) {
    *record = MakeRecord(payload, piece.payload.size());
    if (state_ == kInsideData) {
      (*record)->head.opcode = kWebSocketOpCodeContinuation;
      (*record)->head.reserved1 = false;
      (*record)->head.reserved2 = false;
      (*record)->head.reserved3 = false;
    }
    (*record)->head.final = head.final && piece.final_piece;
    state_ = piece.final_piece ? kBetweenFrames : kInsideData;
    return OK;
  }
  control_body_.insert(control_body_.end(), payload,
                       payload + piece.payload.size());
  if (!piece.final_piece) {
    state_ = kInsideControl;
    return ERR_IO_PENDING;
  }
  *record = MakeRecord(control_body_.data(), control_body_.size());
  state_ = kBetweenFrames;
  return OK;
}

std::unique_ptr<WebSocketFrameRecord>
WebSocketPlainFrameStream::FrameAssembler::MakeRecord(const char* payload,
                                                      size_t size) {
  auto record = std::make_unique<WebSocketFrameRecord>(head_->opcode);
  record->head = *head_;
  record->head.payload_length = size;
  record->payload = payload;
  record->payload_size = size;
  return record;
}

int WebSocketPlainFrameStream::WriteFrameChunks(WebSocketFrameRecords* frames,
                                                NetCompletionCallback callback) {
  uint64_t total = 0;
  for (const auto& frame : *frames) {
    frame->head.masked = true;
    frame->head.payload_length = frame->payload_size;
    total += frame->payload_size + WebSocketFrameHeaderLength(frame->head);
    // Refused rather than left to the caller: the buffer's size is an int.
    if (total > kMaxWriteBatch) return ERR_INVALID_ARGUMENT;
  }
  write_callback_ = std::move(callback);
  NetBufferRef<SizedNetBuffer> buffer =
      SizedNetBuffer::Create(static_cast<size_t>(total));
  char* out = buffer->data();
  size_t remaining = total;
  for (const auto& frame : *frames) {
    AddHeadEvent(net_log_, NetLogEventType::WEBSOCKET_SENT_FRAME_HEADER,
                 frame->head);
    const WebSocketMaskKey key = mask_key_generator_();
    const int header =
        EncodeWebSocketFrameHeader(frame->head, key, out, remaining);
    CHECK(header > 0);
    out += header;
    if (frame->payload_size > 0) {
      std::memcpy(out, frame->payload, frame->payload_size);
      ApplyWebSocketMask(key, 0, out, frame->payload_size);
    }
    out += frame->payload_size;
    remaining -= header + frame->payload_size;
  }
  write_buffer_ = ConsumableNetBuffer::Create(std::move(buffer),
                                               static_cast<int>(total));
  return WriteAll();
}

int WebSocketPlainFrameStream::WriteAll() {
  while (write_buffer_->size() > 0) {
    const int result = transport_->Write(
        write_buffer_.get(), write_buffer_->size(),
        base::BindSingleUse(&WebSocketPlainFrameStream::OnWriteComplete, this),
        traffic_annotation_);
    if (result < 0) return result;
    write_buffer_->Consume(result);
  }
  write_buffer_ = nullptr;
  return OK;
}

void WebSocketPlainFrameStream::OnWriteComplete(int result) {
  if (result >= 0) {
    write_buffer_->Consume(result);
    result = WriteAll();
    if (result == ERR_IO_PENDING) return;
  }
  std::move(write_callback_).Run(result);
}

void WebSocketPlainFrameStream::CloseStream() { transport_->Disconnect(); }

std::string WebSocketPlainFrameStream::SubProtocol() const {
  return sub_protocol_;
}

std::string WebSocketPlainFrameStream::Extensions() const {
  return extensions_;
}

const SourcedNetLog& WebSocketPlainFrameStream::NetLogSource() const {
  return net_log_;
}

void WebSocketPlainFrameStream::SetMaskKeyGeneratorForTesting(
    MaskKeyGenerator generator) {
  mask_key_generator_ = std::move(generator);
}

}  // namespace net
