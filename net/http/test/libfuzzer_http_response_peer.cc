#include <cstddef>
#include <cstdint>

#include "net/http/test/http_stream_parser_fuzz_entry_point.h"
#include "net/http/test/node_http_parser_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One peer for the fuzzer's life; its destructor ends the child at exit.
  static net::test::NodeHttpParserPeer peer(ZV_NODE_PROGRAM,
                                            ZV_HTTP_RESPONSE_PEER_SCRIPT);
  net::test::FuzzHttpResponseAgainstPeer(data, size, &peer);
  return 0;
}
