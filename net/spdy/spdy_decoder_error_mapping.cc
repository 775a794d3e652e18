/*
 * Translates decoder errors in two independent ways, to a detail code and to a coarser network
 * error. Both mappings check the range first, then split off the HPACK errors at the top of the
 * numbering, and handle the rest by switch.
 */
#include "net/spdy/spdy_decoder_error_mapping.h"

#include "base/check.h"

namespace net {

namespace {

constexpr int kFirstHpackError =
    static_cast<int>(Http2DecoderError::HPACK_INDEX_VARINT_ERROR);

// An enum can hold a number that has no enumerator, so the range is checked before the value is
// shifted or compared.
int CheckedCode(Http2DecoderError error) {
  int code = static_cast<int>(error);
  CHECK(code >= 0 && code <= kLastHttp2DecoderError);
  return code;
}

}  // namespace

SpdyProtocolErrorDetails MapFramerErrorToProtocolError(
    Http2DecoderError error) {
  int code = CheckedCode(error);
  if (code >= kFirstHpackError) {
    // Error 11 becomes 43 and 27 becomes 59; a value between them, such as 44, is a valid result
    // without an enumerator of its own.
    return static_cast<SpdyProtocolErrorDetails>(code + 32);
  }
  switch (error) {
    case Http2DecoderError::NO_ERROR:
      return SPDY_ERROR_NO_ERROR;
    case Http2DecoderError::INVALID_STREAM_ID:
      return SPDY_ERROR_INVALID_STREAM_ID;
    case Http2DecoderError::INVALID_CONTROL_FRAME:
      return SPDY_ERROR_INVALID_CONTROL_FRAME;
    case Http2DecoderError::CONTROL_PAYLOAD_TOO_LARGE:
      return SPDY_ERROR_CONTROL_PAYLOAD_TOO_LARGE;
    case Http2DecoderError::DECOMPRESS_FAILURE:
      return SPDY_ERROR_DECOMPRESS_FAILURE;
    case Http2DecoderError::INVALID_PADDING:
      return SPDY_ERROR_INVALID_PADDING;
    case Http2DecoderError::INVALID_DATA_FRAME_FLAGS:
      return SPDY_ERROR_INVALID_DATA_FRAME_FLAGS;
    case Http2DecoderError::UNEXPECTED_FRAME:
      return SPDY_ERROR_UNEXPECTED_FRAME;
    case Http2DecoderError::INTERNAL_FRAMER_ERROR:
      return SPDY_ERROR_INTERNAL_FRAMER_ERROR;
    case Http2DecoderError::INVALID_CONTROL_FRAME_SIZE:
      return SPDY_ERROR_INVALID_CONTROL_FRAME_SIZE;
    case Http2DecoderError::OVERSIZED_PAYLOAD:
      return SPDY_ERROR_OVERSIZED_PAYLOAD;
    default:
      break;
  }
  // Reached by an error below the HPACK range that has no case, so a new one needs a case above.
  CHECK(false);
  return SPDY_ERROR_NO_ERROR;
}

NetError MapFramerErrorToNetError(Http2DecoderError error) {
  int code = CheckedCode(error);
  if (code >= kFirstHpackError) return ERR_HTTP2_COMPRESSION_ERROR;
  switch (error) {
    case Http2DecoderError::NO_ERROR:
      return OK;
    case Http2DecoderError::CONTROL_PAYLOAD_TOO_LARGE:
    case Http2DecoderError::INVALID_CONTROL_FRAME_SIZE:
    case Http2DecoderError::OVERSIZED_PAYLOAD:
      return ERR_HTTP2_FRAME_SIZE_ERROR;
    case Http2DecoderError::DECOMPRESS_FAILURE:
      return ERR_HTTP2_COMPRESSION_ERROR;
    // Unlike the detail mapping, this one accepts unlisted errors, INVALID_PADDING and
    // UNEXPECTED_FRAME among them.
    default:
      return ERR_HTTP2_PROTOCOL_ERROR;
  }
}

}  // namespace net
