/*
 * Forwards libFuzzer's bytes unchanged and returns 0, so inputs stay corpus candidates.
 */
#include <cstddef>
#include <cstdint>

#include "net/cert/pki/test/certificate_fuzz_entry_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::pki::test::FuzzCertificateParser(data, size);
  return 0;
}
