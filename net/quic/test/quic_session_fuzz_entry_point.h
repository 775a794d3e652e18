// The QUIC client session's fuzz entry point: the bytes are a sequence of
// operations on one session over the scripted QUIC library, the library's
// events and the callers' calls interleaved, with the clock moved by the
// bytes. Shared by the libFuzzer program and the corpus test.

#ifndef NET_QUIC_TEST_QUIC_SESSION_FUZZ_ENTRY_POINT_H_
#define NET_QUIC_TEST_QUIC_SESSION_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

void FuzzQuicSession(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_QUIC_TEST_QUIC_SESSION_FUZZ_ENTRY_POINT_H_
