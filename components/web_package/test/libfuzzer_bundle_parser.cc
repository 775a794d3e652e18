/*
 * Adapts the bundle parser's fuzz function to the symbol libFuzzer calls.
 */
#include <cstddef>
#include <cstdint>

#include "components/web_package/test/fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  web_package::test::FuzzBundleParser(data, size);
  return 0;
}
