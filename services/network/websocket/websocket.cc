/*
 * Runs one WebSocket connection between a net channel and a client reached over message and data
 * pipes. The constructor opens the channel at once or after a delay. Channel events arrive through
 * the event handler, and a successful handshake creates the pipes the client uses. Received
 * payloads are queued and written to one data pipe, while outgoing messages are queued and read
 * from another; each direction records why it paused, so that only the matching event resumes it.
 * Every ending leads to a posted removal by the factory, because a channel or pipe callback may
 * still be on the stack.
 */
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/websocket/websocket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_transaction.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/ssl/ssl_config.h"
#include "net/url_request/url_request.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/websockets/client/websocket_stream.h"
#include "net/websockets/websocket_frame.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/sockets/tls_client_socket.h"
#include "services/network/websocket/websocket_factory.h"

namespace network {

namespace {

// The line number is taken here, not at the caller, so both pipe watchers carry the same location.
base::SourceLocation EndpointLocation() {
  return base::SourceLocation("WebSocket", __FILE__, __LINE__);
}

// Whether connections are subject to the local-network check.
constinit const base::Feature kLocalNetworkAccessChecksWebSockets{
    "LocalNetworkAccessChecksWebSockets", base::FEATURE_ENABLED_BY_DEFAULT};

// The close code an endpoint destroyed after its handshake sends.
constexpr uint16_t kCloseGoingAway = 1001;

// The default options record of two-phase reads and writes.
constexpr uint32_t kDefaultOptions[2] = {8, 0};

// Creates one data pipe and hands both ends to the caller. On failure it returns false and leaves
// the two output handles as they were.
bool MakePipe(lumo::ScopedHandle* producer, lumo::ScopedHandle* consumer) {
  const uint32_t options[4] = {16, 0, 1, WebSocket::kPipeCapacity};
  LumoHandle p = 0, c = 0;
  if (lumo::SystemThunks::Entry136(options, &p, &c) != LUMO_RESULT_OK)
    return false;
  *producer = lumo::ScopedHandle(p);
  *consumer = lumo::ScopedHandle(c);
  return true;
}

// Makes one record per pair in the order given, so repeated header names stay separate entries.
std::vector<lumom::HttpHeaderRecord> ToHeaderRecords(
    const std::vector<HeaderPair>& headers) {
  std::vector<lumom::HttpHeaderRecord> records;
  records.reserve(headers.size());
  for (const auto& [name, value] : headers) records.push_back({name, value});
  return records;
}

lumom::AuthChallengeRecord ToChallengeRecord(
    const net::AuthChallengeDetails& challenge) {
  lumom::AuthChallengeRecord record;
  record.is_proxy = challenge.is_proxy;
  record.challenger.scheme = challenge.challenger.scheme();
  record.challenger.host = challenge.challenger.host();
  record.challenger.port = challenge.challenger.port();
  record.scheme = challenge.scheme;
  record.realm = challenge.realm;
  record.challenge = challenge.challenge;
  record.path = challenge.path;
  return record;
}

// Copies the code units one for one without checking them, so an unpaired surrogate passes through
// unchanged.
std::u16string ToString16(const lumom::String16Record& record) {
  return std::u16string(record.units.begin(), record.units.end());
}

}  // namespace

// Turns the channel's events into the endpoint's operations. The channel
// owns it; it holds the endpoint only by pointer, and the endpoint owns the
// channel.
class WebSocket::WebSocketEventHandler : public net::WebSocketChannelEvents {
 public:
  explicit WebSocketEventHandler(WebSocket* endpoint) : endpoint_(endpoint) {}

  void OnAddChannelResponse(
      std::unique_ptr<net::WebSocketHandshakeResponseInfo> response,
      const std::string& sub_protocol, const std::string& extensions) override {
    // The destructor may start a closing handshake, and the channel can call back during it.
    // Events that arrive once destroying_ is set are discarded, so none of them acts on a
    // half-destroyed endpoint.
    if (endpoint_->destroying_) return;
    endpoint_->OnAddChannelResponse(std::move(response), sub_protocol,
                                    extensions);
  }
  void DataFrameReceived(bool final, int type,
                         std::string_view payload) override {
    if (endpoint_->destroying_) return;
    endpoint_->OnFrame(final, type, payload);
  }
  bool PendingDataFramesExist() override {
    return endpoint_->HasUndeliveredFrames();
  }
  void SendFrameDone() override {
    if (endpoint_->destroying_) return;
    endpoint_->OnFrameSent();
  }
  void ClosingHandshakeStarted() override {
    if (endpoint_->destroying_) return;
    endpoint_->OnPeerClosing();
  }
  void ChannelDropped(bool was_clean, uint16_t code,
                      const std::string& reason) override {
    if (endpoint_->destroying_) return;
    endpoint_->OnChannelDropped(was_clean, code, reason);
  }
  void ChannelFailed(const std::string& message, int net_error,
                     std::optional<int> response_code) override {
    if (endpoint_->destroying_) return;
    endpoint_->OnChannelFailed(message, net_error, response_code);
  }
  void OpeningHandshakeStarted(
      std::unique_ptr<net::WebSocketHandshakeRequestInfo> request) override {
    if (endpoint_->destroying_) return;
    endpoint_->OnHandshakeStarted(std::move(request));
  }
  void RequestCreated(net::URLRequest* request) override {
    endpoint_->OnRequestCreated(request);
  }
  int RequestConnected(net::URLRequest* request, const net::TransportInfo& info,
                       net::NetCompletionCallback callback) override {
    return endpoint_->OnRequestConnected(request, info, std::move(callback));
  }
  void CertificateError(
      std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
      const url::CanonicalURL& socket_url, int net_error,
      const net::SSLInfo& ssl_info, bool fatal) override {
    endpoint_->OnCertificateError(std::move(callbacks), socket_url, net_error,
                                  ssl_info, fatal);
  }
  int OnAuthRequired(
      const net::AuthChallengeDetails& challenge,
      const net::HttpResponseHeaders& response_headers,
      const net::IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const net::UserCredentials*)> callback,
      std::optional<net::UserCredentials>* credentials) override {
    return endpoint_->OnAuthRequired(challenge, response_headers,
                                     remote_endpoint, std::move(callback),
                                     credentials);
  }

