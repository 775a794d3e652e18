#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "net/quic/test/quic_session_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The session logs what a peer does wrong; at fuzzing speed the lines
  // only slow the run.
  static const bool quiet = [] {
    base::SetMinimumSeverity(base::LOGGING_FATAL);
    return true;
  }();
  static_cast<void>(quiet);
  net::test::FuzzQuicSession(data, size);
  return 0;
}
