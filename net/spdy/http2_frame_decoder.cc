/*
 * Decodes a stream of HTTP/2 frames that may arrive in pieces of any size and reports their
 * contents to a visitor. Input drives a state machine: nine header bytes are collected and
 * checked, then come the optional pad length, the fixed fields, the payload or settings, and the
 * padding, after which the next header is awaited. Small fixed parts are gathered in one shared
 * buffer, while payload is passed on as it arrives. Header block fragments go to one HPACK
 * decoder, and a block stays open over CONTINUATION frames until END_HEADERS. The first error is
 * final, and later input is dropped.
 */
#include "net/spdy/http2_frame_decoder.h"

#include <algorithm>

#include "base/check.h"

namespace net {
namespace {

// Reads a big-endian number; the caller must have 4 bytes ready. Going through unsigned char keeps
// bytes of 0x80 and above from being sign-extended: 00 ef 00 01 gives 0xef0001.
uint32_t ReadU32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) |
         (uint32_t{u[2]} << 8) | u[3];
}

uint16_t ReadU16(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

constexpr uint8_t Type(SpdyFrameType type) {
  return static_cast<uint8_t>(type);
}

// Frames that belong to a stream, and frames of the connection itself.
bool NeedsStream(uint8_t type) {
  // WINDOW_UPDATE and ALTSVC are in neither this list nor the next, because they are valid both on
  // a stream and on stream 0. Unknown types also pass both tests.
  switch (static_cast<SpdyFrameType>(type)) {
    case SpdyFrameType::DATA:
    case SpdyFrameType::HEADERS:
    case SpdyFrameType::PRIORITY:
    case SpdyFrameType::RST_STREAM:
    case SpdyFrameType::PUSH_PROMISE:
    case SpdyFrameType::CONTINUATION:
      return true;
    default:
      return false;
  }
}

bool NeedsConnection(uint8_t type) {
  switch (static_cast<SpdyFrameType>(type)) {
    case SpdyFrameType::SETTINGS:
    case SpdyFrameType::PING:
    case SpdyFrameType::GOAWAY:
    case SpdyFrameType::PRIORITY_UPDATE:
      return true;
    default:
      return false;
  }
}

// For other types the padded bit has no meaning and is ignored.
bool CanBePadded(uint8_t type) {
  return type == Type(SpdyFrameType::DATA) ||
         type == Type(SpdyFrameType::HEADERS) ||
         type == Type(SpdyFrameType::PUSH_PROMISE);
}

}  // namespace

Http2FrameDecoder::Http2FrameDecoder(Http2FrameDecoderVisitor* visitor)
    : visitor_(visitor) {
  // The visitor is called without further null checks, so it must be set here and must outlive its
  // use by the decoder.
  CHECK(visitor_);
}

Http2FrameDecoder::~Http2FrameDecoder() = default;

// Returns the full length even after an error, so a caller must ask for the error state and can't
// infer it from the count. The loop ends because each step uses at least one byte: a state that
// waits for input is entered only when the frame still has bytes for it.
size_t Http2FrameDecoder::ProcessInput(const char* data, size_t length) {
  size_t consumed = 0;
  while (consumed < length && state_ != State::kError)
    consumed += Step(data + consumed, length - consumed);
  return length;
}

// Fills the buffer up to the wanted size and tells whether it is full. A 9-byte header arriving as
// 4 + 5 bytes gives false, then true, and bytes after it stay unused. The buffer must be emptied
// between parts, or the subtraction would count old bytes.
bool Http2FrameDecoder::Collect(const char* data, size_t length, size_t want,
                                size_t* used) {
  *used = std::min(length, want - buffer_.size());
  buffer_.append(data, *used);
  return buffer_.size() == want;
}

