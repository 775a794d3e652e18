#include "net/websockets/client/websocket_stream.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_response_headers.h"
#include "net/ssl/ssl_config.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/websockets/client/websocket_handshake_stream_creator.h"
#include "net/websockets/client/websocket_http1_handshake_stream.h"
#include "net/websockets/client/websocket_http2_handshake_stream.h"
#include "net/websockets/client/websocket_http3_handshake_stream.h"

namespace net {

namespace {

// Bypass and disable the cache; the high-priority mode adds the flag that
// goes with the highest priority.
constexpr int32_t kWebSocketLoadFlags = 0x12;
constexpr int32_t kHighPriorityLoadFlag = 0x400;
constexpr int32_t kStorageAccessEligibleOverride = 0x2;

void EraseAll(HttpRequestHeaders* headers, std::string_view name) {
  while (headers->GetHeader(name)) headers->Erase(name);
}

// Answers a certificate error on the URL request while it lives.
class SslErrorCallbacks : public WebSocketSslErrorCallbacks {
 public:
  explicit SslErrorCallbacks(base::WeakHandle<URLRequestImpl> request)
      : request_(std::move(request)) {}

  void CancelSslRequest(int net_error, const SSLInfo* ssl_info) override {
    if (!request_) return;
    if (ssl_info && request_->is_pending()) {
      request_->CancelWithSslError(net_error, *ssl_info);
    } else {
      request_->CancelWithError(net_error);
    }
  }
  void ContinueSslRequest() override {
    if (request_) request_->ContinueDespiteLastError();
  }

 private:
  base::WeakHandle<URLRequestImpl> request_;
};

}  // namespace

HttpRequestHeaders MakeWebSocketRequestHeaders(
    const HttpRequestHeaders& additional_headers,
    const url::SecurityOrigin& origin) {
  HttpRequestHeaders headers = additional_headers;
  headers.Put("Upgrade", "websocket");
  headers.Put("Connection", "Upgrade");
  headers.Put("Origin", origin.Serialize());
  headers.Put("Sec-WebSocket-Version", "13");
  // The handshake stream writes these itself.
  EraseAll(&headers, "Sec-WebSocket-Extensions");
  EraseAll(&headers, "Sec-WebSocket-Key");
  EraseAll(&headers, "Sec-WebSocket-Protocol");
  return headers;
}

// The URL request's delegate: every notice goes to the attempt.
class WebSocketStream::Delegate : public URLRequestDelegate {
 public:
  explicit Delegate(WebSocketStreamRequestImpl* owner) : owner_(owner) {}

  int OnConnected(URLRequest* request, const TransportInfo& info,
                  NetCompletionCallback callback) override {
    return owner_->connect_delegate_->RequestConnected(request, info,
                                                       std::move(callback));
  }
  void OnReceivedRedirect(URLRequest* /*request*/,
                          const RedirectInfo& redirect_info,
                          bool* /*defer_redirect*/) override {
    owner_->OnReceivedRedirect(redirect_info);
  }
  void OnAuthRequired(URLRequest* /*request*/) override {
    owner_->OnAuthRequired();
  }
  void OnCertificateRequested(
      URLRequest* request,
      const SSLCertRequestInfo& /*cert_request_info*/) override {
    request->CancelWithError(ERR_ABORTED);
  }
  void OnSSLCertificateError(URLRequest* /*request*/, int net_error,
                             const SSLInfo& ssl_info, bool is_fatal) override {
    owner_->connect_delegate_->CertificateError(
        std::make_unique<SslErrorCallbacks>(
            owner_->url_request_->GetWeakHandle()),
        net_error, ssl_info, is_fatal);
  }
  void OnResponseStarted(URLRequest* /*request*/, int net_error) override {
    owner_->OnResponseStarted(net_error);
  }
  void OnReadCompleted(URLRequest* /*request*/, int /*bytes_read*/) override {
    CHECK(false) << "a WebSocket handshake request reads no body";
  }