 private:
  // Stays valid for the handler's whole life, because the endpoint's destructor resets both
  // members that can hold the channel.
  WebSocket* const endpoint_;
};

// Binds the remotes and then opens the channel, either before returning or from a delayed task.
// Both watchers are manual: each reports only after ArmOrNotify, so a pipe that stays ready does
// not keep calling back.
WebSocket::WebSocket(
    WebSocketFactory* factory, const url::CanonicalURL& url,
    std::vector<std::string> requested_protocols, int32_t status_value,
    net::IsolationInfo isolation_info, std::vector<HeaderPair> extra_headers,
    url::SecurityOrigin origin,
    std::optional<ClientSecurityState> client_security_state,
    uint32_t options, uint32_t traffic_annotation, bool raw_headers_visible,
    lumo::PendingRemoteHandle handshake_client,
    lumo::PendingRemoteHandle observer, lumo::PendingRemoteHandle auth_handler,
    lumo::PendingRemoteHandle header_client,
    std::optional<PendingConnectionTracker> tracker, base::TimeDelta delay,
    std::optional<lumom::TokenRecord> throttling_profile)
    : factory_(factory),
      tracker_(std::move(tracker)),
      url_(url),
      delay_(delay),
      options_(options),
      traffic_annotation_(traffic_annotation),
      origin_(std::move(origin)),
      client_security_state_(std::move(client_security_state)),
      isolation_info_(std::move(isolation_info)),
      raw_headers_visible_(raw_headers_visible),
      writable_watcher_(EndpointLocation(),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()),
      readable_watcher_(EndpointLocation(),
                        lumo::SimpleWatcher::ArmingPolicy::kManual,
                        base::GetCurrentSequencedTaskRunner()),
      throttling_profile_(std::move(throttling_profile)) {
  auto runner = base::GetCurrentSequencedTaskRunner();
  // The handshake client is the one mandatory remote. The observer, authentication handler and
  // header client may each be absent, and the code that uses the observer or the authentication
  // handler tests for it first.
  CHECK(handshake_client.is_valid());
  handshake_client_ = std::make_unique<lumom::WebSocketHandshakeClientRemote>(
      handshake_client.PassPipe(), runner);
  // Losing the handshake client ends the endpoint. The weak handle turns a late disconnect into a
  // no-op once the endpoint is gone.
  handshake_client_->client()->set_connection_error_handler(base::BindSingleUse(
      &WebSocket::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
  // Unlike the other remotes, the observer gets no disconnect handler, so losing it does not by
  // itself end the connection.
  if (observer.is_valid()) {
    observer_ = std::make_unique<lumom::URLLoaderNetworkServiceObserverRemote>(
        observer.PassPipe(), runner);
  }
  if (auth_handler.is_valid()) {
    auth_handler_ =
        std::make_unique<lumom::WebSocketAuthenticationHandlerRemote>(
            auth_handler.PassPipe(), runner);
    auth_handler_->client()->set_connection_error_handler(base::BindSingleUse(
        &WebSocket::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
  }
  if (header_client.is_valid()) {
    header_client_ = std::make_unique<lumom::TrustedHeaderClientRemote>(
        header_client.PassPipe(), runner);
    header_client_->client()->set_connection_error_handler(base::BindSingleUse(
        &WebSocket::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
  }
  // A zero or negative delay opens the channel inside the constructor.
  if (delay.InMicroseconds() <= 0) {
    OpenChannel(url, requested_protocols, status_value, extra_headers);
    return;
  }
  // Until this task runs channel_ is null, which is why other methods test it. If the endpoint is
  // destroyed during the delay, the weak handle cancels the opening.
  runner->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&WebSocket::OpenChannel,
                          weak_factory_.GetWeakHandle(), url,
                          std::move(requested_protocols), status_value,
                          std::move(extra_headers)),
      delay);
}

WebSocket::~WebSocket() {
  // Only a connection that finished its handshake and was not dropped has a peer to say goodbye
  // to. A channel still connecting is simply destroyed below.
  if (channel_ && handshake_done_ && !dropped_) {
    // Must be set before the close starts, since the channel may report back synchronously and the
    // handler has to discard those events.
    destroying_ = true;
    StartClosingHandshake(kCloseGoingAway, "");
  }
  // Set on every path, so events raised while the channels are torn down below are discarded too.
  destroying_ = true;
  writable_watcher_.Cancel();
  readable_watcher_.Cancel();
  channel_.reset();
  dropped_channel_.reset();
}

// Creates the channel with an event handler pointing back here, then sends it the connect request.
// Everything later in the connection's life is driven by the channel's events.
void WebSocket::OpenChannel(const url::CanonicalURL& url,
                            const std::vector<std::string>& protocols,
                            int32_t status_value,
                            const std::vector<HeaderPair>& extra_headers) {
  net::URLRequestContext* context = factory_->GetURLRequestContext();
  // A local copy, so the stream factory below captures values and never refers to this endpoint.
  const net::IsolationInfo isolation_info = isolation_info_;
  net::WebSocketStreamFactory stream_factory =
      [isolation_info, status_value](
          const net::WebSocketConnectParams& params,
          net::URLRequestContext* request_context,
          const net::SourcedNetLog& /*net_log*/,
          std::unique_ptr<net::WebSocketChannelConnectDelegate> delegate)
      -> std::unique_ptr<net::WebSocketStreamRequest> {
    auto* impl = dynamic_cast<net::URLRequestContextImpl*>(request_context);
    // Stream creation needs the concrete context type. With any other type the delegate is told of
    // the failure, so the channel learns of it through its normal path, and no request object is
    // returned.
    if (!impl) {
      delegate->ConnectFailed("No request context for WebSocket connections",
                              net::ERR_UNEXPECTED, std::nullopt);
      return nullptr;
    }
    return net::WebSocketStream::CreateAndConnect(
        params.socket_url, params.requested_subprotocols, params.origin,
        status_value, isolation_info, params.additional_headers, impl,
        net::WebSocketStream::kNormal, params.traffic_annotation,
        std::move(delegate));
  };
  channel_ = std::make_unique<net::WebSocketChannel>(
      std::make_unique<WebSocketEventHandler>(this), context,
      factory_->net_log(), std::move(stream_factory));
  net::WebSocketConnectParams params;
  params.socket_url = url;
  params.requested_subprotocols = protocols;
  params.origin = origin_;
  // The caller's extra headers pass through the filter before they reach the request; they are
  // never handed over as received.
  params.additional_headers = FilterExtraRequestHeaders(extra_headers);
  params.traffic_annotation =
      net::TrafficAnnotation{static_cast<int32_t>(traffic_annotation_)};
  channel_->WebSocketChannelSendAddChannelRequest(std::move(params));
}

namespace {

// Kept by the opening handshake's URL request: the endpoint the request
// belongs to. A weak handle, so a request that outlives its endpoint finds
// nothing rather than a freed endpoint.
class EndpointLink : public net::URLRequestImpl::UserData {
 public:
  explicit EndpointLink(base::WeakHandle<WebSocket> endpoint)
      : endpoint_(std::move(endpoint)) {}
  WebSocket* endpoint() const { return endpoint_.get(); }

 private:
  base::WeakHandle<WebSocket> endpoint_;
};

}  // namespace

// Returns null in three cases: the request carries no link, the data under the key is of another
// type, or the endpoint has already been destroyed. Callers must handle null even for a request
// that once had an endpoint.
WebSocket* WebSocket::ForRequest(const net::URLRequestImpl& request) {
  const auto* link =
      dynamic_cast<const EndpointLink*>(request.GetUserData(kRequestUserDataKey));
  return link ? link->endpoint() : nullptr;
}

void WebSocket::OnRequestCreated(net::URLRequest* request) {
  // The channel's handshake requests come from a request context, which
  // makes them all as URLRequestImpl.
  if (auto* impl = dynamic_cast<net::URLRequestImpl*>(request)) {
    impl->SetUserData(kRequestUserDataKey, std::make_unique<EndpointLink>(
                                               weak_factory_.GetWeakHandle()));
  }
  // Kept because later steps need the request's log identity: the permission reply logs under this
  // source, and the interceptor is created with its id.
  request_source_id_ = request->net_log_source().id;
  request_source_ = request->net_log_source();
  // The interceptor exists only when a throttling profile was given. Without it, the frame loops
  // in both directions skip the interception step.
  if (throttling_profile_) {
    frame_interceptor_ = std::make_unique<WebSocketFrameInterceptor>(
        request_source_id_, request->current_url(),
        base::RandomToken(throttling_profile_->high, throttling_profile_->low));
  }
}

// Decides whether the handshake may use the transport just connected. OK lets it go on, the
// blocked error ends it, and ERR_IO_PENDING means that the answer will come later through the
// callback.
int WebSocket::OnRequestConnected(net::URLRequest* request,
                                  const net::TransportInfo& info,
                                  net::NetCompletionCallback callback) {
  // Uses the request's current URL, falling back to the URL the endpoint was created with when no
  // request is passed.
  const url::CanonicalURL& url = request ? request->current_url() : url_;
  // Reported before the feature test, so the observer hears of the address space even when the
  // check is turned off.
  if (observer_) {
    ReportConnectedAddressSpace(
        url, ClassifyEndpoint(info.endpoint.address(), info.endpoint.port()));
  }
  if (!base::IsFeatureEnabled(kLocalNetworkAccessChecksWebSockets))
    return net::OK;
  // Stays empty when the client sent no security state. The checker has a separate result for that
  // case, which is among those allowed below.
  std::optional<ClientAddressState> client;
  if (client_security_state_) {
    client = ClientAddressState{
        static_cast<IPAddressSpace>(client_security_state_->ip_address_space),
        static_cast<LocalNetworkRequestPolicy>(
            client_security_state_->network_access_policy)};
  }
  auto checker = std::make_unique<LocalNetworkAccessChecker>(
      url, origin_, client, IPAddressSpace::kUnknown, options_);
  ResponseTransport transport;
  transport.type = static_cast<int32_t>(info.type);
  transport.endpoint = info.endpoint;
  const LocalNetworkAccessResult result = checker->Check(transport);
  switch (result) {
    case LocalNetworkAccessResult::kAllowedMissingClientSecurityState:
    case LocalNetworkAccessResult::kAllowedNoLessPublic:
    case LocalNetworkAccessResult::kAllowedByPolicyAllow:
    case LocalNetworkAccessResult::kAllowedByPolicyWarn:
    case LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin:
    case LocalNetworkAccessResult::kLNAAllowedByPolicyWarn:
      return net::OK;
    // Any result not listed above falls through to the permission or blocking step, so a newly
    // added result value is refused until someone lists it here.
    default:
      break;
  }
  // Only one result can be settled by asking, and only if there is an observer to ask. Every other
  // result that got this far is blocked.
  if (result != LocalNetworkAccessResult::kLNAPermissionRequired || !observer_)
    return net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS;
  // Read now because the checker is a local and is gone when the answer arrives.
  const IPAddressSpace space =
      checker->last_checked_space().value_or(IPAddressSpace::kUnknown);
  LocalNetworkPermissionReply reply{
      net::SourcedNetLog::FromSource(factory_->net_log(), request_source_),
      transport.type, space, std::move(callback)};
  (*observer_)->AskPrivateNetworkPermission(
      transport.type, static_cast<int32_t>(space),
      base::BindSingleUse(
          [](const base::WeakHandle<WebSocket>& endpoint,
             LocalNetworkPermissionReply reply, int32_t answer) {
            // With the endpoint gone there is no handshake left to resume, so the reply is dropped
            // without being logged or run.
            if (!endpoint) return;
            reply.Run(answer);
          },
          weak_factory_.GetWeakHandle(), std::move(reply)));
  return net::ERR_IO_PENDING;
}

void WebSocket::ReportConnectedAddressSpace(const url::CanonicalURL& url,
                                            IPAddressSpace space) {
  (*observer_)->ReportWebSocketAddressSpace(lumom::URLRecord{url.spec()},
                                            static_cast<int32_t>(space));
}

// Logs the answer and then resumes the handshake. The callback is consumed, so a reply can be run
// only once.
void WebSocket::LocalNetworkPermissionReply::Run(int32_t answer) {
  LogLocalNetworkPermissionAnswer(net_log.ActiveLog() ? &net_log : nullptr,
                                  address_space, transport_type, answer);
  // Only an explicit grant connects. A denial, a dismissal or an unknown number all give the
  // blocked error.
  std::move(callback).Run(
      answer == static_cast<int32_t>(LocalNetworkPermissionAnswer::kGranted)
          ? net::OK
          : net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
}

void WebSocket::OnHandshakeStarted(
    std::unique_ptr<net::WebSocketHandshakeRequestInfo> request) {
  HandshakeRequestReport report =
      BuildHandshakeRequestReport(*request, raw_headers_visible_);
  // The client may already have been released by a failure or a drop, in which case nobody is left
  // to tell.
  if (!handshake_client_) return;
  lumom::HandshakeRequestInfo info;
  info.url.url = report.url.spec();
  info.headers = ToHeaderRecords(report.headers);
  info.headers_text = std::move(report.headers_text);
  (*handshake_client_)->OnHandshakeStarted(info);
}

// Turns a finished handshake into a working connection: creates two data pipes and two message
// pipes, keeps one end of each and sends the others to the client along with the response. If a
// pipe cannot be created, the whole endpoint is dropped.
void WebSocket::OnAddChannelResponse(
    std::unique_ptr<net::WebSocketHandshakeResponseInfo> response,
    const std::string& selected_protocol, const std::string& extensions) {
  handshake_done_ = true;
  if (tracker_) {
    // Marks the pending connection as completed before releasing the tracker.
    tracker_->OnCompleteHandshake();
    tracker_.reset();
  }
  lumo::ScopedHandle received_consumer, sent_producer;
  // Received data: this endpoint keeps the writing end and the client gets the reading end. The
  // second pipe below, for data to send, is the reverse.
  if (!MakePipe(&writable_, &received_consumer)) {
    DropEndpoint();
    return;
  }
  // Only registers interest. The watcher is armed later, when a payload does not fit into the
  // pipe.
  writable_watcher_.Watch(
      writable_.get(), LUMO_HANDLE_SIGNAL_WRITABLE, lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<WebSocket>& endpoint, LumoResult result,
             const LumoHandleSignalsState&) {
            if (WebSocket* self = endpoint.get()) self->OnWritable(result);
          },
          weak_factory_.GetWeakHandle()));
  if (!MakePipe(&sent_producer, &readable_)) {
    DropEndpoint();
    return;
  }
  readable_watcher_.Watch(
      readable_.get(), LUMO_HANDLE_SIGNAL_READABLE, lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<WebSocket>& endpoint, LumoResult result,
             const LumoHandleSignalsState&) {
            if (WebSocket* self = endpoint.get()) self->OnReadable(result);
          },
          weak_factory_.GetWeakHandle()));

  // Built before the response is released, since the record sent to the client is filled from this
  // report.
  HandshakeResponseReport report = BuildHandshakeResponseReport(
      *response, raw_headers_visible_, selected_protocol, extensions);
  response.reset();
  lumom::HandshakeResponseInfo info;
  info.url.url = report.url.spec();
  info.http_version = {report.http_version.major, report.http_version.minor};
  info.status_code = report.status_code;
  info.status_text = std::move(report.status_text);
  info.remote_endpoint = lumom::IPEndPointToRecord(report.remote_endpoint);
  info.headers = ToHeaderRecords(report.headers);
  info.headers_text = std::move(report.headers_text);
  info.selected_protocol = std::move(report.selected_protocol);
  info.extensions = std::move(report.extensions);

  auto runner = base::GetCurrentSequencedTaskRunner();
  lumo::ScopedHandle socket_ours, socket_theirs, client_ours, client_theirs;
  // The first pipe carries the client's calls to this endpoint, and the second carries events to
  // the client.
  if (lumo::CreateMessagePipe(socket_ours, socket_theirs) != LUMO_RESULT_OK ||
      lumo::CreateMessagePipe(client_ours, client_theirs) != LUMO_RESULT_OK) {
    DropEndpoint();
    return;
  }
  // Both local ends are bound before the far ends are given away, so calls the client makes at
  // once have a receiver.
  receiver_ = std::make_unique<lumom::WebSocketReceiver>(
      this, std::move(socket_ours), runner);
  client_ = std::make_unique<lumom::WebSocketClientRemote>(
      std::move(client_ours), runner);
  (*handshake_client_)->OnConnectionEstablished(
      lumo::PendingRemoteHandle(std::move(socket_theirs), 0),
      lumo::PendingReceiverHandle(std::move(client_theirs)), info,
      std::move(received_consumer), std::move(sent_producer));
  receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      &WebSocket::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
  // The handshake roles are over. Releasing this client also matters to OnChannelFailed, which
  // would otherwise report a later failure as a failed handshake.
  handshake_client_.reset();
  auth_handler_.reset();
  header_client_.reset();
  client_->client()->set_connection_error_handler(base::BindSingleUse(
      &WebSocket::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
}

// --- Receiving ------------------------------------------------------------

void WebSocket::OnFrame(bool fin, int type, std::string_view payload) {
  // No client exists before the handshake completes or after a drop, so a frame arriving then is
  // ignored.
  if (!client_) return;
  (*client_)->OnDataFrame(fin, type, payload.size());
  // The client first learns the frame's size by message and then reads the bytes from the pipe. A
  // 5-byte frame is announced as 5 and queued; an empty frame is announced as 0 and needs no
  // bytes, so it is not queued.
  if (!payload.empty()) received_payloads.emplace_back(payload);
  FlushReceivedFrames(InterruptionReason::kNone);
}

void WebSocket::ReadFrames() {
  // A channel that answers kChannelDeleted has told this endpoint
  // (OnChannelDropped or OnChannelFailed), and nothing here touches it
  // after.
  if (channel_) (void)channel_->WebSocketChannelReadFrames();
}

// Writes queued payloads to the client's pipe, in order, until the queue is empty or something
// makes it wait. The reason says who is calling: kNone for a new frame, otherwise the event that
// ends a pause.
void WebSocket::FlushReceivedFrames(InterruptionReason reason) {
  // Only the event that matches the pause may resume it. While the pipe is full, a new frame calls
  // with kNone and returns here, staying queued behind the older ones until OnWritable calls with
  // kDataPipe.
  if (delivery_interruption != reason) return;
  delivery_interruption = InterruptionReason::kNone;
  while (!received_payloads.empty()) {
    // Only a frame met for the first time is offered: one resumed from a
    // full pipe or from the interceptor has been let through already.
    if (reason == InterruptionReason::kNone && frame_interceptor_ &&
        frame_interceptor_->Intercept(
            WebSocketFrameInterceptor::FrameDirection::kIncoming,
            received_payloads.front().size(),
            base::BindSingleUse(&WebSocket::FlushReceivedFrames,
                                weak_factory_.GetWeakHandle(),
                                InterruptionReason::kInterceptor)) ==
            WebSocketFrameInterceptor::InterceptResult::kWait) {
      delivery_interruption = InterruptionReason::kInterceptor;
      return;
    }
    if (!SendDataFrame()) {
      // A dropped endpoint has cancelled its watchers, so it must not arm one again.
      if (dropped_) return;
      writable_watcher_.ArmOrNotify();
      delivery_interruption = InterruptionReason::kDataPipe;
      return;
    }
    received_payloads.pop_front();
    // The offset belongs to the front payload alone. Left unchanged, it would skip the first bytes
    // of the next one.
    front_payload_written_ = 0;
  }
  // A flush that resumed after a pause and emptied the queue asks the channel for more frames. One
  // called directly from OnFrame does not.
  if (reason != InterruptionReason::kNone) ReadFrames();
}

// Writes the front payload from where the last attempt stopped and returns true once all of it is
// in the pipe. For 10 bytes with room for 6, it writes 6, then tries for the other 4; if the pipe
// is full it returns false with the offset at 6, and the next call continues there.
bool WebSocket::SendDataFrame() {
  const std::string& payload = received_payloads.front();
  while (front_payload_written_ < payload.size()) {
    const size_t left = payload.size() - front_payload_written_;
    void* buffer = nullptr;
    // The pipe counts in 32 bits, so a larger remainder is requested in several rounds.
    uint32_t granted = static_cast<uint32_t>(
        std::min<size_t>(left, UINT32_MAX));
    const LumoResult result = lumo::SystemThunks::BeginWriteData(
        writable_.get(), kDefaultOptions, &buffer, &granted);
    if (result == LUMO_RESULT_SHOULD_WAIT) return false;
    if (result != LUMO_RESULT_OK) {
      // The client closed its consumer: end the endpoint, but not from
      // inside this loop.
      base::GetCurrentSequencedTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(&WebSocket::OnPipeDisconnected,
                                         weak_factory_.GetWeakHandle()));
      return false;
    }
    // The pipe may grant more room than was asked for; the copy must stop at the end of the
    // payload.
    const uint32_t n =
        static_cast<uint32_t>(std::min<size_t>(granted, left));
    std::memcpy(buffer, payload.data() + front_payload_written_, n);
    lumo::SystemThunks::EndWriteData(writable_.get(), n, nullptr);
    front_payload_written_ += n;
  }
  return true;
}

void WebSocket::OnWritable(LumoResult result) {
  // The pipe can no longer become writable, so the rest of the queue cannot be delivered and the
  // endpoint is removed.
  if (result != LUMO_RESULT_OK) {
    ScheduleRemoval();
    return;
  }
  FlushReceivedFrames(InterruptionReason::kDataPipe);
}

void WebSocket::StartReceiving() { ReadFrames(); }

// --- Sending --------------------------------------------------------------

// A message's type is the opcode of its first frame: text or binary. A
// message cannot start as a continuation.
void WebSocket::SendMessage(int32_t type, uint64_t data_length) {
  if (type == net::kWebSocketOpCodeContinuation) {
    DropEndpoint();
    return;
  }
  // Only the type and length arrive here; the bytes come through the data pipe. The last field
  // marks messages short enough that they must go out as a single frame.
  outgoing_messages.push_back(
      {type, data_length, data_length <= kMaxUnfragmentedLength});
  // While the channel still holds a frame, the message is only queued. OnFrameSent arms the pipe
  // watcher, and the pump continues from there.
  if (!awaiting_channel) PumpOutgoingMessages(InterruptionReason::kNone);
}

// Sends queued messages in order until one has to wait. The reason works as in the receiving
// direction, with a looser test at the start.
void WebSocket::PumpOutgoingMessages(InterruptionReason reason) {
  // A call with a reason also passes when no pause is recorded. OnFrameSent arms the watcher
  // without recording one, and the OnReadable that follows must still get through.
  if (pump_interruption != reason &&
      pump_interruption != InterruptionReason::kNone) {
    return;
  }
  pump_interruption = InterruptionReason::kNone;
  while (!outgoing_messages.empty()) {
    if (reason == InterruptionReason::kNone && frame_interceptor_ &&
        frame_interceptor_->Intercept(
            WebSocketFrameInterceptor::FrameDirection::kOutgoing,
            static_cast<size_t>(outgoing_messages.front().length),
            base::BindSingleUse(&WebSocket::PumpOutgoingMessages,
                                weak_factory_.GetWeakHandle(),
                                InterruptionReason::kInterceptor)) ==
            WebSocketFrameInterceptor::InterceptResult::kWait) {
      pump_interruption = InterruptionReason::kInterceptor;
      return;
    }
    // An unfinished message stays at the front with its type and remaining length updated, so the
    // next pump continues it.
    if (!PumpOneMessage(&outgoing_messages.front())) return;
    outgoing_messages.pop_front();
    // Counts down only while a close is waiting. If two messages were queued when the close was
    // requested and a third came later, the count goes from 2 to 0 after the second, the close is
    // sent, and only then is the third considered.
    if (deferred_close && --messages_before_close == 0) {
      // The messages queued before the close went out: the close follows
      // them, ahead of any message sent after it.
      std::unique_ptr<PendingClose> close = std::move(deferred_close);
      if (channel_) (void)channel_->StartClosingHandshake(close->code,
                                                         close->reason);
    }
  }
}

// Returns false when the channel is gone or the send itself ended the connection. The caller must
// then stop using the channel.
bool WebSocket::SendFrameToChannel(bool fin, int32_t type,
                                   net::NetBufferRef<net::NetBuffer> buffer,
                                   size_t length) {
  if (!channel_ || dropped_) return false;
  if (channel_->WebSocketChannelSendFrame(fin, type, std::move(buffer),
                                          length) ==
      net::kChannelDeleted) {
    return false;
  }
  // The send can lead to a drop before it returns. This object is still valid then, because
  // removal is posted, but the flag shows that sending is over.
  return !dropped_;
}

// Moves one message from the pipe to the channel and returns true once its last byte is handed
// over. False means it must wait for data or the connection has ended.
bool WebSocket::PumpOneMessage(OutgoingMessage* message) {
  while (true) {
    // Only an empty message gets here with length 0, as a fragmented one returns with its final
    // piece. It has no bytes in the pipe, so reading first would wait for data that belongs to a
    // later message or never comes.
    if (message->length == 0) {
      return SendFrameToChannel(true, message->type,
                                net::NetBufferRef<net::NetBuffer>(), 0);
    }
    const void* data = nullptr;
    uint32_t available = 0;
    const LumoResult result = lumo::SystemThunks::Entry176(
        readable_.get(), kDefaultOptions, &data, &available);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      pump_interruption = InterruptionReason::kDataPipe;
      // While the channel holds a frame, arming is left to OnFrameSent, so that the pump does not
      // resume before the channel is ready for more.
      if (!awaiting_channel) readable_watcher_.ArmOrNotify();
      return false;
    }
    if (result != LUMO_RESULT_OK) {
      // The client closed its producer: the sending path stops quietly.
      return false;
    }
    // A short message has only partly arrived and may not be split, so it is gathered first. With
    // length 100 and 60 bytes available, a 100-byte buffer takes the 60, a later round adds 40,
    // and one frame of 100 is sent.
    if (!reassembly_buffer && available < message->length &&
        message->do_not_fragment) {
      reassembly_buffer =
          net::SizedNetBuffer::Create(static_cast<size_t>(message->length));
      reassembled_bytes = 0;
    }
    if (reassembly_buffer) {
      // The pipe may already contain the start of the next message, so no more than the missing
      // bytes are taken.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(
          available, message->length - reassembled_bytes));
      std::memcpy(reassembly_buffer->data() + reassembled_bytes, data, n);
      lumo::SystemThunks::Entry184(readable_.get(), n, nullptr);
      reassembled_bytes += n;
      // The reassembly state is cleared before the send, so the next message starts without a
      // buffer.
      if (reassembled_bytes == message->length) {
        reassembled_bytes = 0;
        awaiting_channel = true;
        net::NetBufferRef<net::NetBuffer> whole = std::move(reassembly_buffer);
        reassembly_buffer = net::NetBufferRef<net::SizedNetBuffer>();
        return SendFrameToChannel(true, message->type, std::move(whole),
                                  static_cast<size_t>(message->length));
      }
      // Tries the pipe again. If it is empty, the partly filled buffer is kept and the next pump
      // adds to it.
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>(available, message->length));
    // The bytes are copied into a buffer of their own, because the pipe's memory is given back
    // when the read ends.
    auto piece = net::SizedNetBuffer::Create(static_cast<size_t>(n));
    std::memcpy(piece->data(), data, n);
    awaiting_channel = true;
    const bool fin = n == message->length;
    if (!SendFrameToChannel(fin, message->type, std::move(piece), n)) {
      return false;
    }
    lumo::SystemThunks::Entry184(readable_.get(), n, nullptr);
    if (fin) return true;
    // The first piece carries the message's type and later ones are continuations. For a
    // splittable message of 100000 bytes with 60000 available, this sends a non-final frame of
    // 60000 and leaves a continuation of 40000, which is final if it is all read at once.
    message->type = net::kWebSocketOpCodeContinuation;
    message->length -= n;
  }
}