// Handles one part of a frame and returns the bytes it used. The length must be at least 1, since
// the pad length state reads the first byte unchecked.
size_t Http2FrameDecoder::Step(const char* data, size_t length) {
  size_t used = 0;
  switch (state_) {
    case State::kFrameHeader:
      if (Collect(data, length, kFrameHeaderSize, &used)) OnFrameHeader();
      return used;
    case State::kPadLength: {
      padding_ = static_cast<unsigned char>(data[0]);
      remaining_ -= 1;
      // Ensures that the padding and fixed fields fit, so that later subtractions of the padding
      // can't wrap. A 16-byte DATA frame with padding 10 has 15 bytes left and passes, with 5 of
      // data; a 3-byte frame with padding 5 has 2 left and fails. Padding that fills the rest
      // exactly is allowed.
      if (padding_ + FixedFieldsSize() > remaining_) {
        SetError(Http2DecoderError::INVALID_PADDING,
                 "Padding is as long as the payload");
        return 1;
      }
      // DATA padding counts toward flow control in HTTP/2, so the visitor is told of it; padding
      // of header frames is dropped silently.
      if (frame_.type == Type(SpdyFrameType::DATA))
        visitor_->OnStreamPadLength(frame_.stream_id, padding_);
      state_ = State::kFixedFields;
      if (FixedFieldsSize() == 0) OnFixedFields();
      return 1;
    }
    case State::kFixedFields:
      if (Collect(data, length, FixedFieldsSize(), &used)) OnFixedFields();
      return used;
    case State::kSettings: {
      // The frame's length was checked to be a multiple of 6, so the remaining count reaches
      // exactly 0 after the last entry.
      if (!Collect(data, length, 6, &used)) return used;
      uint16_t id = ReadU16(buffer_.data());
      uint32_t value = ReadU32(buffer_.data() + 2);
      // Both values are already copied out. The buffer must be empty before the next entry is
      // collected.
      buffer_.clear();
      remaining_ -= 6;
      // Only these two settings are range-checked here. Unknown ids go to the visitor with their
      // values.
      if ((id == SETTINGS_ENABLE_PUSH && value > 1) ||
          (id == SETTINGS_MAX_FRAME_SIZE &&
           (value < kDefaultMaxFrameSize || value > kMaxAllowedFrameSize))) {
        SetError(Http2DecoderError::INVALID_CONTROL_FRAME,
                 "Setting " + SettingsIdToString(id) + " out of range");
        return used;
      }
      visitor_->OnSetting(id, value);
      if (remaining_ == 0) FinishFrame();
      return used;
    }
    case State::kPayload:
      // Stops where the padding starts, even if the input goes on into it.
      used = std::min(length, remaining_ - padding_);
      StreamPayloadTo(data, used);
      return used;
    case State::kPadding:
      // By now the remaining count is the unread padding alone, and it may arrive over several
      // calls.
      used = std::min(length, remaining_);
      remaining_ -= used;
      if (frame_.type == Type(SpdyFrameType::DATA))
        visitor_->OnStreamPadding(frame_.stream_id, used);
      if (remaining_ == 0) FinishFrame();
      return used;
    case State::kError:
      return length;
  }
  return length;
}

// Picks out the frames whose debug report waits until the whole block has ended.
bool Http2FrameDecoder::IsHeaderBlockFrame() const {
  return frame_.type == Type(SpdyFrameType::HEADERS) ||
         frame_.type == Type(SpdyFrameType::PUSH_PROMISE) ||
         frame_.type == Type(SpdyFrameType::CONTINUATION);
}