 private:
  WebSocketStreamRequestImpl* const owner_;
};

std::unique_ptr<WebSocketStreamRequest> WebSocketStream::CreateAndConnect(
    const url::CanonicalURL& url,
    const std::vector<std::string>& requested_sub_protocols,
    const url::SecurityOrigin& origin, int storage_access_status,
    const IsolationInfo& isolation_info,
    const HttpRequestHeaders& additional_headers,
    URLRequestContextImpl* context, int connect_mode,
    TrafficAnnotation traffic_annotation,
    std::unique_ptr<WebSocketChannelConnectDelegate> connect_delegate) {
  auto request = std::make_unique<WebSocketStreamRequestImpl>(
      url, requested_sub_protocols, origin, storage_access_status,
      isolation_info, additional_headers, context, connect_mode,
      traffic_annotation, std::move(connect_delegate));
  request->Start();
  return request;
}

WebSocketStreamFactory WebSocketStream::ChannelStreamFactory() {
  return [](const WebSocketConnectParams& params, URLRequestContext* context,
            const SourcedNetLog& /*net_log*/,
            std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
             -> std::unique_ptr<WebSocketStreamRequest> {
    auto* impl = dynamic_cast<URLRequestContextImpl*>(context);
    CHECK(impl) << "WebSocket connections need a built request context";
    return CreateAndConnect(
        params.socket_url, params.requested_subprotocols, params.origin,
        params.storage_access_status, params.isolation_info,
        params.additional_headers, impl, kNormal, params.traffic_annotation,
        std::move(delegate));
  };
}

WebSocketStreamRequestImpl::WebSocketStreamRequestImpl(
    const url::CanonicalURL& url,
    const std::vector<std::string>& requested_sub_protocols,
    const url::SecurityOrigin& origin, int storage_access_status,
    const IsolationInfo& isolation_info,
    const HttpRequestHeaders& additional_headers,
    URLRequestContextImpl* context, int connect_mode,
    TrafficAnnotation traffic_annotation,
    std::unique_ptr<WebSocketChannelConnectDelegate> connect_delegate)
    : delegate_(std::make_unique<WebSocketStream::Delegate>(this)),
      connect_delegate_(std::move(connect_delegate)) {
  CHECK(connect_mode == WebSocketStream::kNormal ||
        connect_mode == WebSocketStream::kHighPriority)
      << "unknown WebSocket connect mode " << connect_mode;
  const bool high_priority = connect_mode == WebSocketStream::kHighPriority;
  url_request_ = CreateURLRequest(
      context, url,
      high_priority ? NetRequestPriority::HIGHEST : NetRequestPriority::LOWEST,
      delegate_.get(), traffic_annotation, /*is_for_websockets=*/true,
      NetLogSource());
  url_request_->SetExtraRequestHeaders(
      MakeWebSocketRequestHeaders(additional_headers, origin));
  url_request_->set_initiator(origin);
  url_request_->set_site_for_cookies(isolation_info.site_for_cookies());
  url_request_->set_isolation_info(isolation_info);
  if (storage_access_status == 1 && url_request_->initiator() &&
      url_request_->initiator()->SameAsURLOrigin(WebSocketToHttpScheme(url))) {
    url_request_->set_cookie_setting_overrides(
        url_request_->cookie_setting_overrides() |
        kStorageAccessEligibleOverride);
  }
  url_request_->SetUserData(
      "WebSocket", std::make_unique<WebSocketHandshakeStreamCreator>(
                       connect_delegate_.get(), requested_sub_protocols, this));
  url_request_->SetLoadFlags(kWebSocketLoadFlags |
                             (high_priority ? kHighPriorityLoadFlag : 0));
  connect_delegate_->RequestCreated(url_request_.get());
}

WebSocketStreamRequestImpl::~WebSocketStreamRequestImpl() {
  // The frame stream owns the connection now; the URL request lets go.
  if (upgrade_performed_) url_request_->CancelWithError(ERR_WS_UPGRADE);
  timer_.Stop();
  url_request_.reset();
  connect_delegate_.reset();
}

void WebSocketStreamRequestImpl::Start() {
  timer_.Start(FROM_HERE, WebSocketStream::kHandshakeTimeout,
               base::BindSingleUse(&WebSocketStreamRequestImpl::OnTimeout,
                                   weak_factory_.GetWeakHandle()));
  url_request_->Start();
}

void WebSocketStreamRequestImpl::OnTimeout() {
  url_request_->CancelWithError(ERR_TIMED_OUT);
}

void WebSocketStreamRequestImpl::OnHttp1StreamCreated(
    WebSocketHttp1HandshakeStream* stream) {
  handshake_stream_ =
      [weak = stream->GetWeakHandle()]() -> WebSocketHandshakeStream* {
    return weak.get();
  };
}

void WebSocketStreamRequestImpl::OnHttp2StreamCreated(
    WebSocketHttp2HandshakeStream* stream) {
  handshake_stream_ =
      [weak = stream->GetWeakHandle()]() -> WebSocketHandshakeStream* {
    return weak.get();
  };
}

void WebSocketStreamRequestImpl::OnHttp3StreamCreated(
    WebSocketHttp3HandshakeStream* stream) {
  handshake_stream_ = [weak = stream->GetWeakHandle()]()
      -> WebSocketHandshakeStream* { return weak.get(); };
}

void WebSocketStreamRequestImpl::OnHandshakeFailure(
    const std::string& message, int net_error,
    std::optional<int> response_code) {
  failure_message_ = message;
  failure_net_error_ = net_error;
  if (response_code) failure_response_code_ = response_code;
}

void WebSocketStreamRequestImpl::OnResponseStarted(int net_error) {
  const HttpConnectionFamily family = ConnectionProtocolFamily(
      url_request_->response_info().connection_protocol);
  base::RecordHistogramSparse("Net.WebSocket.ErrorCodes", -net_error);
  if (family == HttpConnectionFamily::kHttp2)
    base::RecordHistogramSparse("Net.WebSocket.ErrorCodes.Http2", -net_error);
  base::RecordHistogramSparse(IsLocalhostUrl(url_request_->current_url())
                                  ? "Net.WebSocket.ErrorCodes_Localhost"
                                  : "Net.WebSocket.ErrorCodes_NotLocalhost",
                              -net_error);
  if (net_error != OK) {
    ReportFailure(net_error, std::nullopt);
    return;
  }
  const int status = url_request_->GetResponseCode();
  if (family == HttpConnectionFamily::kHttp2 ||
      family == HttpConnectionFamily::kQuic) {
    if (status == 200) {
      PerformUpgrade();
      return;
    }
    ReportFailure(OK, std::nullopt);
    return;
  }
  switch (status) {
    case 101:
      PerformUpgrade();
      return;
    case 401:
      timer_.Stop();
      connect_delegate_->ConnectFailed(
          "HTTP Authentication failed; no valid credentials available", OK,
          401);
      return;
    case 407:
      timer_.Stop();
      connect_delegate_->ConnectFailed("Proxy authentication failed", OK, 407);
      return;
    default:
      ReportFailure(OK, status);
  }
}

void WebSocketStreamRequestImpl::PerformUpgrade() {
  timer_.Stop();
  WebSocketHandshakeStream* stream =
      handshake_stream_ ? handshake_stream_() : nullptr;
  if (!stream) {
    connect_delegate_->ConnectFailed(
        "No handshake stream has been created or handshake stream is already "
        "destroyed.",
        ERR_FAILED, std::nullopt);
    return;
  }
  if (!stream->CanReadFromStream()) {
    connect_delegate_->ConnectFailed("Handshake stream is not readable.",
                                     ERR_CONNECTION_CLOSED, std::nullopt);
    return;
  }
  upgrade_performed_ = true;
  handshake_stream_ = nullptr;
  auto response = std::make_unique<WebSocketHandshakeResponseInfo>();
  const HttpResponseInfo& info = url_request_->http_response_info();
  response->url = url_request_->current_url();
  response->headers = info.headers;
  response->remote_endpoint = info.remote_endpoint;
  response->response_time = info.response_time;
  connect_delegate_->ConnectSucceeded(stream->Upgrade(), std::move(response));
}

void WebSocketStreamRequestImpl::ReportFailure(
    int net_error, std::optional<int> response_code) {
  timer_.Stop();
  if (failure_message_.empty() && net_error != OK &&
      net_error != ERR_IO_PENDING) {
    switch (net_error) {
      case ERR_TIMED_OUT:
        failure_message_ = "WebSocket opening handshake timed out";
        break;
      case ERR_ABORTED:
        failure_message_ = "WebSocket opening handshake was canceled";
        break;
      case ERR_TUNNEL_CONNECTION_FAILED:
        failure_message_ = "Establishing a tunnel via proxy server failed.";
        break;
      default:
        failure_message_ =
            "Error in connection establishment: " + NetErrorToName(net_error);
    }
  }
  if (failure_net_error_) net_error = *failure_net_error_;
  if (failure_response_code_) response_code = failure_response_code_;
  // The delegate may destroy this attempt, and the stored text with it.
  const std::string message = failure_message_;
  connect_delegate_->ConnectFailed(message, net_error, response_code);
}

void WebSocketStreamRequestImpl::OnAuthRequired() {
  std::optional<AuthChallengeDetails> challenge =
      url_request_->auth_challenge();
  const HttpResponseInfo& info = url_request_->http_response_info();
  CHECK(challenge && info.headers) << "an auth notice comes with its answer";
  std::optional<UserCredentials> credentials;
  const int rv = connect_delegate_->OnAuthRequired(
      *challenge, *info.headers, info.remote_endpoint,
      base::BindSingleUse(&WebSocketStreamRequestImpl::OnAuthCredentials,
                          weak_factory_.GetWeakHandle()),
      &credentials);
  url_request_->LogBlockedBy("WebSocketStream::Delegate::OnAuthRequired");
  if (rv == ERR_IO_PENDING) return;
  url_request_->LogUnblocked();
  if (rv != OK) {
    ReportFailure(rv, std::nullopt);
    return;
  }
  // Credentials handed back synchronously are not used: the 401 or 407 is
  // read as it is and reported.
  url_request_->CancelAuth();
}

void WebSocketStreamRequestImpl::OnAuthCredentials(
    const UserCredentials* credentials) {
  url_request_->LogUnblocked();
  if (credentials) {
    url_request_->SupplyCredentials(*credentials);
    return;
  }
  url_request_->CancelAuth();
}

void WebSocketStreamRequestImpl::OnReceivedRedirect(
    const RedirectInfo& redirect_info) {
  // Only the internal upgrade of the first URL to "wss" is followed.
  url::URLReplacements replacements;
  replacements.SetText(url::SCHEME, "wss");
  const url::CanonicalURL upgraded =
      url_request_->url_chain().front().WithReplacedComponents(replacements);
  if (redirect_info.new_method == "GET" && redirect_info.new_url == upgraded)
    return;
  url_request_->CancelWithError(ERR_ABORTED);
}

}  // namespace net
