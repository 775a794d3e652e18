/*
 * Passes each libFuzzer input to the frame codec checks, which abort on mismatch.
 */
#include <cstddef>
#include <cstdint>

#include "net/websockets/test/websocket_frame_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::test::FuzzWebSocketFrameDecoder(data, size);
  return 0;
}
