// Decodes a stream of HTTP/2 frames (after the connection preface) into
// visitor events, as bytes arrive in pieces of any size.
//
// Event order per frame: OnCommonHeader, then
//   DATA:     OnDataFrameHeader, [OnStreamPadLength], OnStreamFrameData*,
//             [OnStreamPadding*], [OnStreamEnd]
//   HEADERS:  OnHeaders, OnHeaderFrameStart, fields to the returned
//             handler (also from the CONTINUATION frames that follow),
//             OnHeaderFrameEnd once the block is complete, [OnStreamEnd]
//   PUSH_PROMISE: OnPushPromise, then the block as for HEADERS
//   CONTINUATION: OnContinuation, more of the open block
//   GOAWAY:   OnGoAway, OnGoAwayFrameData* with the debug data, then
//             OnGoAwayFrameData with nothing at the end of the frame
//   SETTINGS: OnSettings, OnSetting*, OnSettingsEnd; or OnSettingsAck
//   other types: one event each; extension types: OnUnknownFrame, and when
//             it accepts the frame OnUnknownFrameStart, OnUnknownFramePayload*
// Payload is handed out as it arrives, never more than was given to one
// ProcessInput call. After an error nothing more is reported.

#ifndef NET_SPDY_HTTP2_FRAME_DECODER_H_
#define NET_SPDY_HTTP2_FRAME_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "net/spdy/hpack_decoder.h"
#include "net/spdy/http2_decoder_error.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

class Http2FrameDecoderVisitor {
 public:
  virtual ~Http2FrameDecoderVisitor() = default;

  virtual void OnError(Http2DecoderError error, std::string detail) = 0;
  virtual void OnCommonHeader(uint32_t /*stream_id*/, size_t /*length*/,
                              uint8_t /*type*/, uint8_t /*flags*/) {}
  virtual void OnDataFrameHeader(uint32_t stream_id, size_t length,
                                 bool fin) = 0;
  virtual void OnStreamFrameData(uint32_t stream_id, const char* data,
                                 size_t length) = 0;
  virtual void OnStreamEnd(uint32_t stream_id) = 0;
  virtual void OnStreamPadLength(uint32_t stream_id, size_t value) = 0;
  virtual void OnStreamPadding(uint32_t stream_id, size_t length) = 0;
  // The handler that receives the block's fields; it must stay valid
  // until OnHeaderFrameEnd.
  virtual HpackHeaderHandler* OnHeaderFrameStart(uint32_t stream_id) = 0;
  virtual void OnHeaderFrameEnd(uint32_t stream_id) = 0;
  virtual void OnRstStream(uint32_t stream_id, uint32_t error_code) = 0;
  virtual void OnSettings() = 0;
  virtual void OnSetting(uint16_t id, uint32_t value) = 0;
  virtual void OnSettingsAck() = 0;
  virtual void OnSettingsEnd() = 0;
  virtual void OnPing(uint64_t unique_id, bool is_ack) = 0;
  virtual void OnGoAway(uint32_t last_accepted_stream_id,
                        uint32_t error_code) = 0;
  // Weight is 1-256 with the priority fields, else weight, parent and
  // exclusive are 0, 0 and false.
  virtual void OnHeaders(uint32_t stream_id, size_t payload_length,
                         bool has_priority, int weight,
                         uint32_t parent_stream_id, bool exclusive, bool fin,
                         bool end_headers) = 0;
  virtual void OnWindowUpdate(uint32_t stream_id, uint32_t delta) = 0;
  // Length 0 marks the end of the frame.
  virtual void OnGoAwayFrameData(const char* data, size_t length) = 0;
  virtual void OnPushPromise(uint32_t stream_id, uint32_t promised_stream_id,
                             bool end_headers) = 0;
  virtual void OnContinuation(uint32_t /*stream_id*/,
                              size_t /*payload_length*/,
                              bool /*end_headers*/) {}
  // The Alt-Svc field value as sent; parsing it is the receiver's business.
  virtual void OnAltSvc(uint32_t stream_id, std::string_view origin,
                        std::string_view value) = 0;
  virtual void OnPriority(uint32_t /*stream_id*/, uint32_t /*parent*/,
                          int /*weight*/, bool /*exclusive*/) {}
  virtual void OnPriorityUpdate(uint32_t /*prioritized_stream_id*/,
                                std::string_view /*field_value*/) {}
  // False rejects the frame: the decoder reports UNEXPECTED_FRAME.
  [[nodiscard]] virtual bool OnUnknownFrame(uint32_t stream_id,
                                            uint8_t type) = 0;
  virtual void OnUnknownFrameStart(uint32_t /*stream_id*/, size_t /*length*/,
                                   uint8_t /*type*/, uint8_t /*flags*/) {}
  virtual void OnUnknownFramePayload(uint32_t /*stream_id*/,
                                     std::string_view /*payload*/) {}
};

