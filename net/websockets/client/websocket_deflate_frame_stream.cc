/*
 * Compresses outgoing data messages and inflates incoming ones between a caller and the frame
 * stream it owns. A write goes through Compress, which feeds payloads to the compressor and emits
 * a frame once enough output has queued or the message ends. A read goes through
 * DecompressAndReadIfNeeded, which reads from below until Decompress has a frame to hand out. The
 * state of a message outlives the call on both sides, so one message may span several calls. New
 * payloads live in storage that the next write or read clears, so earlier frames must be finished
 * with by then.
 */
#include "net/websockets/client/websocket_deflate_frame_stream.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

constexpr int kDefaultWindowBits = 15;

// Only the data opcodes (continuation, text, binary) carry a message this
// stream compresses; every other frame, control or reserved, passes through
// as it is, and the channel judges it.
bool PassesThrough(int opcode) { return opcode > kWebSocketOpCodeBinary; }

}  // namespace

WebSocketDeflateFrameStream::WebSocketDeflateFrameStream(
    std::unique_ptr<WebSocketFrameStream> stream,
    const PermessageDeflateParameters& parameters,
    std::unique_ptr<DeflatePredictor> predictor)
    : stream_(std::move(stream)),
      compressor_(parameters.client_context_mode),
      decompressor_(kChunkSize, kChunkSize),
      predictor_(std::move(predictor)) {
  // The bits count when the parameter came with a value; bare or left out, the window falls back
  // to 15. Specified with 10 compresses with 10, specified without a value with 15.
  const WindowBitsSetting& client_bits = parameters.client_max_window_bits;
  CHECK(compressor_.Initialize(client_bits.specified && client_bits.has_value
                                   ? client_bits.bits
                                   : kDefaultWindowBits));
  // The widest window inflates whatever narrower one the server uses.
  CHECK(decompressor_.Initialize(kDefaultWindowBits));
}

WebSocketDeflateFrameStream::~WebSocketDeflateFrameStream() = default;

int WebSocketDeflateFrameStream::WriteFrameChunks(
    WebSocketFrameRecords* frames, NetCompletionCallback callback) {
  write_storage_.clear();
  const int result = Compress(frames);
  if (result != OK) return result;
  // The compressor may have kept all the input, for example 10 bytes of an unfinished message.
  // Then nothing goes down, and OK returns without the callback being run.
  if (frames->empty()) return OK;
  return stream_->WriteFrameChunks(frames, std::move(callback));
}

int WebSocketDeflateFrameStream::Compress(WebSocketFrameRecords* frames) {
  WebSocketFrameRecords out;
  for (size_t i = 0; i < frames->size(); ++i) {
    const int opcode = (*frames)[i]->head.opcode;
    if (PassesThrough(opcode)) {
      out.push_back(std::move((*frames)[i]));
      continue;
    }
    if (write_state_ == kWriteBetweenMessages) {
      current_write_opcode_ = opcode;
      // Asked while the message's frames are all still in place. Every
      // answer is taken as compress: no predictor says otherwise.
      (void)predictor_->Predict(*frames, i);
      write_state_ = kWritingCompressed;
    }
    std::unique_ptr<WebSocketFrameRecord> frame = std::move((*frames)[i]);
    predictor_->RecordInputDataFrame(*frame);
    if (frame->payload_size > 0 &&
        !compressor_.AddBytes(frame->payload, frame->payload_size)) {
      return ERR_WS_PROTOCOL_ERROR;
    }
    if (frame->head.final && !compressor_.Finish())
      return ERR_WS_PROTOCOL_ERROR;
    if (compressor_.CurrentOutputSize() >= kChunkSize || frame->head.final) {
      const int result = AppendCompressedFrame(frame->head, &out);
      if (result != OK) return result;
    }
    if (frame->head.final) write_state_ = kWriteBetweenMessages;
  }
  *frames = std::move(out);
  return OK;
}

// Takes everything the compressor has queued, even above kChunkSize, as one frame. The final bit
// comes from `head`; opcode and RSV1 follow current_write_opcode_, which turns to continuation
// after the first frame. A binary message sent as two frames goes out as binary with RSV1, then
// continuation without it.
int WebSocketDeflateFrameStream::AppendCompressedFrame(
    const WebSocketFrameHead& head, WebSocketFrameRecords* out) {
  auto payload = std::make_unique<std::string>(
      compressor_.GetOutput(compressor_.CurrentOutputSize()));
  auto frame = std::make_unique<WebSocketFrameRecord>(current_write_opcode_);
  frame->head = head;
  frame->head.opcode = current_write_opcode_;
  frame->head.reserved1 = current_write_opcode_ != kWebSocketOpCodeContinuation;
  frame->head.payload_length = payload->size();
  frame->payload = payload->data();
  frame->payload_size = payload->size();
  current_write_opcode_ = kWebSocketOpCodeContinuation;
  predictor_->RecordWrittenDataFrame(*frame);
  // Held through a pointer because a short string may keep its bytes inside the object: a vector
  // of plain strings would move them as it grows and leave frame->payload dangling.
  write_storage_.push_back(std::move(payload));
  out->push_back(std::move(frame));
  return OK;
}

