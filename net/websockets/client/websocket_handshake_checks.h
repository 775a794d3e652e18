// The client's side of the WebSocket opening handshake: the list headers it
// sends, every check of the server's answer with its exact failure text,
// the negotiation of the sub-protocol and of permessage-deflate, and the
// numbered outcome each handshake stream records.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_CHECKS_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_CHECKS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/socket/traffic_annotation.h"
#include "net/websockets/websocket_deflate_parameters.h"

namespace net {

// Samples of "Net.WebSocket.HandshakeResult2"; the values are stable.
enum class WebSocketHandshakeResult {
  kIncomplete = 0,
  kInvalidStatus = 1,
  kEmptyResponse = 2,
  kFailedAfterSwitching = 3,
  kFailedUpgradeHeader = 4,
  kFailedAccept = 5,
  kFailedConnectionHeader = 6,
  kFailedSubProtocol = 7,
  kFailedExtensions = 8,
  kFailed = 9,
  kConnected = 10,
  kHttp2Incomplete = 11,
  kHttp2InvalidStatus = 12,
  kHttp2FailedSubProtocol = 13,
  kHttp2FailedExtensions = 14,
  kHttp2Failed = 15,
  kHttp2Connected = 16,
  kHttp3Incomplete = 17,
  kHttp3InvalidStatus = 18,
  kHttp3FailedSubProtocol = 19,
  kHttp3FailedExtensions = 20,
  kHttp3Failed = 21,
  kHttp3Connected = 22,
};

// The one extension the client offers.
inline constexpr char kOfferedDeflateExtension[] =
    "permessage-deflate; client_max_window_bits";

struct NegotiatedExtensions {
  bool deflate_enabled = false;
  PermessageDeflateParameters deflate_parameters;
};

enum class SingleHeaderState { kPresentOnce = 0, kMissing = 1, kRepeated = 2 };

// The first value of `name` into `*value`, and whether there was exactly
// one (a line of two comma-separated values counts as two).
SingleHeaderState ReadSingleResponseHeader(const HttpResponseHeaders& headers,
                                           std::string_view name,
                                           std::string* value);
// True for kPresentOnce; otherwise false with the text for the state.
[[nodiscard]] bool SingleHeaderFailureText(SingleHeaderState state,
                                           std::string_view name,
                                           std::string* failure);

// Sets "Sec-WebSocket-Extensions" and "Sec-WebSocket-Protocol" (each only
// when its list is not empty) and records the sub-protocol text's length.
void AddHandshakeListHeaders(const std::vector<std::string>& extensions,
                             const std::vector<std::string>& sub_protocols,
                             HttpRequestHeaders* headers);

[[nodiscard]] bool CheckSubProtocolResponse(
    const HttpResponseHeaders& headers,
    const std::vector<std::string>& requested, std::string* accepted,
    std::string* failure);
[[nodiscard]] bool CheckExtensionsResponse(const HttpResponseHeaders& headers,
                                           std::string* accepted,
                                           std::string* failure,
                                           NegotiatedExtensions* extensions);

// One sample; each handshake stream records its final value once.
void RecordHandshakeResult(WebSocketHandshakeResult result);

// What a handshake stream checks its answer with and learns from it.
struct WebSocketHandshakeCheck {
  using FailureReporter = std::function<void(
      const std::string& message, int net_error,
      std::optional<int> response_code)>;

  std::vector<std::string> requested_sub_protocols;
  // HTTP/1.1 only: ComputeWebSocketAcceptKey of the key sent.
  std::string expected_accept;
  // Starts at the stream's incomplete value.
  WebSocketHandshakeResult result = WebSocketHandshakeResult::kIncomplete;
  std::optional<NegotiatedExtensions> extensions;
  std::string accepted_sub_protocol;
  std::string accepted_extensions;
  // The stream's ReportHandshakeFailure: called once per refusal, before
  // the check returns.
  FailureReporter report_handshake_failure;
};

// The HTTP/1.1 answer, given the result of reading its headers: OK for an
// accepted 101 and for 401 and 407 (left to authentication), the read
// error itself, or ERR_INVALID_RESPONSE for a refused answer. A failed
// read after a 101 status line turns it into "503 Connection Error", so
// that nothing later takes the exchange for a switch. `headers` may be
// null when the read failed before any arrived.
[[nodiscard]] int CheckHttp1HandshakeResponse(int rv,
                                              HttpResponseHeaders* headers,
                                              WebSocketHandshakeCheck* check);
// The HTTP/2 or HTTP/3 answer to an extended CONNECT (200 accepts).
[[nodiscard]] int CheckMultiplexedHandshakeResponse(
    const HttpResponseHeaders& headers, bool http3,
    WebSocketHandshakeCheck* check);

struct HttpRequestInfo;
// The traffic annotation the connection request was given, which its
// handshake and frames go out with; none (0) when it was given none.
TrafficAnnotation RequestTrafficAnnotation(const HttpRequestInfo& request_info);

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_CHECKS_H_
