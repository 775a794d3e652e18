// HttpNetworkTransaction: carries one HTTP request over the network. It
// asks the session's stream factory for a stream, sends the header block
// it builds ("Host", "Connection: keep-alive", the body's framing header,
// the cache headers, then the caller's extra headers), reads the response
// headers (skipping 1xx), checks the response and hands the body out in
// caller-sized pieces. Connection errors on a reused connection before
// any header, a 408 on a reused HTTP/1 connection and a first 421 are
// resent transparently.
//
// Authentication: one controller per target (the server; the proxy when
// a plain HTTP proxy carries the request) adds its authorization header to
// each attempt and judges each 401/407. The challenge response completes
// Start with OK and its description on the response; RestartWithAuth then
// drains the challenge body and sends again on the same connection when it
// can be kept, else on a new one. A 407 on a direct connection fails with
// ERR_UNEXPECTED_PROXY_AUTH.
//
//   HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, session);
//   int rv = trans.Start(&request, std::move(callback), net_log);

#ifndef NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_H_
#define NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/cert/x509_certificate.h"
#include "net/http/http_auth_controller.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/network/http_stream_request.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/ssl/ssl_private_key.h"
#include "url/canonical_url.h"

namespace net {

class HttpNetworkSession;

// Why a request was resent (the "RetryReason" histograms).
enum class RetryReason : int32_t {
  kHttpRequestTimeout = 0,
  kHttpMisdirectedRequest = 1,
  kHttp11Required = 2,
  kSslClientAuthSignatureFailed = 3,
  kConnectionReset = 4,
  kConnectionClosed = 5,
  kConnectionAborted = 6,
  kSocketNotConnected = 7,
  kEmptyResponse = 8,
  kEarlyDataRejected = 9,
  kWrongVersionOnEarlyData = 10,
  kHttp2PingFailed = 11,
  kHttp2ServerRefusedStream = 12,
  kQuicHandshakeFailed = 16,
  kQuicGoawayRequestCanBeRetried = 17,
  kQuicProtocolError = 18,
};

class HttpNetworkTransaction : public HttpTransaction,
                               public HttpStreamRequestDelegate {
 public:
  // Retry and restart limits.
  static constexpr uint64_t kMaxRestarts = 32;
  static constexpr uint64_t kMaxConnectionErrorRetries = 50;
  static constexpr uint64_t kAsyncRetryThreshold = 25;
  static constexpr int kDrainBodyForAuthBufferSize = 1024;

  HttpNetworkTransaction(NetRequestPriority priority,
                         HttpNetworkSession* session);
  HttpNetworkTransaction(const HttpNetworkTransaction&) = delete;
  HttpNetworkTransaction& operator=(const HttpNetworkTransaction&) = delete;
  ~HttpNetworkTransaction() override;

  // HttpTransaction:
  [[nodiscard]] int Start(const HttpRequestInfo* request_info,
                          NetCompletionCallback callback,
                          const SourcedNetLog& net_log) override;
  [[nodiscard]] int RestartIgnoringLastError(
      NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithAuth(const UserCredentials& credentials,
                                    NetCompletionCallback callback) override;
  bool CanRetryForAuth() const override;
  // After ERR_SSL_CLIENT_AUTH_CERT_NEEDED: remembers `client_cert` and
  // `client_private_key` (both may be null: no certificate) for the host
  // that asked, in the session's TLS client context, and starts again.
  [[nodiscard]] int RestartWithCertificate(
      X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
      NetCompletionCallback callback) override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  void StopCacheWrite() override {}
  int64_t TotalReceivedBytes() const override;
  int64_t TotalSentBytes() const override;
  int64_t ReceivedBodyBytes() const override { return received_body_bytes_; }
  void MarkBodyConsumed() override {}
  const HttpResponseInfo* ResponseInfo() const override { return &response_; }
  LoadState CurrentLoadState() const override;
  bool LoadTiming(LoadTimingRecord* load_timing) const override;
  void FillInternalLoadTiming(HttpStreamInternalTiming* timing) const override;
  bool RemoteEndpoint(IPEndPoint* endpoint) const override;
  void FillErrorDetails(NetErrorDetails* details) const override;
  void ChangePriority(NetRequestPriority priority) override;
  void SetConnectedCallback(const net::ConnectedCallback& callback) override;
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override;
  void SetEarlyResponseHeadersCallback(
      ResponseHeadersCallback callback) override;
  void SetResponseHeadersCallback(ResponseHeadersCallback callback) override;
  void SetModifyRequestHeadersCallback(
      ModifyRequestHeadersCallback callback) override;
  ConnectionAttempts GetConnectionAttempts() const override;
  void CloseConnectionOnDestruction() override;
  void SetWebSocketHandshakeStreamCreateHelper(
      WebSocketHandshakeStreamCreateHelper* helper) override {
    websocket_create_helper_ = helper;
  }

  // HttpStreamRequestDelegate:
  void OnStreamReady(const ProxyDecision& proxy_decision,
                     std::unique_ptr<HttpStream> stream) override;
  void OnWebSocketStreamReady(const ProxyDecision& proxy_decision,
                              std::unique_ptr<HttpStream> stream) override;
  void OnStreamFailed(int status, const NetErrorDetails& details,
                      const ProxyDecision& proxy_decision,
                      const ResolutionErrorInfo& resolve_error_info) override;
  void OnCertificateError(int status, const SSLInfo& ssl_info) override;
  void OnNeedsProxyAuth(const HttpResponseInfo& proxy_response,
                        const ProxyDecision& proxy_decision,
                        HttpAuthController* auth_controller) override;
  void OnNeedsClientAuth(SSLCertRequestInfo* cert_info) override;
  void OnQuicBroken() override;

  // The request headers of this attempt (tests).
  const HttpRequestHeaders& request_headers() const { return request_headers_; }
  uint64_t num_restarts() const { return num_restarts_; }
  uint64_t num_connection_error_retries() const {
    return connection_error_retries_;
  }
  // Early Hints over HTTP/1.1 reach the early-response-headers callback
  // only with the feature "EnableEarlyHintsOnHttp11"; features cannot be
  // switched on in this program, so tests turn the behaviour on here.
  void set_early_hints_on_http11_for_testing(bool enabled) {
    early_hints_on_http11_for_testing_ = enabled;
  }
  // Tests put their own stream requests in place of the session's
  // factory: the function makes the request and later reports through
  // `delegate`, as the factory would.
  using StreamRequestFactoryForTesting =
      std::function<std::unique_ptr<HttpStreamRequest>(
          HttpStreamRequestDelegate* delegate)>;
  void set_stream_request_factory_for_testing(
      StreamRequestFactoryForTesting factory) {
    stream_request_factory_for_testing_ = std::move(factory);
  }
  // The controller of `target`, or null before the first attempt (tests).
  HttpAuthController* auth_controller_for_testing(AuthTarget target) const {
    return auth_controllers_[static_cast<int>(target)].get();
  }

 private:
  enum TransactionState {
    STATE_CREATE_STREAM = 0,
    STATE_CREATE_STREAM_COMPLETE,
    STATE_INIT_STREAM,
    STATE_INIT_STREAM_COMPLETE,
    STATE_CONNECTED_CALLBACK,
    STATE_CONNECTED_CALLBACK_COMPLETE,
    STATE_GENERATE_PROXY_AUTH_TOKEN,
    STATE_GENERATE_PROXY_AUTH_TOKEN_COMPLETE,
    STATE_GENERATE_SERVER_AUTH_TOKEN,
    STATE_GENERATE_SERVER_AUTH_TOKEN_COMPLETE,
    STATE_INIT_REQUEST_BODY,
    STATE_INIT_REQUEST_BODY_COMPLETE,
    STATE_BUILD_REQUEST,
    STATE_BUILD_REQUEST_COMPLETE,
    STATE_SEND_REQUEST,
    STATE_SEND_REQUEST_COMPLETE,
    STATE_READ_HEADERS,
    STATE_READ_HEADERS_COMPLETE,
    STATE_READ_BODY,
    STATE_READ_BODY_COMPLETE,
    STATE_DRAIN_BODY_FOR_AUTH_RESTART,
    STATE_DRAIN_BODY_FOR_AUTH_RESTART_COMPLETE,
    STATE_NONE,
  };

  bool IsSecureRequest() const;
  // The URL's host is one of the maker's primary hosts.
  bool IsPrimaryHost() const;
  // A WebSocket stream creator is set and the URL is ws or wss.
  bool IsWebSocketHandshake() const;
  bool IsPlainProxyRequest() const;
  bool UsingHttpProxyWithoutTunnel() const { return IsPlainProxyRequest(); }

  void OnStepComplete(int result);
  [[nodiscard]] int RunStateLoop(int result);

  [[nodiscard]] int CreateStream();
  [[nodiscard]] int CreateStreamComplete(int result);
  [[nodiscard]] int InitStream();
  [[nodiscard]] int InitStreamComplete(int result);
  [[nodiscard]] int ConnectedCallback();
  [[nodiscard]] int ConnectedCallbackComplete(int result);
  [[nodiscard]] int GenerateProxyAuthToken();
  [[nodiscard]] int GenerateProxyAuthTokenComplete(int result);
  [[nodiscard]] int GenerateServerAuthToken();
  [[nodiscard]] int GenerateServerAuthTokenComplete(int result);
  [[nodiscard]] int InitRequestBody();
  [[nodiscard]] int InitRequestBodyComplete(int result);
  [[nodiscard]] int BuildRequest();
  [[nodiscard]] int BuildRequestComplete(int result);
  [[nodiscard]] int SendRequest();
  [[nodiscard]] int SendRequestComplete(int result);
  [[nodiscard]] int ReadHeaders();
  [[nodiscard]] int ReadHeadersComplete(int result);
  [[nodiscard]] int ReadBody();
  [[nodiscard]] int ReadBodyComplete(int result);
  [[nodiscard]] int DrainBodyForAuthRestart();
  [[nodiscard]] int DrainBodyForAuthRestartComplete(int result);

  void MakeRequestHeaderBlock(bool through_plain_proxy);
  bool ContentEncodingsAccepted() const;
  [[nodiscard]] int HandleIOError(int error);
  // The QUIC-protocol-error rule of HandleIOError: true when a resend has
  // been arranged.
  [[nodiscard]] bool RetryAfterQuicProtocolError(int error);
  [[nodiscard]] int HandleClientCertError(int error);
  [[nodiscard]] int ProcessAuthChallenge();
  url::CanonicalURL AuthTargetUrl(AuthTarget target) const;
  HttpAuthController* EnsureAuthController(AuthTarget target);
  bool HaveAuth(AuthTarget target) const;
  void PrepareAuthRestart(AuthTarget target);
  void ResetConnectionAndRequestForResend(RetryReason reason);
  void DidDrainBodyForAuthRestart(bool keep_alive);
  void ClearAuthRestartState();
  void ClearRestartState();
  [[nodiscard]] bool CheckRestartLimit();
  void RecordStreamRequestMetrics(int result);
  void AddStreamBytes();
  void ContinueAfterPostedRetry();
  // The reporting hand-offs: one network-error report per attempt, and the
  // "Report-To" and "NEL" headers of responses over verified TLS.
  void GenerateNelReport(int result);
  void ForwardReportToHeader();
  void ForwardNelHeader();
  // Whether the response's connection carried a certificate that verified
  // without errors.
  bool HasVerifiedCertificate();
  void CopyProxyChainToResponse(const ProxyDecision& proxy_decision);
  bool HasResponseHeaders() const { return response_.headers != nullptr; }
  // Whether the server has begun answering this attempt: a header block,
  // informational or final, has arrived. Such a request has reached the
  // server and is never sent again after a connection error.
  bool ServerAnswered() const {
    return HasResponseHeaders() || informational_response_received_;
  }
  // Drops a 1xx block and reads the next one on the same stream.
  void SkipInformationalResponse();

  // Index 0 the proxy, 1 the server (the values of AuthTarget).
  HttpAuthControllerRef auth_controllers_[2];
  int pending_auth_target_ = -1;
  // Bound once, through a weak handle, to OnStepComplete and handed to
  // every asynchronous step: no new binding per step.
  base::ReusableCallback<void(int)> step_callback_;
  NetCompletionCallback callback_;
  HttpNetworkSession* const session_;
  SourcedNetLog net_log_;
  base::MonotonicTime start_time_;
  const HttpRequestInfo* request_ = nullptr;
  url::CanonicalURL url_;
  NetRequestPriority priority_;
  HttpResponseInfo response_;
  NetworkAnonymizationKey network_anonymization_key_;
  ProxyDecision proxy_decision_;
  std::unique_ptr<HttpStreamRequest> stream_request_;
  std::optional<StreamCompletionDetails> stream_completion_details_;
  std::unique_ptr<HttpStream> stream_;
  bool headers_valid_ = false;
  // A 1xx block was read and skipped in this attempt.
  bool informational_response_received_ = false;
  bool can_send_early_data_ = false;
  bool configured_client_cert_for_server_ = false;
  std::vector<AllowedBadCert> observed_bad_certs_;
  HttpRequestHeaders request_headers_;
  std::string request_method_;
  std::string request_referrer_;
  std::string request_user_agent_;
  int32_t request_reporting_upload_depth_ = 0;
  NetBufferRef<NetBuffer> read_buf_;
  int read_buf_len_ = 0;
  int64_t total_received_bytes_ = 0;
  int64_t total_sent_bytes_ = 0;
  int64_t received_body_bytes_ = 0;
  base::MonotonicTime create_stream_start_time_;
  base::MonotonicTime create_stream_end_time_;
  base::MonotonicTime send_start_time_;
  base::MonotonicTime send_end_time_;
  base::MonotonicTime init_stream_start_time_;
  base::MonotonicTime init_stream_end_time_;
  base::MonotonicTime blocked_start_time_;
  base::MonotonicTime connected_callback_start_time_;
  base::MonotonicTime connected_callback_end_time_;
  // The stream request's earliest DNS times of a QUIC job for the origin.
  base::MonotonicTime dns_start_override_;
  base::MonotonicTime dns_end_override_;
  TransactionState next_state_ = STATE_NONE;
  bool establishing_tunnel_ = false;
  bool enable_ip_based_pooling_ = true;
  bool enable_alternative_services_ = true;
  // Set for a WebSocket handshake: a 101 answer is then final.
  WebSocketHandshakeStreamCreateHelper* websocket_create_helper_ = nullptr;
  bool http_1_1_was_required_ = false;
  bool close_connection_on_destruction_ = false;
  net::ConnectedCallback connected_callback_;
  RequestHeadersCallback request_headers_callback_;
  ResponseHeadersCallback early_response_headers_callback_;
  ResponseHeadersCallback response_headers_callback_;
  ModifyRequestHeadersCallback modify_headers_callback_;
  ConnectionAttempts connection_attempts_;
  IPEndPoint remote_endpoint_;
  NetErrorDetails net_error_details_;
  NextProto negotiated_protocol_ = NextProto::kProtoUnknown;
  uint64_t retry_attempts_ = 0;
  // The alternative service a QUIC protocol error made the request leave;
  // marked broken once the retry without it has read its whole body.
  AlternativeService retried_alternative_service_;
  uint64_t connection_error_retries_ = 0;
  uint64_t num_restarts_ = 0;
  bool nel_report_generated_ = false;
  bool early_hints_on_http11_for_testing_ = false;
  StreamRequestFactoryForTesting stream_request_factory_for_testing_;
  base::WeakHandleFactory<HttpNetworkTransaction> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_H_