// The size of the part that must be complete before it is parsed, without the pad length byte.
// SETTINGS falls under 0 because its entries are collected one by one in their own state.
size_t Http2FrameDecoder::FixedFieldsSize() const {
  switch (static_cast<SpdyFrameType>(frame_.type)) {
    case SpdyFrameType::HEADERS:
      return frame_.has(kFlagPriority) ? 5 : 0;
    case SpdyFrameType::PRIORITY:
      return 5;
    case SpdyFrameType::RST_STREAM:
    case SpdyFrameType::PUSH_PROMISE:
    case SpdyFrameType::WINDOW_UPDATE:
      return 4;
    case SpdyFrameType::PING:
    // For GOAWAY this covers the last stream id and error code; debug data after them is passed on
    // as payload.
    case SpdyFrameType::GOAWAY:
      return 8;
    case SpdyFrameType::ALTSVC:
    case SpdyFrameType::PRIORITY_UPDATE:
      // Small frames parsed whole: at most the maximum frame size.
      return frame_.length;
    default:
      return 0;
  }
}

// Callers return right after this, because continuing to finish the frame would set the state back
// to reading headers. State and code are stored before the visitor is told.
void Http2FrameDecoder::SetError(Http2DecoderError error,
                                 std::string detail) {
  state_ = State::kError;
  error_ = error;
  buffer_.clear();
  visitor_->OnError(error, std::move(detail));
}

// Checks the header before any of the body is read. The order decides which error wins: an
// oversized DATA frame inside an open header block gives UNEXPECTED_FRAME, not OVERSIZED_PAYLOAD.
// The minimum sizes set here are what let the field parsing read without checks of its own.
bool Http2FrameDecoder::CheckFrameHeader() {
  const uint8_t type = frame_.type;
  const uint32_t length = frame_.length;
  bool continuation = type == Type(SpdyFrameType::CONTINUATION);
  // Nothing may come between the frames of one header block, not even a frame of another stream.
  if (in_header_block_ &&
      (!continuation || frame_.stream_id != block_stream_id_)) {
    SetError(Http2DecoderError::UNEXPECTED_FRAME,
             "Expected CONTINUATION of the open header block");
    return false;
  }
  if (!in_header_block_ && continuation) {
    SetError(Http2DecoderError::UNEXPECTED_FRAME,
             "CONTINUATION without an open header block");
    return false;
  }
  if (length > max_frame_size_) {
    SetError(Http2DecoderError::OVERSIZED_PAYLOAD,
             "Frame longer than the maximum frame size");
    return false;
  }
  if ((NeedsStream(type) && frame_.stream_id == 0) ||
      (NeedsConnection(type) && frame_.stream_id != 0)) {
    SetError(Http2DecoderError::INVALID_STREAM_ID,
             std::string("Invalid stream id for ") + FrameTypeToString(type));
    return false;
  }
  size_t minimum = 0;
  bool exact = false;
  switch (static_cast<SpdyFrameType>(type)) {
    case SpdyFrameType::PRIORITY: minimum = 5; exact = true; break;
    case SpdyFrameType::RST_STREAM:
    case SpdyFrameType::WINDOW_UPDATE: minimum = 4; exact = true; break;
    case SpdyFrameType::PING: minimum = 8; exact = true; break;
    case SpdyFrameType::GOAWAY: minimum = 8; break;
    case SpdyFrameType::PUSH_PROMISE: minimum = 4; break;
    // Room for the 2-byte origin length, which the parser reads and subtracts from the frame
    // length.
    case SpdyFrameType::ALTSVC: minimum = 2; break;
    case SpdyFrameType::PRIORITY_UPDATE: minimum = 4; break;
    case SpdyFrameType::HEADERS:
      minimum = frame_.has(kFlagPriority) ? 5 : 0;
      break;
    case SpdyFrameType::SETTINGS:
      // An acknowledgement must be empty, and otherwise the length must be whole 6-byte entries:
      // 12 passes, 5 fails.
      if ((frame_.has(kFlagAck) && length != 0) || length % 6 != 0) {
        SetError(Http2DecoderError::INVALID_CONTROL_FRAME_SIZE,
                 "Invalid SETTINGS frame size");
        return false;
      }
      break;
    default:
      break;
  }
  if (CanBePadded(type) && frame_.has(kFlagPadded)) {
    // Tested before the minimum so that the missing pad length gives a padding error and not a
    // size error.
    if (length == 0) {
      SetError(Http2DecoderError::INVALID_PADDING,
               "Padded frame without a pad length");
      return false;
    }
    // The pad length byte comes on top of the fixed fields, so padded HEADERS with priority need 1
    // + 5 = 6 bytes. No type with an exact size can be padded, so this doesn't disturb the exact
    // comparison.
    ++minimum;
  }
  if (exact ? length != minimum : length < minimum) {
    SetError(Http2DecoderError::INVALID_CONTROL_FRAME_SIZE,
             std::string("Invalid ") + FrameTypeToString(type) +
                 " frame size");
    return false;
  }
  return true;
}

