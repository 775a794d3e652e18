#include <cstddef>
#include <cstdint>

#include "webdriver/server/test/road_fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webdriver::test::FuzzServerRoad(data, size);
  return 0;
}
