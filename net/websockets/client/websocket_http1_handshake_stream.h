// WebSocketHttp1HandshakeStream: the WebSocket opening handshake over an
// HTTP/1.1 connection (plain TCP, TLS or through a proxy). It sends the
// upgrade request as an ordinary HTTP stream would, with a fresh key and
// the list headers, checks the answer, and on Upgrade hands its connection
// to a plain or deflate frame stream.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP1_HANDSHAKE_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP1_HANDSHAKE_STREAM_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/http/network/http_basic_state.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/client/websocket_handshake_checks.h"
#include "net/websockets/client/websocket_handshake_stream.h"
#include "url/canonical_url.h"

namespace net {

class WebSocketHttp1HandshakeStream : public WebSocketHandshakeStream {
 public:
  // `connect_delegate`, `observer` and `lock_manager` (may be null) must
  // outlive the stream.
  WebSocketHttp1HandshakeStream(
      std::unique_ptr<ClientSocketHandle> connection,
      WebSocketChannelConnectDelegate* connect_delegate,
      bool is_for_get_to_http_proxy,
      std::vector<std::string> requested_sub_protocols,
      std::vector<std::string> requested_extensions,
      WebSocketHandshakeObserver* observer,
      WebSocketEndpointLockManager* lock_manager);
  // Records the handshake's result.
  ~WebSocketHttp1HandshakeStream() override;

  void RegisterRequest(const HttpRequestInfo* request_info) override;
  [[nodiscard]] int InitializeStream(bool can_send_early,
                                     NetRequestPriority priority,
                                     const SourcedNetLog& net_log,
                                     NetCompletionCallback callback) override;
  [[nodiscard]] int SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseHeaders(
      NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) override;
  // The connection never goes back to its pool.
  void Close(bool not_reusable) override;
  bool IsResponseBodyComplete() const override;
  bool IsConnectionReused() const override;
  void SetConnectionReused() override;
  bool CanReuseConnection() const override;
  // The bytes the handshake moved (also after the upgrade).
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const override;
  void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* timing) const override;
  void GetSSLInfo(SSLInfo* ssl_info) override;
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override;
  void Drain(HttpNetworkSession* session) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;
  void SetPriority(NetRequestPriority priority) override;
  // A new stream on the same connection after a 401 or 407, with this
  // stream's requested lists.
  std::unique_ptr<HttpStream> RenewStreamForAuth() override;
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override;
  void SetRequestIdempotency(Idempotency idempotency) override;
  const std::set<std::string>& GetDnsAliases() const override;
  std::string_view GetAcceptChViaAlps() const override;
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override;

  std::unique_ptr<WebSocketFrameStream> Upgrade() override;
  bool CanReadFromStream() const override;

  WebSocketHandshakeResult result() const { return check_.result; }
  base::WeakHandle<WebSocketHttp1HandshakeStream> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  void OnReadResponseHeadersComplete(NetCompletionCallback callback,
                                     int result);
  [[nodiscard]] int ValidateResponse(int result);
  // Logs the refusal, drops the connection so that it is never reused and
  // hands the failure to the observer.
  void ReportHandshakeFailure(const std::string& message, int net_error,
                              std::optional<int> response_code);

  WebSocketHandshakeCheck check_;
  url::CanonicalURL url_;
  HttpBasicState state_;
  WebSocketChannelConnectDelegate* const connect_delegate_;
  HttpResponseInfo* response_ = nullptr;
  std::vector<std::string> requested_extensions_;
  WebSocketHandshakeObserver* const observer_;
  WebSocketEndpointLockManager* const lock_manager_;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
  const HttpRequestInfo* request_info_ = nullptr;
  // The request's, kept for the handshake and the frames.
  TrafficAnnotation traffic_annotation_;
  // Counts kept across the upgrade, which deletes the parser.
  int64_t received_bytes_ = 0;
  int64_t sent_bytes_ = 0;
  base::WeakHandleFactory<WebSocketHttp1HandshakeStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP1_HANDSHAKE_STREAM_H_
