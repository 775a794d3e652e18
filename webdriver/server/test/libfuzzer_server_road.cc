#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "webdriver/server/test/road_fuzz_entry_points.h"

// The server's own threads allocate and free between and across inputs, so
// the allocation balance of one input says nothing about it, and a leak
// check taken while they run counts objects in flight (on the stack of a
// thread not yet known to the checker) as lost. The per-input check is
// off; the sanitizer's check at the end of the process still runs, once
// the server has settled (registered after the sanitizer's own, this runs
// before it).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::atexit([] { webdriver::test::SettleServerRoad(); });
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  static char no_input_leak_check[] = "-detect_leaks=0";
  arguments.insert(arguments.begin() + 1, no_input_leak_check);
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webdriver::test::FuzzServerRoad(data, size);
  return 0;
}
