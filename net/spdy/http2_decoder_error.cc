/*
 * Turns an error into its name by using the error's number as an index into a table of strings, so
 * the names must stand in the order of the enumerator values.
 */
#include "net/spdy/http2_decoder_error.h"

#include <iterator>

#include "base/check_op.h"

namespace net {

const char* Http2DecoderErrorToString(Http2DecoderError error) {
  static constexpr const char* kNames[] = {
      "NO_ERROR",
      "INVALID_STREAM_ID",
      "INVALID_CONTROL_FRAME",
      "CONTROL_PAYLOAD_TOO_LARGE",
      "DECOMPRESS_FAILURE",
      "INVALID_PADDING",
      "INVALID_DATA_FRAME_FLAGS",
      "UNEXPECTED_FRAME",
      "INTERNAL_FRAMER_ERROR",
      "INVALID_CONTROL_FRAME_SIZE",
      "OVERSIZED_PAYLOAD",
      "HPACK_INDEX_VARINT_ERROR",
      "HPACK_NAME_LENGTH_VARINT_ERROR",
      "HPACK_VALUE_LENGTH_VARINT_ERROR",
      "HPACK_NAME_TOO_LONG",
      "HPACK_VALUE_TOO_LONG",
      "HPACK_NAME_HUFFMAN_ERROR",
      "HPACK_VALUE_HUFFMAN_ERROR",
      "HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE",
      "HPACK_INVALID_INDEX",
      "HPACK_INVALID_NAME_INDEX",
      "HPACK_DYNAMIC_TABLE_SIZE_UPDATE_NOT_ALLOWED",
      "HPACK_INITIAL_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_LOW_WATER_MARK",
      "HPACK_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_ACKNOWLEDGED_SETTING",
      "HPACK_TRUNCATED_BLOCK",
      "HPACK_FRAGMENT_TOO_LONG",
      "HPACK_COMPRESSED_HEADER_SIZE_EXCEEDS_LIMIT",
      "STOP_PROCESSING",
  };
  // Ties the table to the last enumerator: 27 + 1 = 28 names. It checks the count and not the
  // order, so a new name must go in at its own number.
  static_assert(std::size(kNames) == kLastHttp2DecoderError + 1);
  size_t index = static_cast<size_t>(error);
  // Keeps an integer cast to the enum from reading past the table: 27 passes, 28 stops the
  // program.
  CHECK_LT(index, std::size(kNames));
  return kNames[index];
}

}  // namespace net
