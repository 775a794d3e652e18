// Fuzz entry points over the CBOR reader: each takes any bytes and must
// neither crash nor read outside them. Replayed over the committed corpus
// by the unit tests and usable as a libFuzzer target.

#ifndef COMPONENTS_CBOR_TEST_FUZZ_ENTRY_POINTS_H_
#define COMPONENTS_CBOR_TEST_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace cbor::test {

// Reads `data` under several configurations. Whatever the default
// configuration accepts must be written back to exactly the same bytes.
void FuzzCborReader(const uint8_t* data, size_t size);

}  // namespace cbor::test

#endif  // COMPONENTS_CBOR_TEST_FUZZ_ENTRY_POINTS_H_
