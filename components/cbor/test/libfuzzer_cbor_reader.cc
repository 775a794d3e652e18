/*
 * Hands each libFuzzer input to FuzzCborReader, whose failed CHECKs abort.
 */
#include <cstddef>
#include <cstdint>

#include "components/cbor/test/fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cbor::test::FuzzCborReader(data, size);
  return 0;
}
