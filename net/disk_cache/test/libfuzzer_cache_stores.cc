#include <cstddef>
#include <cstdint>

#include "net/disk_cache/test/store_fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One task environment for the whole run: its thread pool outlives every
  // input.
  static auto* const environment = new disk_cache::test::StoreFuzzEnvironment();
  (void)environment;
  disk_cache::test::FuzzCacheStores(data, size);
  return 0;
}
