#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "net/spdy/test/spdy_session_fuzz_entry_point.h"

// The session warns of every frame for a stream it does not know, which
// the fuzzer sends all the time; writing those lines would be most of
// its work.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::SetMinimumSeverity(base::LOGGING_ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::test::FuzzSpdySession(data, size);
  return 0;
}
