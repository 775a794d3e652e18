// The errors the frame decoder and its HPACK decoder report. The numbers
// are stable: the session records them and maps them to network errors.

#ifndef NET_SPDY_HTTP2_DECODER_ERROR_H_
#define NET_SPDY_HTTP2_DECODER_ERROR_H_

#include <stdint.h>

namespace net {

enum class Http2DecoderError : uint8_t {
  NO_ERROR = 0,
  INVALID_STREAM_ID = 1,           // stream 0 where a stream is needed, or
                                   // the reverse
  INVALID_CONTROL_FRAME = 2,       // a field value the protocol forbids
  // 3, 4, 6, 8 and 27 keep their numbers for the session's tables; this
  // decoder reports its failures under the more specific codes.
  CONTROL_PAYLOAD_TOO_LARGE = 3,
  DECOMPRESS_FAILURE = 4,
  INVALID_PADDING = 5,             // padding as long as the payload or more
  INVALID_DATA_FRAME_FLAGS = 6,
  UNEXPECTED_FRAME = 7,            // CONTINUATION out of place, or a frame
                                   // the visitor refused
  INTERNAL_FRAMER_ERROR = 8,
  INVALID_CONTROL_FRAME_SIZE = 9,  // a fixed-size frame of the wrong size
  OVERSIZED_PAYLOAD = 10,          // longer than the maximum frame size
  HPACK_INDEX_VARINT_ERROR = 11,
  HPACK_NAME_LENGTH_VARINT_ERROR = 12,
  HPACK_VALUE_LENGTH_VARINT_ERROR = 13,
  HPACK_NAME_TOO_LONG = 14,
  HPACK_VALUE_TOO_LONG = 15,
  HPACK_NAME_HUFFMAN_ERROR = 16,
  HPACK_VALUE_HUFFMAN_ERROR = 17,
  HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE = 18,
  HPACK_INVALID_INDEX = 19,
  HPACK_INVALID_NAME_INDEX = 20,
  HPACK_DYNAMIC_TABLE_SIZE_UPDATE_NOT_ALLOWED = 21,
  HPACK_INITIAL_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_LOW_WATER_MARK = 22,
  HPACK_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_ACKNOWLEDGED_SETTING = 23,
  HPACK_TRUNCATED_BLOCK = 24,
  HPACK_FRAGMENT_TOO_LONG = 25,
  HPACK_COMPRESSED_HEADER_SIZE_EXCEEDS_LIMIT = 26,
  STOP_PROCESSING = 27,
};

inline constexpr int kLastHttp2DecoderError = 27;

// The enumerator's name, e.g. "INVALID_CONTROL_FRAME_SIZE".
const char* Http2DecoderErrorToString(Http2DecoderError error);

}  // namespace net

#endif  // NET_SPDY_HTTP2_DECODER_ERROR_H_