// The channel has finished with the frame it held. Arming the watcher restarts the pump through
// OnReadable instead of calling it from inside the channel's callback.
void WebSocket::OnFrameSent() {
  awaiting_channel = false;
  readable_watcher_.ArmOrNotify();
}

void WebSocket::OnReadable(LumoResult result) {
  // No further data can arrive through this pipe, so the endpoint is removed.
  if (result != LUMO_RESULT_OK) {
    ScheduleRemoval();
    return;
  }
  PumpOutgoingMessages(InterruptionReason::kDataPipe);
}

// --- Closing --------------------------------------------------------------

void WebSocket::StartClosingHandshake(uint16_t code,
                                      const std::string& reason) {
  // A close already waiting in the queue is the one that counts, as the
  // channel keeps the first close it is given.
  if (deferred_close) return;
  // Closing now would overtake messages the client sent earlier. The close is stored with the
  // number of messages ahead of it, and the pump sends it when that count reaches zero.
  if (!outgoing_messages.empty()) {
    deferred_close = std::make_unique<PendingClose>(PendingClose{code, reason});
    messages_before_close = outgoing_messages.size();
    return;
  }
  // A channel that answers kChannelDeleted has told this endpoint, and
  // nothing here touches it after.
  if (channel_) (void)channel_->StartClosingHandshake(code, reason);
}

