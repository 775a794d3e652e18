// Serializes HTTP/2 frames from their descriptions. HEADERS and
// PUSH_PROMISE blocks are HPACK-encoded and split into CONTINUATION
// frames when they exceed the peer's maximum frame size.

#ifndef NET_SPDY_HTTP2_FRAME_ENCODER_H_
#define NET_SPDY_HTTP2_FRAME_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <variant>

#include "net/spdy/hpack_encoder.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

// Padding, when set, is the pad-length byte plus `padding_length` zero
// bytes; 0-255.
struct SpdyDataIR {
  uint32_t stream_id = 0;
  std::string data;
  bool fin = false;
  bool padded = false;
  uint8_t padding_length = 0;
};

struct SpdyHeadersIR {
  uint32_t stream_id = 0;
  Http2HeaderBlock header_block;
  bool fin = false;
  bool has_priority = false;
  int weight = 16;  // 1-256
  uint32_t parent_stream_id = 0;
  bool exclusive = false;
  bool padded = false;
  uint8_t padding_length = 0;
};

struct SpdyPriorityIR {
  uint32_t stream_id = 0;
  uint32_t parent_stream_id = 0;
  int weight = 16;
  bool exclusive = false;
};

struct SpdyRstStreamIR {
  uint32_t stream_id = 0;
  uint32_t error_code = 0;
};

struct SpdySettingsIR {
  SettingsMap values;
  bool is_ack = false;
};

struct SpdyPushPromiseIR {
  uint32_t stream_id = 0;
  uint32_t promised_stream_id = 0;
  Http2HeaderBlock header_block;
  bool padded = false;
  uint8_t padding_length = 0;
};

struct SpdyPingIR {
  uint64_t unique_id = 0;
  bool is_ack = false;
};

struct SpdyGoAwayIR {
  uint32_t last_good_stream_id = 0;
  uint32_t error_code = 0;
  std::string debug_data;
};

struct SpdyWindowUpdateIR {
  uint32_t stream_id = 0;
  uint32_t delta = 0;
};

// A CONTINUATION frame as given, for peers and tests that need one on its
// own; header blocks are split by the encoder itself.
struct SpdyContinuationIR {
  uint32_t stream_id = 0;
  std::string encoded_fragment;
  bool end_headers = true;
};

struct SpdyAltSvcIR {
  uint32_t stream_id = 0;
  std::string origin;
  std::string value;  // an Alt-Svc field value
};

struct SpdyPriorityUpdateIR {
  uint32_t prioritized_stream_id = 0;
  std::string field_value;
};

// Any type with any flags and payload: extension and greased frames.
struct SpdyUnknownIR {
  uint32_t stream_id = 0;
  uint8_t type = 0;
  uint8_t flags = 0;
  std::string payload;
};

using SpdyFrameIR =
    std::variant<SpdyDataIR, SpdyHeadersIR, SpdyPriorityIR, SpdyRstStreamIR,
                 SpdySettingsIR, SpdyPushPromiseIR, SpdyPingIR, SpdyGoAwayIR,
                 SpdyWindowUpdateIR, SpdyContinuationIR, SpdyAltSvcIR,
                 SpdyPriorityUpdateIR, SpdyUnknownIR>;

// Told of each frame serialized: for header blocks `payload_length` is
// the size of the fields before compression.
class Http2EncoderDebugVisitor {
 public:
  virtual ~Http2EncoderDebugVisitor() = default;
  virtual void OnSendCompressedFrame(uint32_t stream_id, uint8_t type,
                                     size_t payload_length,
                                     size_t frame_length) = 0;
};

class Http2FrameEncoder {
 public:
  Http2FrameEncoder();
  ~Http2FrameEncoder();

  Http2FrameEncoder(const Http2FrameEncoder&) = delete;
  Http2FrameEncoder& operator=(const Http2FrameEncoder&) = delete;

  void set_debug_visitor(Http2EncoderDebugVisitor* debug_visitor) {
    debug_visitor_ = debug_visitor;
  }
  // The peer's SETTINGS_MAX_FRAME_SIZE.
  void set_max_frame_size(uint32_t size) { max_frame_size_ = size; }
  HpackEncoder& hpack_encoder() { return hpack_; }

  // The serialized frame (for header blocks: with its CONTINUATIONs).
  std::string SerializeFrame(const SpdyFrameIR& frame);

 private:
  std::string Serialize(const SpdyDataIR& ir);
  std::string Serialize(const SpdyHeadersIR& ir);
  std::string Serialize(const SpdyPriorityIR& ir);
  std::string Serialize(const SpdyRstStreamIR& ir);
  std::string Serialize(const SpdySettingsIR& ir);
  std::string Serialize(const SpdyPushPromiseIR& ir);
  std::string Serialize(const SpdyPingIR& ir);
  std::string Serialize(const SpdyGoAwayIR& ir);
  std::string Serialize(const SpdyWindowUpdateIR& ir);
  std::string Serialize(const SpdyContinuationIR& ir);
  std::string Serialize(const SpdyAltSvcIR& ir);
  std::string Serialize(const SpdyPriorityUpdateIR& ir);
  std::string Serialize(const SpdyUnknownIR& ir);

  // `fields` go before the block in the first frame; the block continues
  // in CONTINUATION frames past the maximum frame size.
  std::string SerializeHeaderBlock(uint8_t type, uint8_t flags,
                                   uint32_t stream_id, std::string fields,
                                   const Http2HeaderBlock& block,
                                   bool padded, uint8_t padding_length);
  void Report(uint32_t stream_id, uint8_t type, size_t payload_length,
              size_t frame_length);

  HpackEncoder hpack_;
  Http2EncoderDebugVisitor* debug_visitor_ = nullptr;
  uint32_t max_frame_size_ = kDefaultMaxFrameSize;
};

// Appends a 9-byte frame header.
void AppendFrameHeader(uint32_t length, uint8_t type, uint8_t flags,
                       uint32_t stream_id, std::string* out);

}  // namespace net

#endif  // NET_SPDY_HTTP2_FRAME_ENCODER_H_
