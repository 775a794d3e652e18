/*
 * Hands each libFuzzer input unchanged to the stream parser fuzz entry.
 */
#include <cstddef>
#include <cstdint>

#include "net/http/test/http_stream_parser_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::test::FuzzHttpStreamParser(data, size);
  return 0;
}
