// How a session reads an error of its frame decoder: the detail code it
// records and the network error it closes with.

#ifndef NET_SPDY_SPDY_DECODER_ERROR_MAPPING_H_
#define NET_SPDY_SPDY_DECODER_ERROR_MAPPING_H_

#include "net/base/net_errors.h"
#include "net/spdy/http2_decoder_error.h"

namespace net {

// The protocol-error detail codes a session records; the numbers are
// histogram samples.
enum SpdyProtocolErrorDetails {
  SPDY_ERROR_NO_ERROR = 0,
  SPDY_ERROR_INVALID_CONTROL_FRAME = 1,
  SPDY_ERROR_CONTROL_PAYLOAD_TOO_LARGE = 2,
  SPDY_ERROR_DECOMPRESS_FAILURE = 5,
  SPDY_ERROR_INVALID_DATA_FRAME_FLAGS = 8,
  SPDY_ERROR_UNEXPECTED_FRAME = 31,
  SPDY_ERROR_INVALID_CONTROL_FRAME_SIZE = 37,
  SPDY_ERROR_INVALID_STREAM_ID = 38,
  SPDY_ERROR_INVALID_PADDING = 39,
  SPDY_ERROR_OVERSIZED_PAYLOAD = 40,
  SPDY_ERROR_INTERNAL_FRAMER_ERROR = 41,
  // Decoder errors 11 to 27 are recorded as the error + 32.
  SPDY_ERROR_HPACK_INDEX_VARINT_ERROR = 43,
  SPDY_ERROR_STOP_PROCESSING = 59,
};

SpdyProtocolErrorDetails MapFramerErrorToProtocolError(
    Http2DecoderError error);
[[nodiscard]] NetError MapFramerErrorToNetError(Http2DecoderError error);

}  // namespace net

#endif  // NET_SPDY_SPDY_DECODER_ERROR_MAPPING_H_
