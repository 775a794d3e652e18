// A fuzz entry point over the JSON reader, held against RapidJSON (Debian's
// rapidjson-dev, header-only) for the option bits both share (strict,
// trailing commas, comments): both must accept or refuse a text alike and
// read the same values, numbers checked against the C library's strtod.
// Under every option bit the reader must not crash, must produce valid
// UTF-8 and must read back what the writer wrote of its result. Replayed
// over the committed corpus by the unit tests and usable as a libFuzzer
// target.

#ifndef BASE_JSON_TEST_JSON_FUZZ_ENTRY_POINT_H_
#define BASE_JSON_TEST_JSON_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace base::test {

// The first byte picks the option bits, the second the nesting limit; the
// rest is the text. Stops the process on a divergence.
void FuzzJsonReader(const uint8_t* data, size_t size);

}  // namespace base::test

#endif  // BASE_JSON_TEST_JSON_FUZZ_ENTRY_POINT_H_