void WebSocket::OnPeerClosing() {
  if (client_) (*client_)->OnClosingHandshake();
}

void WebSocket::OnChannelDropped(bool was_clean, uint16_t code,
                                 const std::string& reason) {
  // The client has to be told first, since dropping the endpoint releases it.
  if (client_) (*client_)->OnChannelDropped(was_clean, code, reason);
  DropEndpoint();
}

void WebSocket::OnChannelFailed(const std::string& message, int net_error,
                                std::optional<int> response_code) {
  // Before the connection is established, a failure goes to the handshake client, with -1 standing
  // for no HTTP status. Afterwards that client is gone, and the message is given as the reason for
  // closing the client's pipe.
  if (handshake_client_) {
    (*handshake_client_)
        ->OnHandshakeFailure(message, net_error, response_code.value_or(-1));
    handshake_client_.reset();
  }
  if (client_) client_->client()->CloseWithReason(0, message);
  DropEndpoint();
}

// Cuts the endpoint off from the client and the channel at once, but leaves destruction to a
// posted task. It is safe to reach more than once, as repeated calls return immediately.
void WebSocket::DropEndpoint() {
  if (dropped_) return;
  // Set first, so that sending and delivery code further up the stack sees the drop when control
  // returns to it.
  dropped_ = true;
  handshake_client_.reset();
  client_.reset();
  auth_handler_.reset();
  header_client_.reset();
  receiver_.reset();
  writable_watcher_.Cancel();
  readable_watcher_.Cancel();
  // Frames held for emulated conditions are not waited for any more.
  frame_interceptor_.reset();
  // The channel may be running the call that led here: it is kept, unused,
  // until the posted removal destroys the endpoint.
  dropped_channel_ = std::move(channel_);
  ScheduleRemoval();
}

