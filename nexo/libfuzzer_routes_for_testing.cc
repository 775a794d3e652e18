#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/logging.h"
#include "nexo/fuzz_entry_points_for_testing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are logged by the hundred; only fatal lines count, unless
  // ZV_FUZZ_LOG asks for every line.
  if (!std::getenv("ZV_FUZZ_LOG"))
    base::SetMinimumSeverity(base::LOGGING_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nexo::test::FuzzPortalRoutes(data, size);
  return 0;
}
