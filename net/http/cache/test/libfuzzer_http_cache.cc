#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "net/http/cache/test/http_cache_fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Refused ranges and validators are logged by the thousand.
  static const bool quiet = [] {
    base::SetMinimumSeverity(base::LOGGING_FATAL);
    return true;
  }();
  (void)quiet;
  net::test::FuzzHttpCache(data, size);
  return 0;
}