void WebSocket::OnPipeDisconnected() { ScheduleRemoval(); }

// Posts the removal, so the endpoint is never destroyed inside one of its own callbacks. Several
// removals may be queued: once the first has destroyed the endpoint, the others find an empty weak
// handle and do not touch the factory pointer.
void WebSocket::ScheduleRemoval() {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](const base::WeakHandle<WebSocket>& endpoint,
                        WebSocketFactory* factory) {
                       if (WebSocket* self = endpoint.get())
                         factory->Remove(self);
                     },
                     weak_factory_.GetWeakHandle(), factory_));
}

// --- Net-log listing ------------------------------------------------------

void WebSocket::AddAliveEntry(net::NetLogObserverBase* observer) const {
  // An endpoint still waiting for its delay, or already dropped, has no channel and is left out of
  // the listing.
  if (!channel_) return;
  const net::NetLogSource& source = channel_->net_log().source();
  // The entry carries the start time of the channel's log source, not the time of the listing, so
  // it shows when the connection began.
  observer->OnAddEntry(net::NetLogEntry(
      net::NetLogEventType::WEBSOCKET_ALIVE, source,
      net::NetLogEventPhase::BEGIN, source.start_time,
      base::DictValue()
          .SetStringView("url", channel_->socket_url().spec())
          .SetStringView("state",
                         net::WebSocketChannelStateName(channel_->state()))));
}

