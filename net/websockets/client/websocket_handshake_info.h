// What the owner of a WebSocket channel learns of its opening handshake:
// the request as sent and the response it was upgraded with.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_INFO_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_INFO_H_

#include <memory>

#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "url/canonical_url.h"

namespace net {

struct WebSocketHandshakeRequestInfo {
  url::CanonicalURL url;
  HttpRequestHeaders headers;
  base::WallTime request_time;
};

struct WebSocketHandshakeResponseInfo {
  url::CanonicalURL url;
  std::shared_ptr<HttpResponseHeaders> headers;
  IPEndPoint remote_endpoint;
  base::WallTime response_time;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_INFO_H_
