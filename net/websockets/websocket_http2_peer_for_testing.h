// Tests only: node's http2 module on loopback (cleartext, prior knowledge)
// as a server of WebSocket extended CONNECTs, and an HTTP/2 session to it.
//
// The server answers 200 and echoes what a stream carries; "end" makes it
// end the stream after a last message and "reset" makes it cancel the
// stream. By path: "/reset" cancels before answering, "/missing" answers
// 404 and "/deflate" accepts permessage-deflate. A requested sub-protocol
// is accepted (the first one). It prints its port, then "headers" and the
// request's header names for every stream.
#ifndef NET_WEBSOCKETS_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_
#define NET_WEBSOCKETS_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_

#include <memory>
#include <optional>
#include <string>

#include "base/strings/string_number_conversions.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/spdy/spdy_session.h"

namespace net::test {

inline constexpr char kHttp2WebSocketPeer[] = R"JS(
const http2 = require('http2');
const server = http2.createServer({ settings: { enableConnectProtocol: true } });
server.on('stream', (stream, headers) => {
  console.log('headers ' + Object.keys(headers).join(' '));
  stream.on('error', () => {});
  const path = headers[':path'];
  if (path === '/reset') {
    stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
    return;
  }
  if (headers[':method'] !== 'CONNECT' || headers[':protocol'] !== 'websocket') {
    stream.respond({ ':status': 400 });
    stream.end();
    return;
  }
  if (path === '/missing') {
    stream.respond({ ':status': 404 });
    stream.end();
    return;
  }
  const answer = { ':status': 200 };
  if (path === '/deflate') {
    answer['sec-websocket-extensions'] =
        'permessage-deflate; client_max_window_bits=15';
  }
  const protocols = headers['sec-websocket-protocol'];
  if (protocols) answer['sec-websocket-protocol'] = protocols.split(',')[0].trim();
  stream.respond(answer);
  stream.on('data', (data) => {
    const text = data.toString();
    if (text === 'end') {
      stream.end('last words');
    } else if (text === 'reset') {
      stream.close(http2.constants.NGHTTP2_CANCEL);
    } else {
      stream.write(data);
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 120000);
)JS";

// Destroys the session once it has drained.
class Http2PeerSessionOwner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    session.reset();
  }
  std::unique_ptr<SpdySession> session;
};

// Starts the peer and a session to it; the port, or 0 on failure.
inline int32_t StartHttp2WebSocketPeer(base::PeerProcessForTesting* peer,
                                       NetLog* net_log,
                                       Http2PeerSessionOwner* owner) {
  if (!peer->Start({"node", "-e", kHttp2WebSocketPeer})) return 0;
  std::optional<std::string> line =
      peer->ReadLine(base::TimeDelta::FromSeconds(30));
  int32_t port = 0;
  if (!line || !base::ParseDecimalInt32(*line, &port)) return 0;
  SpdySessionParams params;
  params.host_port = "127.0.0.1:" + std::to_string(port);
  params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                             {SETTINGS_ENABLE_PUSH, 0},
                             {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                             {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
  params.net_log = net_log;
  auto socket = std::make_unique<TcpClientSocket>(
      EndpointList(Loopback(static_cast<uint16_t>(port))), net_log,
      NetLogSource());
  TestCompletionCallback connected;
  if (connected.GetResult(socket->Connect(connected.callback())) != OK)
    return 0;
  owner->session = std::make_unique<SpdySession>(params);
  owner->session->InitWithSocket(std::move(socket), owner);
  return port;
}

}  // namespace net::test

#endif  // NET_WEBSOCKETS_WEBSOCKET_HTTP2_PEER_FOR_TESTING_H_