// A strict ordering for sorting endpoints by start time, with the source id deciding ties.
// Endpoints without a channel come last, and two of them compare as equal because the first test
// returns false both ways round.
bool WebSocket::HasEarlierSource(const WebSocket* a, const WebSocket* b) {
  if (!a->channel_) return false;
  if (!b->channel_) return true;
  const net::NetLogSource& first = a->channel_->net_log().source();
  const net::NetLogSource& second = b->channel_->net_log().source();
  if (first.start_time != second.start_time)
    return first.start_time < second.start_time;
  return first.id < second.id;
}

// --- Authentication and certificates ---------------------------------------

int WebSocket::OnAuthRequired(
    const net::AuthChallengeDetails& challenge,
    const net::HttpResponseHeaders& response_headers,
    const net::IPEndPoint& remote_endpoint,
    base::SingleUseCallback<void(const net::UserCredentials*)> callback,
    std::optional<net::UserCredentials>* credentials) {
  // With nobody to ask, the challenge is answered at once with no credentials, and the callback is
  // not used.
  if (!auth_handler_) {
    credentials->reset();
    return net::OK;
  }
  RequestCredentials(challenge, response_headers, remote_endpoint,
                     std::move(callback));
  // Tells the caller that the answer will come through the callback.
  return net::ERR_IO_PENDING;
}

