/*
 * Feeds each libFuzzer input to FuzzURLLoaders, where failed CHECKs, not the return value, signal
 * faults.
 */
#include <cstddef>
#include <cstdint>

#include "services/network/test/url_loader_fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  network::test::FuzzURLLoaders(data, size);
  return 0;
}
