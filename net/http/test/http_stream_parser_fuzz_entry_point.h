// Fuzz entry points over the HTTP/1 stream parser and the chunked body
// decoder. Replayed over the committed corpus by the unit tests and usable
// as libFuzzer targets.

#ifndef NET_HTTP_TEST_HTTP_STREAM_PARSER_FUZZ_ENTRY_POINT_H_
#define NET_HTTP_TEST_HTTP_STREAM_PARSER_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// A scripted socket plays a response to the parser, cut into reads that
// complete at once or later, while the parser's caller reads the body with
// lengths from 1 to 2^31-1 (into a buffer at least that long). A response
// built from the input (status, headers, a body framed by Content-Length,
// chunks or the close) must come out with its status, headers and body as
// sent; raw bytes must end in a result, never a crash. Stops the process
// on a difference.
void FuzzHttpStreamParser(const uint8_t* data, size_t size);

// Decodes a chunked body cut into blocks where the input says and compares
// payload, end and bytes after the end with a one-pass reading of the same
// bytes by the decoder's rules. Stops the process on a difference.
void FuzzChunkedBodyDecoder(const uint8_t* data, size_t size);

class NodeHttpParserPeer;

// Builds a response from the input (status line, header lines, a body
// framed by Content-Length or chunks, with the forms where HTTP/1 parsers
// may differ recorded when used), plays it to the stream parser and, with
// a peer, holds what ours read against the peer's reading: the verdict,
// status code, version, reason, header list in order and the body. Without
// a peer only our side runs (no crash, no more body than bytes sent).
// Stops the process on a difference no recorded form explains.
void FuzzHttpResponseAgainstPeer(const uint8_t* data, size_t size,
                                 NodeHttpParserPeer* peer);

}  // namespace net::test

#endif  // NET_HTTP_TEST_HTTP_STREAM_PARSER_FUZZ_ENTRY_POINT_H_