void WebSocket::RequestCredentials(
    const net::AuthChallengeDetails& challenge,
    const net::HttpResponseHeaders& response_headers,
    const net::IPEndPoint& remote_endpoint,
    base::SingleUseCallback<void(const net::UserCredentials*)> callback) {
  lumom::ResponseHeadersRecord headers;
  // The raw header block is copied byte for byte into the record, without parsing it again.
  const std::string& raw = response_headers.raw_headers();
  headers.raw_headers.assign(raw.begin(), raw.end());
  (*auth_handler_)
      ->OnAuthRequired(
          ToChallengeRecord(challenge), headers,
          lumom::IPEndPointToRecord(remote_endpoint),
          base::BindSingleUse(
              [](const base::WeakHandle<WebSocket>& endpoint,
                 base::SingleUseCallback<void(const net::UserCredentials*)>
                     callback,
                 const std::optional<lumom::AuthCredentialsRecord>& answer) {
                WebSocket* self = endpoint.get();
                // The endpoint may still be waiting for its removal after a drop. Without a
                // channel there is no handshake to resume, so the answer is discarded.
                if (!self || !self->channel_) return;
                if (!answer) {
                  // Null means that no credentials were supplied, which differs from an empty user
                  // name and password.
                  std::move(callback).Run(nullptr);
                  return;
                }
                const net::UserCredentials given(ToString16(answer->username),
                                                 ToString16(answer->password));
                // The credentials are a local, so the pointer is valid only during this call.
                std::move(callback).Run(&given);
              },
              weak_factory_.GetWeakHandle(), std::move(callback)));
}

