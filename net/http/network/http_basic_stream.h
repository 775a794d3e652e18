// HttpBasicStream: the HttpStream for HTTP/1.x over one pooled socket. It
// owns the socket's handle (in HttpBasicState) and leaves the framing to
// an HttpStreamParser made at InitializeStream. An abandoned stream whose
// body is unread goes to a body drainer of the session, so that a
// keep-alive connection can still go back to its pool.

#ifndef NET_HTTP_NETWORK_HTTP_BASIC_STREAM_H_
#define NET_HTTP_NETWORK_HTTP_BASIC_STREAM_H_

#include <memory>

#include "base/time/time.h"
#include "net/http/network/http_basic_state.h"
#include "net/http/http_stream.h"

namespace net {

class HttpBasicStream : public HttpStream {
 public:
  HttpBasicStream(std::unique_ptr<ClientSocketHandle> connection,
                  bool is_for_get_to_http_proxy);
  ~HttpBasicStream() override;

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
  void Close(bool not_reusable) override;
  bool IsResponseBodyComplete() const override;
  bool IsConnectionReused() const override;
  void SetConnectionReused() override;
  bool CanReuseConnection() const override;
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const override;
  void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* timing) const override;
  void GetSSLInfo(SSLInfo* ssl_info) override;
  // An HTTP/1 stream never runs over an alternative service.
  bool GetAlternativeService(AlternativeService*) const override {
    return false;
  }
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override;
  void Drain(HttpNetworkSession* session) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;
  void SetPriority(NetRequestPriority priority) override;
  std::unique_ptr<HttpStream> RenewStreamForAuth() override;
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override;
  void SetRequestIdempotency(Idempotency idempotency) override;
  const std::set<std::string>& GetDnsAliases() const override;
  std::string_view GetAcceptChViaAlps() const override;
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override;

  HttpBasicState& state() { return state_; }

 private:
  HttpStreamParser* parser() const { return state_.parser(); }
  void OnHandshakeConfirmed(NetCompletionCallback callback, int result);

  HttpBasicState state_;
  base::MonotonicTime confirm_handshake_end_;
  RequestHeadersCallback request_headers_callback_;
  const HttpRequestInfo* request_info_ = nullptr;
  base::WeakHandleFactory<HttpBasicStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_BASIC_STREAM_H_
