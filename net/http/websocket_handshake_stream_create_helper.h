// WebSocketHandshakeStreamCreateHelper: what a WebSocket handshake request
// hands the HTTP stack so that the stream made for it, once the protocol of
// the connection is known, is a handshake stream of the WebSocket layer
// (which sits above this one) instead of a plain HTTP stream.
#ifndef NET_HTTP_WEBSOCKET_HANDSHAKE_STREAM_CREATE_HELPER_H_
#define NET_HTTP_WEBSOCKET_HANDSHAKE_STREAM_CREATE_HELPER_H_

#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/http/http_stream.h"

namespace net {

class ClientSocketHandle;
class QuicSessionHandle;
class SpdySession;
class WebSocketEndpointLockManager;

class WebSocketHandshakeStreamCreateHelper {
 public:
  virtual ~WebSocketHandshakeStreamCreateHelper() = default;

  // An HTTP/1.1 handshake on `connection`; `using_proxy` for a plain
  // request through an HTTP proxy (no tunnel).
  virtual std::unique_ptr<HttpStream> CreateBasicStream(
      std::unique_ptr<ClientSocketHandle> connection, bool using_proxy,
      WebSocketEndpointLockManager* lock_manager) = 0;
  // An extended CONNECT on a stream of `session`.
  virtual std::unique_ptr<HttpStream> CreateHttp2HandshakeStream(
      base::WeakHandle<SpdySession> session,
      std::set<std::string> dns_aliases) = 0;
  // An extended CONNECT on a new stream of the QUIC session behind
  // `session`.
  virtual std::unique_ptr<HttpStream> CreateHttp3HandshakeStream(
      std::unique_ptr<QuicSessionHandle> session,
      std::set<std::string> dns_aliases) = 0;
};

}  // namespace net

#endif  // NET_HTTP_WEBSOCKET_HANDSHAKE_STREAM_CREATE_HELPER_H_
