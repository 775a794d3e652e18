// Node's HTTP/1 response parser as a peer for the response fuzzer: one
// long-lived `node` child running http_response_peer.js, spoken to over a
// pair of pipes with length-prefixed messages (no network). Started on
// first use, ended when the peer is destroyed.

#ifndef NET_HTTP_TEST_NODE_HTTP_PARSER_PEER_H_
#define NET_HTTP_TEST_NODE_HTTP_PARSER_PEER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net::test {

// What the peer read of one response.
struct PeerResponse {
  bool headers = false;  // the header block was complete and accepted
  int major = 0;
  int minor = 0;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool complete = false;  // the message ended
  std::string error;      // the parser's error code, empty when none
};

class NodeHttpParserPeer {
 public:
  NodeHttpParserPeer(std::string node, std::string script);
  ~NodeHttpParserPeer();
  NodeHttpParserPeer(const NodeHttpParserPeer&) = delete;
  NodeHttpParserPeer& operator=(const NodeHttpParserPeer&) = delete;

  // The peer's reading of `wire`; stops the process when the child cannot
  // be started or stops answering.
  PeerResponse Parse(std::string_view wire);

 private:
  void Start();

  std::string node_;
  std::string script_;
  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace net::test

#endif  // NET_HTTP_TEST_NODE_HTTP_PARSER_PEER_H_
