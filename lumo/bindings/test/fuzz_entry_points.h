#ifndef LUMO_BINDINGS_TEST_FUZZ_ENTRY_POINTS_H_
#define LUMO_BINDINGS_TEST_FUZZ_ENTRY_POINTS_H_

// Entry points that run one untrusted input through a validator and, when
// it passes, through the matching reader. A fuzzer drives them; ctest
// replays a committed corpus through them.

#include <stddef.h>
#include <stdint.h>

namespace lumo::test {

// The whole message bytes.
void FuzzMessageHeader(const uint8_t* data, size_t size);
// The payload of a pipe-control message.
void FuzzPipeControl(const uint8_t* data, size_t size);
// A payload that starts with an out-of-line union.
void FuzzBigBuffer(const uint8_t* data, size_t size);
void FuzzValue(const uint8_t* data, size_t size);
// A payload that starts with a native struct.
void FuzzNativeStruct(const uint8_t* data, size_t size);

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_FUZZ_ENTRY_POINTS_H_
