// A fuzz entry point over the WebSocket frame codec: the incremental frame
// decoder fed in blocks cut where the input says, held against a one-pass
// reading of the same bytes by RFC 6455's rules and the codec's limits,
// frames written by the header encoder read back as written, the masking
// routine against the byte loop and the close-payload parser against the
// rules. Replayed over the committed corpus by the unit tests and usable as
// a libFuzzer target.

#ifndef NET_WEBSOCKETS_TEST_WEBSOCKET_FRAME_FUZZ_ENTRY_POINT_H_
#define NET_WEBSOCKETS_TEST_WEBSOCKET_FRAME_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// Stops the process on a difference.
void FuzzWebSocketFrameDecoder(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_WEBSOCKETS_TEST_WEBSOCKET_FRAME_FUZZ_ENTRY_POINT_H_
