#include "net/websockets/client/websocket_multiplexed_handshake.h"

#include <optional>
#include <utility>

#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_info.h"
#include "net/websockets/client/websocket_deflate_frame_stream.h"
#include "net/websockets/client/websocket_handshake_stream.h"
#include "net/websockets/client/websocket_plain_frame_stream.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace net {

void SetUpMultiplexedHandshakeCheck(WebSocketHandshakeResult incomplete,
                                    std::vector<std::string> sub_protocols,
                                    WebSocketHandshakeObserver* observer,
                                    bool* failure_reported,
                                    WebSocketHandshakeCheck* check) {
  check->result = incomplete;
  check->requested_sub_protocols = std::move(sub_protocols);
  check->report_handshake_failure = [observer, failure_reported](
                                        const std::string& message,
                                        int net_error,
                                        std::optional<int> response_code) {
    *failure_reported = true;
    if (observer) observer->OnHandshakeFailure(message, net_error, response_code);
  };
}

std::unique_ptr<WebSocketHandshakeRequestInfo> MakeMultiplexedHandshakeRequest(
    const url::CanonicalURL& url, const HttpRequestHeaders& headers,
    const std::vector<std::string>& extensions,
    const std::vector<std::string>& sub_protocols) {
  auto request = std::make_unique<WebSocketHandshakeRequestInfo>();
  request->url = url;
  request->request_time = base::WallClockNow();
  request->headers = headers;
  AddHandshakeListHeaders(extensions, sub_protocols, &request->headers);
  return request;
}

void RecordMultiplexedResponseConnection(int32_t connection_protocol,
                                         base::WallTime response_time,
                                         HttpResponseInfo* response) {
  response->was_alpn_negotiated = true;
  response->response_time = response_time;
  response->original_response_time = response_time;
  response->connection_info = connection_protocol;
  response->alpn_negotiated_protocol =
      std::string(ConnectionProtocolName(connection_protocol));
}

std::string StreamClosedFailureMessage(int status) {
  return "Stream closed with error: " + NetErrorToName(status);
}

std::unique_ptr<WebSocketFrameStream> MakeUpgradedFrameStream(
    std::unique_ptr<WebSocketTransportAdapter> adapter,
    const WebSocketHandshakeCheck& check, const SourcedNetLog& net_log) {
  std::unique_ptr<WebSocketFrameStream> stream =
      std::make_unique<WebSocketPlainFrameStream>(
          std::move(adapter), nullptr, check.accepted_sub_protocol,
          check.accepted_extensions, net_log);
  if (check.extensions && check.extensions->deflate_enabled) {
    stream = std::make_unique<WebSocketDeflateFrameStream>(
        std::move(stream), check.extensions->deflate_parameters,
        std::make_unique<AlwaysDeflatePredictor>());
  }
  return stream;
}

}  // namespace net
