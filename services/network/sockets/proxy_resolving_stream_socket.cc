/*
 * Drives proxy resolution and connection as a small state machine, then acts as a thin forwarder
 * to the resulting socket. Connect enters DoLoop, which runs each step until one reports
 * ERR_IO_PENDING or leaves no next state; the asynchronous completions come back through
 * OnIOComplete and resume the same loop. The steps share proxy_decision_: resolution fills it,
 * filtering and fallback narrow it, and the connect job reads its current chain. The factory
 * supplies the session, job parameters and job factory as raw pointers, so it has to stay alive
 * while its sockets do.
 */
#include "services/network/sockets/proxy_resolving_stream_socket.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/base/network_handle.h"
#include "net/base/privacy_mode.h"
#include "net/base/request_priority.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_controller.h"
#include "net/http/proxy_fallback.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/socket_tag.h"

namespace network {

ProxyResolvingStreamSocket::ProxyResolvingStreamSocket(
    net::HttpNetworkSession* session,
    const net::ConnectJobCommonParams* common_params,
    const net::ConnectJobFactory* connect_job_factory,
    const url::CanonicalURL& url, const net::NetworkAnonymizationKey& key,
    bool use_tls)
    : network_session_(session),
      common_connect_job_params_(common_params),
      connect_job_factory_(connect_job_factory),
      url_(url),
      network_anonymization_key_(key),
      use_tls_(use_tls),
      net_log_(net::SourcedNetLog::Make(session->net_log(),
                                        net::NetLogSourceType::SOCKET)) {}

// The connect job was created with `this` as its delegate, so it is dropped first, before the
// socket and the resolution request.
ProxyResolvingStreamSocket::~ProxyResolvingStreamSocket() {
  connect_job_.reset();
  socket_.reset();
  proxy_resolve_request_.reset();
}

int ProxyResolvingStreamSocket::Read(net::NetBuffer* buf, int buf_len,
                                     net::NetCompletionCallback callback) {
  // With no socket the error is only returned; the callback is dropped without being run. The
  // other forwarding calls follow the same pattern.
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->Read(buf, buf_len, std::move(callback));
}

int ProxyResolvingStreamSocket::ReadWhenReady(
    net::NetBuffer* buf, int buf_len, net::NetCompletionCallback callback) {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->ReadWhenReady(buf, buf_len, std::move(callback));
}

int ProxyResolvingStreamSocket::CancelReadWhenReady() {
  // Without a socket no read can be waiting, so there is nothing to cancel and the call counts as
  // successful.
  if (!socket_) return net::OK;
  return socket_->CancelReadWhenReady();
}

int ProxyResolvingStreamSocket::Write(
    net::NetBuffer* buf, int buf_len, net::NetCompletionCallback callback,
    const net::TrafficAnnotation& traffic_annotation) {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->Write(buf, buf_len, std::move(callback), traffic_annotation);
}

int ProxyResolvingStreamSocket::SetReceiveBufferSize(int32_t size) {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetReceiveBufferSize(size);
}

int ProxyResolvingStreamSocket::SetSendBufferSize(int32_t size) {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetSendBufferSize(size);
}

void ProxyResolvingStreamSocket::SetPreConnectHook(PreConnectHook) {
  CHECK(false) << "a proxy-resolving socket takes no pre-connect hook";
}

// Starts the state machine at proxy resolution. A result known at once is only returned; otherwise
// ERR_IO_PENDING is returned and the callback runs later from OnIOComplete.
int ProxyResolvingStreamSocket::Connect(net::NetCompletionCallback callback) {
  CHECK(callback);
  next_state_ = STATE_RESOLVE_PROXY;
  const int result = DoLoop(net::OK);
  // The callback is kept only for a pending connect. Keeping it after a synchronous result would
  // report that result a second time.
  if (result == net::ERR_IO_PENDING)
    user_connect_callback_ = std::move(callback);
  return result;
}

int ProxyResolvingStreamSocket::ConfirmReady(net::NetCompletionCallback) {
  return net::OK;
}

// Cancels whatever step is in flight and drops the caller's callback without running it. Putting
// next_state_ back to STATE_NONE leaves the object as it was before Connect, apart from the last
// proxy_decision_.
void ProxyResolvingStreamSocket::Disconnect() {
  connect_job_.reset();
  socket_.reset();
  proxy_resolve_request_.reset();
  user_connect_callback_.Reset();
  next_state_ = STATE_NONE;
}

bool ProxyResolvingStreamSocket::IsConnected() const {
  // socket_ stays set after the peer closes, so the connected socket itself has to be asked as
  // well.
  return socket_ && socket_->IsConnected();
}

bool ProxyResolvingStreamSocket::IsConnectedAndNoData() const {
  return socket_ && socket_->IsConnectedAndNoData();
}

// The answer depends on the route. A direct connection asks the socket, while through a proxy the
// socket's own peer would be the proxy, so the address is built from the URL instead.
int ProxyResolvingStreamSocket::GetPeerAddress(net::IPEndPoint* address) const {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  if (proxy_decision_.is_direct()) return socket_->GetPeerAddress(address);
  // Through a proxy the peer is the destination itself, known only when
  // the URL names it by address.
  net::IPAddress ip;
  // IPv6 hosts carry brackets in a URL, but the literal parser takes the bare form. A host name
  // gives ERR_NAME_NOT_RESOLVED, since the proxy looks it up and this side never learns the
  // address; *address is then left untouched.
  if (!url_.HostIsIPLiteral() ||
      !net::ParseIPAddressLiteral(url_.HostWithoutBrackets(), &ip)) {
    return net::ERR_NAME_NOT_RESOLVED;
  }
  *address = net::IPEndPoint(ip, static_cast<uint16_t>(url_.PortOrDefault()));
  return net::OK;
}

int ProxyResolvingStreamSocket::GetLocalAddress(
    net::IPEndPoint* address) const {
  if (!socket_) return net::ERR_SOCKET_NOT_CONNECTED;
  return socket_->GetLocalAddress(address);
}

const net::SourcedNetLog& ProxyResolvingStreamSocket::GetNetLog() const {
  // The log returned changes once connected, so a reference taken before Connect does not follow
  // the connected socket.
  return socket_ ? socket_->GetNetLog() : net_log_;
}

bool ProxyResolvingStreamSocket::WasUsed() const {
  return socket_ && socket_->WasUsed();
}

int ProxyResolvingStreamSocket::NegotiatedProtocol() const {
  return socket_ ? socket_->NegotiatedProtocol()
                 : static_cast<int>(net::NextProto::kProtoUnknown);
}

bool ProxyResolvingStreamSocket::GetTlsInfo(net::SSLInfo* info) {
  return socket_ && socket_->GetTlsInfo(info);
}

void ProxyResolvingStreamSocket::TlsCertRequestInfo(net::SSLCertRequestInfo*) {
  CHECK(false) << "a proxy-resolving socket offers no certificate request";
}

int64_t ProxyResolvingStreamSocket::TotalReceivedBytes() const { return 0; }

void ProxyResolvingStreamSocket::ApplyTag(const net::SocketTag&) {}

// The job argument is ignored because connect_job_ is the only job at a time. The result is
// handled by the state that DoStartConnectJob left in next_state_.
void ProxyResolvingStreamSocket::OnConnectJobComplete(int result,
                                                      net::ConnectJob*) {
  OnIOComplete(result);
}

void ProxyResolvingStreamSocket::OnNeedsProxyAuth(
    const net::HttpResponseInfo&, net::HttpAuthController* auth_controller,
    base::SingleUseClosure restart_with_auth, net::ConnectJob*) {
  // A ready handler means the controller can already answer the challenge. The job carries on and
  // reports later through OnConnectJobComplete, so the state is left as it is.
  if (auth_controller->HasReadyHandler()) {
    // Credentials the request context already held: go on.
    std::move(restart_with_auth).Run();
    return;
  }
  // No credentials are ever asked for.
  connect_job_.reset();
  // next_state_ is still STATE_START_CONNECT_JOB_COMPLETE here, so the error takes the same path
  // as a failed job: it may move on to the next proxy chain or end the connect.
  OnIOComplete(net::ERR_PROXY_AUTH_REQUESTED);
}

// Resumes the loop after an asynchronous step. The callback is moved out before it runs and no
// member is touched afterwards, so the callback may start a new Connect or destroy this socket.
void ProxyResolvingStreamSocket::OnIOComplete(int result) {
  const int final_result = DoLoop(result);
  if (final_result != net::ERR_IO_PENDING && user_connect_callback_)
    std::move(user_connect_callback_).Run(final_result);
}

// Feeds each step's result into the next. For example, a resolution that finishes at once runs
// states 0, 1 and 2 in one call; if the job is then pending, the loop stops with next_state_ at 3,
// and the job's result enters there.
int ProxyResolvingStreamSocket::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    // Cleared before the step runs, so a step that sets no successor ends the loop and its result
    // becomes the final one.
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_RESOLVE_PROXY:
        rv = DoResolveProxy();
        break;
      case STATE_RESOLVE_PROXY_COMPLETE:
        rv = DoResolveProxyComplete(rv);
        break;
      case STATE_START_CONNECT_JOB:
        rv = DoStartConnectJob();
        break;
      case STATE_START_CONNECT_JOB_COMPLETE:
        rv = DoStartConnectJobComplete(rv);
        break;
      case STATE_NONE:
        CHECK(false) << "the loop ran without a state";
        break;
    }
  } while (rv != net::ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

int ProxyResolvingStreamSocket::DoResolveProxy() {
  // The successor is set before the call, so synchronous and asynchronous results are both handled
  // by DoResolveProxyComplete.
  next_state_ = STATE_RESOLVE_PROXY_COMPLETE;
  return network_session_->proxy_resolution_service()->ResolveProxyForUrl(
      url_, "POST", network_anonymization_key_, &proxy_decision_,
      base::BindSingleUse(&ProxyResolvingStreamSocket::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      &proxy_resolve_request_, net_log_, net::NetRequestPriority::HIGHEST);
}

int ProxyResolvingStreamSocket::DoResolveProxyComplete(int result) {
  proxy_resolve_request_.reset();
  if (result != net::OK) return result;
  // The argument is a bit mask of schemes to keep. If nothing is left, the connect fails here
  // without a job being created.
  proxy_decision_.RemoveProxiesWithoutScheme(kSupportedProxySchemes);
  if (proxy_decision_.is_empty()) return net::ERR_NO_SUPPORTED_PROXIES;
  next_state_ = STATE_START_CONNECT_JOB;
  return net::OK;
}

int ProxyResolvingStreamSocket::DoStartConnectJob() {
  next_state_ = STATE_START_CONNECT_JOB_COMPLETE;
  std::optional<net::TrafficAnnotation> proxy_annotation;
  // A direct route has no proxy traffic to annotate, so the annotation stays empty.
  if (!proxy_decision_.is_direct()) {
    proxy_annotation =
        net::TrafficAnnotation{proxy_decision_.traffic_annotation()};
  }
  // The chain is read from proxy_decision_ on each call, so running this step again after a
  // fallback tries the next chain. The tunnel is forced even when use_tls_ is false, because the
  // caller wants a raw stream to the destination.
  connect_job_ = connect_job_factory_->CreateConnectJob(
      use_tls_, net::HostAndPort::FromURL(url_), proxy_decision_.proxy_chain(),
      proxy_annotation, /*force_tunnel=*/true, net::PrivacyMode::kDisabled,
      net::HostResolutionCallback(), net::NetRequestPriority::HIGHEST,
      net::SocketTag(), network_anonymization_key_,
      net::SecureDnsPolicy::kAllow, common_connect_job_params_,
      net::kInvalidNetworkHandle, this);
  return connect_job_->Connect();
}

int ProxyResolvingStreamSocket::DoStartConnectJobComplete(int result) {
  if (result == net::OK) {
    // The socket has to be taken out before the job that holds it is destroyed.
    socket_ = connect_job_->TakeSocket();
    connect_job_.reset();
    network_session_->proxy_resolution_service()->ReportSuccess(
        proxy_decision_);
    return net::OK;
  }
  connect_job_.reset();
  int final_error = result;
  // The first test decides whether this failure justifies another chain and may replace the error;
  // only then does Fallback advance the decision. With two chains, a retriable failure of the
  // first loops back to STATE_START_CONNECT_JOB, and a failure of the second finds nothing left
  // and returns final_error.
  if (net::ProxyFallbackDecision(proxy_decision_.proxy_chain(), result,
                                 &final_error) &&
      proxy_decision_.Fallback(final_error, net_log_)) {
    next_state_ = STATE_START_CONNECT_JOB;
    return net::OK;
  }
  return final_error;
}

namespace {

// Builds the private session from the request context's session context, which must exist. Without
// session parameters of its own, the context contributes none and the defaults stand.
std::unique_ptr<net::HttpNetworkSession> MakeSession(
    net::URLRequestContextImpl* request_context) {
  const net::HttpNetworkSessionContext* context =
      net::URLRequestContextSessionContext(request_context);
  CHECK(context) << "the request context has no HTTP session";
  net::HttpNetworkSessionParams params;
  if (const net::HttpNetworkSessionParams* own =
          net::URLRequestContextSessionParams(request_context)) {
    params.use_stream_pool = own->use_stream_pool;
    params.testing_fixed_http_port = own->testing_fixed_http_port;
    params.testing_fixed_https_port = own->testing_fixed_https_port;
    params.enable_http2 = false;
    params.enable_quic = false;
  }
  params.enable_early_data = false;
  return std::make_unique<net::HttpNetworkSession>(params, *context);
}

}  // namespace

// Members are initialized in declaration order, and this relies on it: the job parameters are
// created from the session, so the session has to come first.
ProxyResolvingStreamSocketFactory::ProxyResolvingStreamSocketFactory(
    net::URLRequestContextImpl* request_context)
    : network_session_(MakeSession(request_context)),
      common_connect_job_params_(std::make_unique<net::ConnectJobCommonParams>(
          network_session_->CreateCommonConnectJobParams(
              /*for_websockets=*/false))),
      request_context_(request_context),
      connect_job_factory_(std::make_unique<net::ConnectJobFactory>()) {}

ProxyResolvingStreamSocketFactory::~ProxyResolvingStreamSocketFactory() =
    default;

// Sockets from one factory share the private session and its credential cache, which is refreshed
// on each call.
std::unique_ptr<ProxyResolvingStreamSocket>
ProxyResolvingStreamSocketFactory::CreateSocket(
    const url::CanonicalURL& url, const net::NetworkAnonymizationKey& key,
    bool use_tls) {
  net::HttpAuthCache* cache = network_session_->http_auth_cache();
  // Clearing first drops credentials that the request context has since forgotten; copying alone
  // would leave them in place.
  cache->ClearAllEntries();
  if (net::HttpNetworkSession* own = request_context_->http_network_session())
    cache->CopyProxyEntriesFrom(*own->http_auth_cache());
  return std::make_unique<ProxyResolvingStreamSocket>(
      network_session_.get(), common_connect_job_params_.get(),
      connect_job_factory_.get(), url, key, use_tls);
}

}  // namespace network
