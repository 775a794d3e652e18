#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "net/http/network/test/http_stream_pool_fuzz_entry_point.h"

// The pool and its attempts warn of every failed connect and flushed
// group, which the fuzzer makes all the time; writing those lines would
// be most of its work.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::SetMinimumSeverity(base::LOGGING_ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::test::FuzzHttpStreamPool(data, size);
  return 0;
}