void Http2FrameDecoder::OnFrameHeader() {
  const char* p = buffer_.data();
  frame_.length = (uint32_t{static_cast<unsigned char>(p[0])} << 16) |
                  (uint32_t{static_cast<unsigned char>(p[1])} << 8) |
                  static_cast<unsigned char>(p[2]);
  frame_.type = static_cast<uint8_t>(p[3]);
  frame_.flags = static_cast<uint8_t>(p[4]);
  // The top bit of the stream id is reserved in HTTP/2 and is dropped.
  frame_.stream_id = ReadU32(p + 5) & kStreamIdMask;
  buffer_.clear();
  // Comes before the checks, so the visitor also hears of headers that are then refused.
  visitor_->OnCommonHeader(frame_.stream_id, frame_.length, frame_.type,
                           frame_.flags);
  if (!CheckFrameHeader()) return;
  remaining_ = frame_.length;
  padding_ = 0;
  if (!IsDefinedFrameType(frame_.type)) {
    if (!visitor_->OnUnknownFrame(frame_.stream_id, frame_.type)) {
      SetError(Http2DecoderError::UNEXPECTED_FRAME, "Unknown frame refused");
      return;
    }
    visitor_->OnUnknownFrameStart(frame_.stream_id, frame_.length,
                                  frame_.type, frame_.flags);
  }
  // Frames of a header block are left out here and reported as one total when the block ends.
  if (debug_visitor_ && !IsHeaderBlockFrame()) {
    debug_visitor_->OnReceiveCompressedFrame(
        frame_.stream_id, frame_.type, kFrameHeaderSize + frame_.length);
  }
  if (frame_.type == Type(SpdyFrameType::DATA)) {
    visitor_->OnDataFrameHeader(frame_.stream_id, frame_.length,
                                frame_.has(kFlagEndStream));
  } else if (frame_.type == Type(SpdyFrameType::SETTINGS)) {
    // The checks made sure an acknowledgement has no payload, so the frame is already over. It
    // skips the usual finish, and no end of settings is reported.
    if (frame_.has(kFlagAck)) {
      visitor_->OnSettingsAck();
      state_ = State::kFrameHeader;
      return;
    }
    visitor_->OnSettings();
  }
  if (CanBePadded(frame_.type) && frame_.has(kFlagPadded)) {
    state_ = State::kPadLength;
    return;
  }
  state_ = State::kFixedFields;
  // With no fixed fields the next stage must run now. An empty DATA or SETTINGS frame has no
  // further byte that could trigger it.
  if (FixedFieldsSize() == 0) OnFixedFields();
}

// Keeps the stream, type and END_STREAM flag of the opening frame, because each CONTINUATION
// header overwrites the current frame's fields. For PUSH_PROMISE the stream is the one that
// carries the frame, not the promised one.
void Http2FrameDecoder::StartHeaderBlock() {
  in_header_block_ = true;
  block_stream_id_ = frame_.stream_id;
  block_frame_type_ = frame_.type;
  // Only HEADERS can end the stream this way; the same bit on PUSH_PROMISE is ignored.
  block_fin_ = frame_.type == Type(SpdyFrameType::HEADERS) &&
               frame_.has(kFlagEndStream);
  block_wire_bytes_ = 0;
  HpackHeaderHandler* handler = visitor_->OnHeaderFrameStart(frame_.stream_id);
  CHECK(handler);
  hpack_.StartBlock(handler);
}

