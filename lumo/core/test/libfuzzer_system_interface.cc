/*
 * Feeds each libFuzzer input to FuzzSystemInterface, where a failed CHECK crashes the process.
 */
#include <cstddef>
#include <cstdint>

#include "lumo/core/test/system_fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumo::core::test::FuzzSystemInterface(data, size);
  return 0;
}
