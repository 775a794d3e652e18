/*
 * Passes each libFuzzer input to the HPACK comparison, which aborts on divergence.
 */
#include <cstddef>
#include <cstdint>

#include "net/spdy/test/hpack_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::test::FuzzHpackDecoder(data, size);
  return 0;
}
