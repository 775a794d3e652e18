// What the HTTP/2 and HTTP/3 handshake streams do alike: both send the
// opening handshake as an extended CONNECT on one stream of a shared
// connection, check the answer the same way and turn the stream into a
// frame stream the same way. Only the session and stream plumbing differs.

#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_MULTIPLEXED_HANDSHAKE_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_MULTIPLEXED_HANDSHAKE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "net/log/sourced_net_log.h"
#include "net/websockets/client/websocket_handshake_checks.h"
#include "net/websockets/client/websocket_handshake_info.h"
#include "url/canonical_url.h"

namespace net {

class HttpRequestHeaders;
class WebSocketFrameStream;
class WebSocketHandshakeObserver;
class WebSocketTransportAdapter;
struct HttpResponseInfo;

// Readies `check` for a stream that starts at `incomplete`: a refusal is
// told to `observer` (may be null) and sets `*failure_reported`, so that
// the close which usually follows is not reported over it.
void SetUpMultiplexedHandshakeCheck(WebSocketHandshakeResult incomplete,
                                    std::vector<std::string> sub_protocols,
                                    WebSocketHandshakeObserver* observer,
                                    bool* failure_reported,
                                    WebSocketHandshakeCheck* check);

// The request the connect delegate is told of: `headers` with the
// extension and sub-protocol lists added, stamped now.
std::unique_ptr<WebSocketHandshakeRequestInfo> MakeMultiplexedHandshakeRequest(
    const url::CanonicalURL& url, const HttpRequestHeaders& headers,
    const std::vector<std::string>& extensions,
    const std::vector<std::string>& sub_protocols);

// What every accepted or refused answer records of its connection: the
// negotiated protocol (an HTTP/2 or HTTP/3 connection-protocol value) and
// the time the answer came.
void RecordMultiplexedResponseConnection(int32_t connection_protocol,
                                         base::WallTime response_time,
                                         HttpResponseInfo* response);

// The text reported when the stream closes before a refusal was reported.
std::string StreamClosedFailureMessage(int status);

// The frame stream over `adapter` once the answer was accepted: plain
// frames with the accepted sub-protocol and extensions, deflated when
// permessage-deflate was agreed.
std::unique_ptr<WebSocketFrameStream> MakeUpgradedFrameStream(
    std::unique_ptr<WebSocketTransportAdapter> adapter,
    const WebSocketHandshakeCheck& check, const SourcedNetLog& net_log);

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_MULTIPLEXED_HANDSHAKE_H_