// Told the wire size of each frame received (a header block counts all
// its frames, reported when it completes).
class Http2DecoderDebugVisitor {
 public:
  virtual ~Http2DecoderDebugVisitor() = default;
  virtual void OnReceiveCompressedFrame(uint32_t stream_id, uint8_t type,
                                        size_t frame_length) = 0;
};

class Http2FrameDecoder {
 public:
  enum class State {
    kFrameHeader,   // reading the 9-byte frame header
    kPadLength,     // the pad-length byte of a padded frame
    kFixedFields,   // a frame's fixed fields, collected whole
    kPayload,       // streamed payload: data, header block, debug data
    kSettings,      // settings, 6 bytes each
    kPadding,       // trailing padding
    kError,
  };

  explicit Http2FrameDecoder(Http2FrameDecoderVisitor* visitor);
  ~Http2FrameDecoder();

  Http2FrameDecoder(const Http2FrameDecoder&) = delete;
  Http2FrameDecoder& operator=(const Http2FrameDecoder&) = delete;

  void set_debug_visitor(Http2DecoderDebugVisitor* debug_visitor) {
    debug_visitor_ = debug_visitor;
  }
  // The SETTINGS_MAX_FRAME_SIZE this side announced.
  void set_max_frame_size(uint32_t size) { max_frame_size_ = size; }
  HpackDecoder& hpack_decoder() { return hpack_; }

  // Consumes all of `length` (everything after an error is dropped).
  size_t ProcessInput(const char* data, size_t length);

  State state() const { return state_; }
  bool HasError() const { return state_ == State::kError; }
  Http2DecoderError error() const { return error_; }
  // Between frames, with nothing of the next one read yet.
  bool IsReadingFrameHeader() const {
    return state_ == State::kFrameHeader && buffer_.empty();
  }

 private:
  struct FrameHeader {
    uint32_t length = 0;
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t stream_id = 0;
    bool has(uint8_t flag) const { return (flags & flag) != 0; }
  };

  size_t Step(const char* data, size_t length);
  // Collects up to `want` bytes in buffer_; true when complete.
  [[nodiscard]] bool Collect(const char* data, size_t length, size_t want,
                             size_t* used);
  void OnFrameHeader();
  [[nodiscard]] bool CheckFrameHeader();
  void StartPayload();
  void OnFixedFields();
  void OnPayloadBytes(const char* data, size_t length);
  void FinishPayload();
  void FinishFrame();
  void StartHeaderBlock();
  void FinishHeaderBlockFrame();
  void StreamPayloadTo(const char* data, size_t length);
  void SetError(Http2DecoderError error, std::string detail);

  bool IsHeaderBlockFrame() const;
  size_t FixedFieldsSize() const;

  Http2FrameDecoderVisitor* const visitor_;
  Http2DecoderDebugVisitor* debug_visitor_ = nullptr;
  HpackDecoder hpack_;
  uint32_t max_frame_size_ = kDefaultMaxFrameSize;

  State state_ = State::kFrameHeader;
  Http2DecoderError error_ = Http2DecoderError::NO_ERROR;
  std::string buffer_;
  FrameHeader frame_;
  // Payload bytes of the current frame not yet consumed, padding included.
  size_t remaining_ = 0;
  size_t padding_ = 0;
  // The header block in progress: its stream, whether it came from
  // HEADERS with END_STREAM, and the wire bytes of its frames.
  bool in_header_block_ = false;
  uint32_t block_stream_id_ = 0;
  uint8_t block_frame_type_ = 0;
  bool block_fin_ = false;
  size_t block_wire_bytes_ = 0;
};

}  // namespace net

#endif  // NET_SPDY_HTTP2_FRAME_DECODER_H_
