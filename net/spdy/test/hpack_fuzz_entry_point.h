// A fuzz entry point over the HPACK decoder, held against Debian's
// libnghttp2 inflater: both decode the same header blocks, split into the
// same fragments, under the same table size settings, and must accept or
// refuse each block alike, emit the same header list and keep the same
// dynamic table. Replayed over the committed corpus by the unit tests and
// usable as a libFuzzer target.

#ifndef NET_SPDY_TEST_HPACK_FUZZ_ENTRY_POINT_H_
#define NET_SPDY_TEST_HPACK_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// Reads `data` as a sequence of operations (table size settings and header
// blocks with their fragmentation); stops the process on a divergence.
void FuzzHpackDecoder(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_SPDY_TEST_HPACK_FUZZ_ENTRY_POINT_H_