int WebSocketDeflateFrameStream::ReadFrameChunks(
    WebSocketFrameRecords* frames, NetCompletionCallback callback) {
  read_callback_ = std::move(callback);
  read_storage_.clear();
  const int result = stream_->ReadFrameChunks(
      frames, base::BindSingleUse(&WebSocketDeflateFrameStream::OnReadComplete,
                                  this, frames));
  if (result != OK) return result;
  return DecompressAndReadIfNeeded(frames);
}

// Resumes a read the lower stream left pending. ERR_IO_PENDING from the call below means another
// lower read is under way with this same method as its callback, so read_callback_ is kept for
// that one.
void WebSocketDeflateFrameStream::OnReadComplete(WebSocketFrameRecords* frames,
                                                 int result) {
  if (result != OK) {
    frames->clear();
    std::move(read_callback_).Run(result);
    return;
  }
  result = DecompressAndReadIfNeeded(frames);
  if (result != ERR_IO_PENDING) std::move(read_callback_).Run(result);
}

// Loops while lower reads complete at once with nothing to show. ERR_IO_PENDING from Decompress
// asks for more input; from the lower stream it ends the loop, and OnReadComplete takes over.
int WebSocketDeflateFrameStream::DecompressAndReadIfNeeded(
    WebSocketFrameRecords* frames) {
  while (true) {
    const int decompressed = Decompress(frames);
    if (decompressed == OK) return OK;
    frames->clear();
    if (decompressed != ERR_IO_PENDING) return decompressed;
    // Nothing to hand out yet: the message needs more input.
    const int read = stream_->ReadFrameChunks(
        frames, base::BindSingleUse(&WebSocketDeflateFrameStream::OnReadComplete,
                                    this, frames));
    if (read != OK) {
      frames->clear();
      return read;
    }
  }
}

int WebSocketDeflateFrameStream::Decompress(WebSocketFrameRecords* frames) {
  WebSocketFrameRecords out;
  for (auto& slot : *frames) {
    std::unique_ptr<WebSocketFrameRecord> frame = std::move(slot);
    if (PassesThrough(frame->head.opcode)) {
      out.push_back(std::move(frame));
      continue;
    }
    if (read_state_ == kReadBetweenMessages) {
      read_state_ = frame->head.reserved1 ? kReadingCompressed
                                          : kReadingUncompressed;
      current_read_opcode_ = frame->head.opcode;
    } else if (frame->head.reserved1) {
      // RSV1 marks only the first frame of a compressed message.
      return ERR_WS_PROTOCOL_ERROR;
    }
    if (read_state_ == kReadingUncompressed) {
      if (frame->head.final) read_state_ = kReadBetweenMessages;
      current_read_opcode_ = kWebSocketOpCodeContinuation;
      out.push_back(std::move(frame));
      continue;
    }
    if (frame->payload_size > 0 &&
        !decompressor_.AddBytes(frame->payload, frame->payload_size)) {
      return ERR_WS_PROTOCOL_ERROR;
    }
    if (frame->head.final && !decompressor_.Finish())
      return ERR_WS_PROTOCOL_ERROR;
    // A final frame enters even with no output, so an empty message still yields one empty final
    // frame. An unfinished message gives up full chunks and leaves the rest for later input.
    while (decompressor_.CurrentOutputSize() >= kChunkSize ||
           frame->head.final) {
      std::optional<std::string> taken = decompressor_.GetOutput(
          std::min(decompressor_.CurrentOutputSize(), kChunkSize));
      if (!taken) return ERR_WS_PROTOCOL_ERROR;
      auto payload = std::make_unique<std::string>(std::move(*taken));
      auto record = std::make_unique<WebSocketFrameRecord>(current_read_opcode_);
      record->head = frame->head;
      record->head.opcode = current_read_opcode_;
      record->head.reserved1 = false;
      // Measured after GetOutput, so it is what remains: if a final frame leaves exactly 32,768
      // bytes queued, that one chunk is already final and no empty frame follows.
      record->head.final =
          frame->head.final && decompressor_.CurrentOutputSize() == 0;
      record->head.payload_length = payload->size();
      record->payload = payload->data();
      record->payload_size = payload->size();
      current_read_opcode_ = kWebSocketOpCodeContinuation;
      read_storage_.push_back(std::move(payload));
      const bool message_done = record->head.final;
      out.push_back(std::move(record));
      if (message_done) {
        read_state_ = kReadBetweenMessages;
        break;
      }
    }
  }
  *frames = std::move(out);
  return frames->empty() ? ERR_IO_PENDING : OK;
}

void WebSocketDeflateFrameStream::CloseStream() { stream_->CloseStream(); }

std::string WebSocketDeflateFrameStream::SubProtocol() const {
  return stream_->SubProtocol();
}

std::string WebSocketDeflateFrameStream::Extensions() const {
  return stream_->Extensions();
}

const SourcedNetLog& WebSocketDeflateFrameStream::NetLogSource() const {
  return stream_->NetLogSource();
}

}  // namespace net