void WebSocket::OnCertificateError(
    std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
    const url::CanonicalURL& url, int net_error, const net::SSLInfo& ssl_info,
    bool fatal) {
  // Without an observer nobody can accept the certificate, so the request is cancelled rather than
  // continued.
  if (!observer_) {
    callbacks->CancelSslRequest(net::ERR_INSECURE_RESPONSE, &ssl_info);
    return;
  }
  AskCertificateDecision(std::move(callbacks), url, net_error, ssl_info,
                         fatal);
}

void WebSocket::AskCertificateDecision(
    std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
    const url::CanonicalURL& url, int net_error, const net::SSLInfo& ssl_info,
    bool fatal) {
  (*observer_)->ReportCertificateError(
      lumom::URLRecord{url.spec()}, net_error, fatal,
      SSLInfoToRecord(ssl_info),
      base::BindSingleUse(
          [](const base::WeakHandle<WebSocket>& endpoint,
             std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
             const net::SSLInfo& ssl_info, int32_t answer) {
            // The decision came too late: the endpoint is gone, and neither callback is called.
            if (!endpoint) return;
            // Only net::OK continues past the certificate error. Any other answer cancels the
            // request and is itself used as the error code.
            if (answer == net::OK) {
              callbacks->ContinueSslRequest();
            } else {
              callbacks->CancelSslRequest(answer, &ssl_info);
            }
          },
          weak_factory_.GetWeakHandle(), std::move(callbacks), ssl_info));
}

}  // namespace network