void Http2FrameDecoder::OnFixedFields() {
  const char* p = buffer_.data();
  const uint32_t id = frame_.stream_id;
  // The buffer holds exactly the fixed fields, or nothing for types without them, so this leaves
  // payload plus padding.
  remaining_ -= buffer_.size();
  switch (static_cast<SpdyFrameType>(frame_.type)) {
    case SpdyFrameType::HEADERS: {
      bool has_priority = frame_.has(kFlagPriority);
      uint32_t dependency = has_priority ? ReadU32(p) : 0;
      // The wire byte is the weight less one, so 0 to 255 becomes 1 to 256. Without the priority
      // flag the buffer is empty and must not be read, and the fields are reported as zero.
      int weight = has_priority ? static_cast<unsigned char>(p[4]) + 1 : 0;
      visitor_->OnHeaders(id, frame_.length, has_priority, weight,
                          dependency & kStreamIdMask,
                          (dependency & 0x80000000u) != 0,
                          frame_.has(kFlagEndStream),
                          frame_.has(kFlagEndHeaders));
      StartHeaderBlock();
      break;
    }
    case SpdyFrameType::PRIORITY: {
      uint32_t dependency = ReadU32(p);
      visitor_->OnPriority(id, dependency & kStreamIdMask,
                           static_cast<unsigned char>(p[4]) + 1,
                           (dependency & 0x80000000u) != 0);
      break;
    }
    case SpdyFrameType::RST_STREAM:
      visitor_->OnRstStream(id, ReadU32(p));
      break;
    case SpdyFrameType::PUSH_PROMISE:
      visitor_->OnPushPromise(id, ReadU32(p) & kStreamIdMask,
                              frame_.has(kFlagEndHeaders));
      StartHeaderBlock();
      break;
    // Doesn't start a block: its payload continues the one already open in the HPACK decoder.
    case SpdyFrameType::CONTINUATION:
      visitor_->OnContinuation(id, frame_.length,
                               frame_.has(kFlagEndHeaders));
      break;
    case SpdyFrameType::PING: {
      uint64_t unique_id =
          (uint64_t{ReadU32(p)} << 32) | uint64_t{ReadU32(p + 4)};
      visitor_->OnPing(unique_id, frame_.has(kFlagAck));
      break;
    }
    case SpdyFrameType::GOAWAY:
      visitor_->OnGoAway(ReadU32(p) & kStreamIdMask, ReadU32(p + 4));
      break;
    case SpdyFrameType::WINDOW_UPDATE:
      visitor_->OnWindowUpdate(id, ReadU32(p) & kStreamIdMask);
      break;
    case SpdyFrameType::ALTSVC: {
      size_t origin_length = ReadU16(p);
      // The length is at least 2, so the subtraction can't wrap. With a length of 3 and an origin
      // of 5, 5 > 1 is refused, and the substr calls below stay within the payload.
      if (origin_length > frame_.length - 2) {
        SetError(Http2DecoderError::INVALID_CONTROL_FRAME_SIZE,
                 "ALTSVC origin longer than the frame");
        return;
      }
      std::string_view payload(buffer_);
      // The views point into the buffer, which is cleared below, so they are good only during the
      // call.
      visitor_->OnAltSvc(id, payload.substr(2, origin_length),
                         payload.substr(2 + origin_length));
      break;
    }
    case SpdyFrameType::PRIORITY_UPDATE:
      visitor_->OnPriorityUpdate(ReadU32(p) & kStreamIdMask,
                                 std::string_view(buffer_).substr(4));
      break;
    default:
      break;
  }
  if (state_ == State::kError) return;
  buffer_.clear();
  // Bytes beyond the padding mean there is payload to wait for. Otherwise the frame must move on
  // now, because the payload state with nothing to read would use no input.
  if (remaining_ > padding_) {
    state_ = frame_.type == Type(SpdyFrameType::SETTINGS) ? State::kSettings
                                                          : State::kPayload;
    return;
  }
  FinishPayload();
}

