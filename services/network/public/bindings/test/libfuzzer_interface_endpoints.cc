#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/logging.h"
#include "lumo/bindings/test/endpoint_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused messages and closed pipes are reported by the thousand; only
  // fatal lines count, unless ZV_FUZZ_LOG asks for every line (to see why
  // one input failed).
  if (!std::getenv("ZV_FUZZ_LOG"))
    base::SetMinimumSeverity(base::LOGGING_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumo::test::FuzzInterfaceEndpoints(data, size);
  return 0;
}
