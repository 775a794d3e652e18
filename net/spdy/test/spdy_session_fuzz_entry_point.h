// A fuzz entry point over one client HTTP/2 session on a socket the fuzzer
// feeds: the bytes are read as a sequence of operations, the server's
// frames (well formed, raw, at and past the size limits, in any chunking)
// interleaved with what users of the session do through raw streams, HTTP
// streams and bidirectional streams (requests with and without bodies,
// body reads of any length, cancels, priority changes, closes), what its
// pool and socket do to it, and calls after all of these. Replayed over
// the committed corpus by the unit tests and usable as a libFuzzer target.

#ifndef NET_SPDY_TEST_SPDY_SESSION_FUZZ_ENTRY_POINT_H_
#define NET_SPDY_TEST_SPDY_SESSION_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// Runs one sequence; a broken promise of the session (a frame it writes
// that does not decode, more DATA than the server allowed, stream ids out
// of order, a reset or GOAWAY code it may not send, a GOAWAY unlike its
// drain, a negative send window, a read that returns more than asked or
// waits after Close) stops the process with what failed.
void FuzzSpdySession(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_SPDY_TEST_SPDY_SESSION_FUZZ_ENTRY_POINT_H_