// Takes payload bytes without padding. The count is reduced first so that the test at the end sees
// whether this was the last piece.
void Http2FrameDecoder::StreamPayloadTo(const char* data, size_t length) {
  remaining_ -= length;
  const uint32_t id = frame_.stream_id;
  switch (static_cast<SpdyFrameType>(frame_.type)) {
    case SpdyFrameType::DATA:
      visitor_->OnStreamFrameData(id, data, length);
      break;
    case SpdyFrameType::HEADERS:
    case SpdyFrameType::PUSH_PROMISE:
    case SpdyFrameType::CONTINUATION:
      // Fragments go in as they arrive, so a field may be split across input calls as well as
      // across frames.
      if (!hpack_.HandleFragment(std::string_view(data, length))) {
        SetError(hpack_.error(), "Header block could not be decoded");
        return;
      }
      break;
    case SpdyFrameType::GOAWAY:
      visitor_->OnGoAwayFrameData(data, length);
      break;
    default:
      visitor_->OnUnknownFramePayload(id, std::string_view(data, length));
      break;
  }
  if (state_ != State::kError && remaining_ == padding_) FinishPayload();
}

void Http2FrameDecoder::FinishPayload() {
  // Padding is still to be skipped, and the frame finishes only when its last byte is read.
  if (padding_ > 0) {
    state_ = State::kPadding;
    return;
  }
  FinishFrame();
}

void Http2FrameDecoder::FinishHeaderBlockFrame() {
  // Adds up whole frames with their headers: fragments of 100, 100 and 60 bytes count as 109 + 109
  // + 69 = 287.
  block_wire_bytes_ += kFrameHeaderSize + frame_.length;
  // Without END_HEADERS the block stays open, and the next header must be a CONTINUATION of the
  // same stream.
  if (!frame_.has(kFlagEndHeaders)) return;
  // A field cut off in the middle is found only here, since until now more fragments could have
  // followed.
  if (!hpack_.EndBlock()) {
    SetError(hpack_.error(), "Header block could not be decoded");
    return;
  }
  in_header_block_ = false;
  if (debug_visitor_) {
    debug_visitor_->OnReceiveCompressedFrame(
        block_stream_id_, block_frame_type_, block_wire_bytes_);
  }
  visitor_->OnHeaderFrameEnd(block_stream_id_);
  // END_STREAM came with the HEADERS frame but is reported only now, after all the fields have
  // been delivered.
  if (block_fin_) visitor_->OnStreamEnd(block_stream_id_);
}

void Http2FrameDecoder::FinishFrame() {
  buffer_.clear();
  // Must come before the switch: ending a header block can fail, and resetting the state
  // afterwards would wipe out that error and let decoding go on.
  state_ = State::kFrameHeader;
  switch (static_cast<SpdyFrameType>(frame_.type)) {
    case SpdyFrameType::DATA:
      if (frame_.has(kFlagEndStream)) visitor_->OnStreamEnd(frame_.stream_id);
      break;
    case SpdyFrameType::HEADERS:
    case SpdyFrameType::PUSH_PROMISE:
    case SpdyFrameType::CONTINUATION:
      FinishHeaderBlockFrame();
      break;
    case SpdyFrameType::GOAWAY:
      // A null pointer with length 0 marks the end of the debug data, and is sent even when there
      // was none.
      visitor_->OnGoAwayFrameData(nullptr, 0);
      break;
    case SpdyFrameType::SETTINGS:
      visitor_->OnSettingsEnd();
      break;
    default:
      break;
  }
}

}  // namespace net
