#include <cstddef>
#include <cstdint>

#include "base/json/test/json_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::test::FuzzJsonReader(data, size);
  return 0;
}
