// WebSocketHttp2HandshakeStream: the WebSocket opening handshake as an
// extended CONNECT on one stream of an HTTP/2 session. The answer is a 200
// (not a 101) and carries no accept key; on Upgrade the stream's adapter
// becomes the frame stream's transport, and the session stays usable for
// other streams whatever happens to this one.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_HANDSHAKE_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_HANDSHAKE_STREAM_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/log/sourced_net_log.h"
#include "net/spdy/spdy_session.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/client/websocket_handshake_checks.h"
#include "net/websockets/client/websocket_handshake_stream.h"
#include "net/websockets/client/websocket_http2_stream_adapter.h"

namespace net {

class WebSocketHttp2HandshakeStream : public WebSocketHandshakeStream,
                                      public WebSocketHttp2StreamAdapterDelegate {
 public:
  // `connect_delegate` and `observer` (may be null) must outlive the
  // stream.
  WebSocketHttp2HandshakeStream(
      base::WeakHandle<SpdySession> session,
      WebSocketChannelConnectDelegate* connect_delegate,
      std::vector<std::string> requested_sub_protocols,
      std::vector<std::string> requested_extensions,
      WebSocketHandshakeObserver* observer, std::set<std::string> dns_aliases);
  // Records the handshake's result.
  ~WebSocketHttp2HandshakeStream() override;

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
  // Never called: the answer has no body for the transaction.
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) override;
  void Close(bool not_reusable) override;
  bool IsResponseBodyComplete() const override { return false; }
  bool IsConnectionReused() const override { return true; }
  void SetConnectionReused() override {}
  bool CanReuseConnection() const override { return false; }
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const override;
  void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* /*timing*/) const override {}
  void GetSSLInfo(SSLInfo* ssl_info) override;
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override;
  void Drain(HttpNetworkSession* session) override;
  void PopulateNetErrorDetails(NetErrorDetails* /*details*/) override {}
  void SetPriority(NetRequestPriority priority) override;
  std::unique_ptr<HttpStream> RenewStreamForAuth() override { return nullptr; }
  void SetRequestHeadersCallback(RequestHeadersCallback /*callback*/) override {}
  void SetRequestIdempotency(Idempotency /*idempotency*/) override {}
  const std::set<std::string>& GetDnsAliases() const override {
    return dns_aliases_;
  }
  std::string_view GetAcceptChViaAlps() const override { return {}; }
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override {
    return std::nullopt;
  }
  // Drains the session: the server asked for HTTP/1.1.
  void RequireHttp11() override;

  std::unique_ptr<WebSocketFrameStream> Upgrade() override;
  bool CanReadFromStream() const override { return adapter_ != nullptr; }

  WebSocketHandshakeResult result() const { return check_.result; }
  base::WeakHandle<WebSocketHttp2HandshakeStream> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  // WebSocketHttp2StreamAdapterDelegate:
  void OnHeadersSent() override;
  void OnHeadersReceived(const Http2HeaderBlock& response_headers) override;
  void OnClose(int status) override;

 private:
  void StartRequestCallback(int result);
  void RunPendingCallback(int result);
  void ReportFailure(const std::string& message, int net_error);

  WebSocketHandshakeCheck check_;
  base::WeakHandle<SpdySession> session_;
  WebSocketChannelConnectDelegate* const connect_delegate_;
  HttpResponseInfo* response_ = nullptr;
  Http2HeaderBlock request_headers_;
  std::vector<std::string> requested_extensions_;
  WebSocketHandshakeObserver* const observer_;
  const HttpRequestInfo* request_info_ = nullptr;
  url::CanonicalURL url_;
  NetRequestPriority priority_ = NetRequestPriority::MEDIUM;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
  std::unique_ptr<SpdyStreamRequest> stream_request_;
  base::WeakHandle<SpdyStream> stream_;
  std::unique_ptr<WebSocketHttp2StreamAdapter> adapter_;
  bool stream_closed_ = false;
  int stream_error_ = OK;
  bool response_headers_complete_ = false;
  // The check refused the answer; a later close is not reported over it.
  bool failure_reported_ = false;
  NetCompletionCallback callback_;
  // Kept when the stream goes.
  int64_t received_bytes_ = 0;
  int64_t sent_bytes_ = 0;
  const std::set<std::string> dns_aliases_;
  base::WeakHandleFactory<WebSocketHttp2HandshakeStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_HANDSHAKE_STREAM_H_
