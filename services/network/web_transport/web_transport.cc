/*
 * Runs one WebTransport session from the handshake to its removal by the owner. The constructor
 * starts the net client, which calls back to have the server address checked, to report that
 * address and to announce success or failure. On success the handshake pipe gives way to a
 * receiver for requests and a remote for events. After that, incoming streams are paired with
 * waiting accepts, and datagram outcomes with queued replies. Two flags hold back late calls:
 * closing_ once the client asked to close, torn_down_ once the session is over. Endings that start
 * here reach the owner through a posted Dispose.
 */
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/sockets/context_socket_factory.h"
#include "services/network/web_transport/web_transport.h"

#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_response_headers.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/local_network_access.h"

namespace network {

namespace {

// Whether the server address is subject to the local-network check.
constinit const base::Feature kLocalNetworkAccessChecksWebTransport{
    "LocalNetworkAccessChecksWebTransport", base::FEATURE_ENABLED_BY_DEFAULT};


// The highest congestion-control mode a request may carry.
constexpr uint32_t kMaxMode = 2;

// Whole microseconds are the unit of the interface's time records: a delta of 1.5 ms becomes 1500.
// SetDatagramLifetime converts the other way.
lumom::TimeRecord Micros(base::TimeDelta delta) {
  return lumom::TimeRecord{delta.InMicroseconds()};
}

// Makes a data pipe of 1-byte elements with the incoming streams' capacity.
bool MakeStreamPipe(lumo::ScopedHandle* producer, lumo::ScopedHandle* consumer) {
  const uint32_t options[4] = {16, 0, 1, kIncomingStreamPipeCapacity};
  LumoHandle p = 0, c = 0;
  // Both outputs are written on success alone, so after a false the caller's handles are as they
  // were before.
  if (lumo::SystemThunks::Entry136(options, &p, &c) != LUMO_RESULT_OK)
    return false;
  *producer = lumo::ScopedHandle(p);
  *consumer = lumo::ScopedHandle(c);
  return true;
}

}  // namespace

// Walks character by character from the front and stops before the first one that would pass the
// limit. With "aé" (3 bytes) and a limit of 2, 'a' brings end to 1, 'é' would bring it to 3, and
// the result is "a". An empty text or a limit of 0 gives an empty string.
std::string TruncateUTF8ToByteSize(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[end]);
    size_t length = 1;
    // The lead byte gives the length: 0xF0 to 0xF4 start four bytes, 0xE0 to 0xEF three, 0xC2 to
    // 0xDF two. Other values, ASCII as well as stray continuation bytes, keep length 1, so end
    // advances in each round that does not break and the loop also ends on malformed input.
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
      length = 2;
    }
    // Tested before the continuation bytes are read, which keeps text[end + i] inside the text. A
    // character cut short at the end of the text is left out even when the limit has room: 'a'
    // followed by 0xE2 0x82 gives "a".
    if (end + length > text.size() || end + length > limit) break;
    bool complete = true;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[end + i]) & 0xC0) != 0x80)
        complete = false;
    }
    // A lead byte without its continuation bytes counts as one byte.
    end += complete ? length : 1;
  }
  return std::string(text.substr(0, end));
}

net::WebTransportClientContext WebTransportClientContextFor(
    const net::URLRequestContextImpl& context) {
  net::WebTransportClientContext out;
  out.proxy_resolution_service = context.proxy_resolution_service();
  out.host_resolver = context.host_resolver();
  // The datagram sockets come from the factory the context's other
  // connections use, so a context given its own factory sees them too.
  out.socket_factory = SocketFactoryOfContext(&context);
  out.quic_context = context.quic_context();
  out.connection_factory = context.quic_connection_factory();
  // Without an HTTP session the crypto stream factory and the clock keep the defaults of the
  // context structure; the other fields do not depend on it.
  if (const net::HttpNetworkSession* session = context.http_network_session()) {
    out.crypto_stream_factory =
        session->context().quic_crypto_client_stream_factory;
    out.clock = session->context().quic_clock;
  }
  out.net_log = context.net_log();
  out.cert_verifier = context.cert_verifier();
  out.transport_security_state = context.tls_host_policy();
  return out;
}


// --- Construction ---------------------------------------------------------

WebTransport::WebTransport(
    const url::CanonicalURL& url, const url::SecurityOrigin& origin,
    const net::NetworkAnonymizationKey& key,
    std::vector<net::CertificateFingerprint> fingerprints,
    std::vector<std::string> application_protocols, uint32_t mode,
    WebTransportOwner* owner, lumo::PendingRemoteHandle handshake_client,
    lumo::PendingRemoteHandle observer,
    std::optional<lumom::ClientSecurityStateRecord> client_security_state,
    Options options)
    : url_(url),
      origin_(origin),
      owner_(owner),
      observer_(std::move(observer)),
      client_security_state_(std::move(client_security_state)),
      wall_clock_(options.wall_clock
                      ? options.wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()),
      make_pipe_(options.make_pipe ? options.make_pipe : MakeStreamPipe) {
  CHECK_LE(mode, kMaxMode);
  CHECK(handshake_client.is_valid());
  net::WebTransportParameters parameters;
  parameters.set_use_http3(true);
  parameters.server_certificate_fingerprints = std::move(fingerprints);
  parameters.application_protocols = std::move(application_protocols);
  parameters.congestion_control_hint = static_cast<int>(mode);
  if (options.client_factory) {
    client_ = options.client_factory(url_, origin_, this, key, parameters);
  } else {
    client_ = std::make_unique<NetWebTransportSessionClient>(
        net::CreateWebTransportClient(url_, origin_, this, key,
                                      options.client_context, parameters));
  }
  auto runner = base::GetCurrentSequencedTaskRunner();
  handshake_client_ = std::make_unique<lumom::WebTransportHandshakeClientRemote>(
      handshake_client.PassPipe(), runner);
  // Covers a client that goes away during the handshake; OnConnected later sets the same handler
  // on the receiver. The weak handle makes an error that arrives after the endpoint is gone do
  // nothing.
  handshake_client_->client()->set_connection_error_handler(base::BindSingleUse(
      &WebTransport::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
  // Comes last because the net client reports back to this object, and OnServerAddressKnown and
  // OnConnected return early while handshake_client_ is null. A report made before the remote was
  // bound would be lost.
  client_->Connect();
}

WebTransport::~WebTransport() {
  // Callbacks that run while the members go are ignored.
  torn_down_ = true;
  // Streams go before client_, which hands out the QUIC streams they point to. The weak handles
  // still resolve during these lines, since weak_factory_ is destroyed after this body. That is
  // why callbacks such as a LocalNetworkPermissionReply test torn_down_ as well as the handle.
  streams_.clear();
  pending_bidi_accepts.clear();
  pending_uni_accepts.clear();
  datagram_replies.clear();
  client_remote_.reset();
  handshake_client_.reset();
  receiver_.reset();
  client_.reset();
}

// Without a session only first_time is filled, from the wall clock, and the other fields keep
// their defaults. With one, the round-trip values go out in microseconds, so a smoothed RTT of 25
// ms is sent as 25000.
lumom::WebTransportStats WebTransport::CurrentStats() {
  lumom::WebTransportStats stats;
  stats.first_time = lumom::TimeRecord{wall_clock_->Now().ToMicroseconds()};
  WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
  if (!session) return stats;
  const WebTransportSessionStats quic = session->GetSessionStats();
  stats.second_time = Micros(quic.min_rtt);
  stats.third_time = Micros(quic.smoothed_rtt);
  stats.fourth_time = Micros(quic.rtt_variation);
  stats.first_count = quic.estimated_send_rate_bps;
  stats.second_count = quic.datagrams_expired_outgoing;
  stats.third_count = quic.datagrams_lost_outgoing;
  return stats;
}

// --- Handshake ------------------------------------------------------------

void WebTransport::CheckLocalNetworkAccess(
    const net::IPEndPoint& server_address, const net::SourcedNetLog& net_log,
    net::NetCompletionCallback completion) {
  // Each path through this method either runs the completion once or moves it into the reply
  // object, because the net client waits for it. With the feature off, it runs before this method
  // returns.
  if (!base::IsFeatureEnabled(kLocalNetworkAccessChecksWebTransport)) {
    std::move(completion).Run(net::OK);
    return;
  }
  std::optional<ClientAddressState> client;
  // The record's numbers are cast straight to the checker's enums, so both sides must keep the
  // same numbering. If the client gave no state, the optional stays empty and the checker decides
  // without it.
  if (client_security_state_) {
    client = ClientAddressState{
        static_cast<IPAddressSpace>(client_security_state_->ip_address_space),
        static_cast<LocalNetworkRequestPolicy>(
            client_security_state_->network_access_policy)};
  }
  // No space is required of the server (3, unknown), and no load options
  // apply.
  LocalNetworkAccessChecker checker(url_, origin_, client,
                                    IPAddressSpace::kUnknown, /*options=*/0);
  ResponseTransport transport;
  transport.endpoint = server_address;
  const LocalNetworkAccessResult result = checker.Check(transport);
  // The warn results allow the connection too. A value not listed falls to the default branch, so
  // a result added to the enum later blocks until it is listed here.
  switch (result) {
    case LocalNetworkAccessResult::kAllowedMissingClientSecurityState:
    case LocalNetworkAccessResult::kAllowedNoLessPublic:
    case LocalNetworkAccessResult::kAllowedByPolicyAllow:
    case LocalNetworkAccessResult::kAllowedByPolicyWarn:
    case LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin:
    case LocalNetworkAccessResult::kLNAAllowedByPolicyWarn:
      std::move(completion).Run(net::OK);
      return;
    default:
      break;
  }
  // Only an answer that wants the user's permission, with an observer to
  // ask, waits; every other blocking answer blocks.
  lumom::URLLoaderNetworkServiceObserverRemote* asked =
      result == LocalNetworkAccessResult::kLNAPermissionRequired ? observer()
                                                                  : nullptr;
  if (!asked) {
    std::move(completion).Run(net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
    return;
  }
  const IPAddressSpace space =
      checker.last_checked_space().value_or(IPAddressSpace::kUnknown);
  // The callback owns the reply object. Destroying the callback without running it destroys the
  // object too, and the object's destructor then completes the check. The completion has been
  // moved away here and must not be used below this line.
  auto reply = std::make_unique<LocalNetworkPermissionReply>(
      weak_factory_.GetWeakHandle(), net_log, transport.type, space,
      std::move(completion));
  (*asked)->AskPrivateNetworkPermission(
      transport.type, static_cast<int32_t>(space),
      base::BindSingleUse(
          [](std::unique_ptr<LocalNetworkPermissionReply> reply,
             int32_t answer) { reply->Run(answer); },
          std::move(reply)));
}

// The first call turns the pending handle into a bound remote and later calls return that same
// remote. The pointer is good until OnObserverGone or the endpoint's end, so callers should use it
// at once and not store it.
lumom::URLLoaderNetworkServiceObserverRemote* WebTransport::observer() {
  if (!observer_remote_ && observer_.is_valid()) {
    observer_remote_ =
        std::make_unique<lumom::URLLoaderNetworkServiceObserverRemote>(
            observer_.PassPipe(), base::GetCurrentSequencedTaskRunner());
    // Not from inside the pipe's own handler: dropping the remote
    // destroys the pipe.
    observer_remote_->client()->set_connection_error_handler(
        base::BindSingleUse(
            [](const base::WeakHandle<WebTransport>& self) {
              base::GetCurrentSequencedTaskRunner()->PostTask(
                  FROM_HERE,
                  base::BindSingleUse(&WebTransport::OnObserverGone, self));
            },
            weak_factory_.GetWeakHandle()));
  }
  return observer_remote_.get();
}

// Moving the remote into a local makes observer_remote_ null before the open replies are
// destroyed. A completion they run that leads back to observer() then does not meet a remote in
// the middle of its destruction.
void WebTransport::OnObserverGone() {
  // The questions still open go with the remote; each then blocks.
  std::unique_ptr<lumom::URLLoaderNetworkServiceObserverRemote> gone =
      std::move(observer_remote_);
}

LocalNetworkPermissionReply::LocalNetworkPermissionReply(
    base::WeakHandle<WebTransport> endpoint, const net::SourcedNetLog& net_log,
    int32_t transport_type, IPAddressSpace address_space,
    net::NetCompletionCallback completion)
    : endpoint_(std::move(endpoint)),
      net_log_(net_log),
      transport_type_(transport_type),
      address_space_(address_space),
      completion_(std::move(completion)) {}

// completion_ is still set here only when Run has not used it up, so the check is not completed
// twice. When the endpoint is gone or torn down, the completion is discarded without running.
LocalNetworkPermissionReply::~LocalNetworkPermissionReply() {
  WebTransport* endpoint = endpoint_.get();
  if (completion_ && endpoint && !endpoint->torn_down())
    std::move(completion_).Run(net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
}

void LocalNetworkPermissionReply::Run(int32_t answer) {
  WebTransport* endpoint = endpoint_.get();
  // The net client that waits belongs to the endpoint: both are gone or
  // ending.
  if (!endpoint || endpoint->torn_down()) {
    completion_ = net::NetCompletionCallback();
    return;
  }
  LogLocalNetworkPermissionAnswer(net_log_.ActiveLog() ? &net_log_ : nullptr,
                                  address_space_, transport_type_, answer);
  std::move(completion_)
      .Run(answer == static_cast<int32_t>(LocalNetworkPermissionAnswer::kGranted)
               ? net::OK
               : net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
}

// OnServerAddress dereferences handshake_client_ without a test, so the test has to be here. The
// pointer is null once OnConnected, Close or TearDown has dropped it, and a late address is then
// ignored.
void WebTransport::OnServerAddressKnown(const net::IPEndPoint& address) {
  if (torn_down_ || closing_ || !handshake_client_) return;
  OnServerAddress(address);
}

void WebTransport::OnServerAddress(const net::IPEndPoint& address) {
  (*handshake_client_)->ConnectingTo(lumom::IPEndPointToRecord(address));
}

void WebTransport::OnEstablished(
    lumo::PendingRemoteHandle transport, lumo::PendingReceiverHandle client,
    const lumom::ResponseHeadersRecord& response_headers,
    const std::optional<std::string>& application_protocol,
    const lumom::WebTransportStats& stats) {
  (*handshake_client_)
      ->HandshakeSucceeded(std::move(transport), std::move(client),
                           response_headers, application_protocol, stats);
}

void WebTransport::OnHandshakeFailed(const net::WebTransportError& error) {
  lumom::WebTransportHandshakeError record;
  record.net_error = error.net_error;
  record.quic_error = error.quic_error;
  record.details = error.details;
  record.safe_to_report_details = error.safe_to_report_details;
  (*handshake_client_)->HandshakeFailed(record);
}

// The callback runs either before this returns or, when the observer is asked, with the observer's
// answer or its loss. The handshake waits until then.
void WebTransport::OnBeforeConnectCheck(const net::IPEndPoint& server_address,
                                        const net::SourcedNetLog& net_log,
                                        net::NetCompletionCallback callback) {
  CheckLocalNetworkAccess(server_address, net_log, std::move(callback));
}

void WebTransport::OnBeforeConnect(const net::IPEndPoint& server_address) {
  OnServerAddressKnown(server_address);
}

void WebTransport::OnConnected(
    std::shared_ptr<net::HttpResponseHeaders> response_headers) {
  if (torn_down_ || closing_ || !handshake_client_) return;
  lumo::ScopedHandle transport_ours, transport_theirs, client_ours,
      client_theirs;
  // One pipe carries the client's requests, the other the session's events. If either cannot be
  // made, TearDown drops the handshake remote, so the client sees its pipe close and gets no
  // success or failure report.
  if (lumo::CreateMessagePipe(transport_ours, transport_theirs) !=
          LUMO_RESULT_OK ||
      lumo::CreateMessagePipe(client_ours, client_theirs) != LUMO_RESULT_OK) {
    TearDown();
    return;
  }
  auto runner = base::GetCurrentSequencedTaskRunner();
  receiver_ = std::make_unique<lumom::WebTransportReceiver>(
      this, std::move(transport_ours), runner);
  client_remote_ = std::make_unique<lumom::WebTransportClientRemote>(
      std::move(client_ours), runner);
  lumom::ResponseHeadersRecord headers;
  // Null headers send an empty raw_headers. The bytes are copied by range, so zero bytes inside
  // the block are kept.
  if (response_headers) {
    const std::string& raw = response_headers->raw_headers();
    headers.raw_headers.assign(raw.begin(), raw.end());
  }
  WebTransportQuicSession* session = client_->session();
  std::optional<std::string> protocol;
  if (session) protocol = session->GetNegotiatedSubprotocol();
  OnEstablished(lumo::PendingRemoteHandle(std::move(transport_theirs), 0),
                lumo::PendingReceiverHandle(std::move(client_theirs)), headers,
                protocol, CurrentStats());
  // Must follow the success report, since the reset closes the pipe that carries it. From here on
  // a null handshake_client_ stands for a finished handshake: CreateStream refuses while it is
  // set, and the address event is ignored without it. The receiver's handler takes over watching
  // for the client to leave.
  handshake_client_.reset();
  receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      &WebTransport::OnPipeDisconnected, weak_factory_.GetWeakHandle()));
}

void WebTransport::OnConnectionFailed(const net::WebTransportError& error) {
  if (torn_down_ || closing_) return;
  // The report goes out before TearDown, which closes the handshake pipe. After a successful
  // handshake the remote is null, and the client sees just its pipes closing.
  if (handshake_client_) OnHandshakeFailed(error);
  TearDown();
}

// --- Session events -------------------------------------------------------

void WebTransport::OnClosed(
    const std::optional<net::WebTransportCloseInfo>& close_info) {
  if (torn_down_) return;
  // This answers the client's own Close, which already dropped client_remote_. Nobody is left to
  // tell, so only the removal remains.
  if (closing_) {
    closing_ = false;
    TearDown();
    return;
  }
  // The session ended without a Close from the client. SessionClosed has to be sent before
  // TearDown resets the remote, and a missing close_info is passed on as an empty optional.
  if (client_remote_) {
    std::optional<lumom::WebTransportCloseInfo> info;
    if (close_info) info = lumom::WebTransportCloseInfo{close_info->code,
                                                        close_info->reason};
    (*client_remote_)->SessionClosed(info, CurrentStats());
  }
  TearDown();
}

// No SessionClosed is sent for an error: the client notices it by its pipes closing. An error also
// ends a Close that was still waiting for OnClosed.
void WebTransport::OnError(const net::WebTransportError&) {
  if (torn_down_) return;
  closing_ = false;
  TearDown();
}

void WebTransport::OnDatagramReceived(std::string_view datagram) {
  if (torn_down_ || closing_ || !client_remote_) return;
  (*client_remote_)->DatagramArrived(
      std::vector<uint8_t>(datagram.begin(), datagram.end()));
}

void WebTransport::OnDatagramProcessed(std::optional<int> status) {
  if (datagram_replies.empty()) {
    // The library reported more outcomes than datagrams were sent.
    LOG(ERROR) << "a datagram outcome without a datagram waiting for it";
    return;
  }
  // An outcome names no datagram, so the match rests on the order of sending: after sending A and
  // then B, the first outcome answers A. The reply leaves the queue before it runs, so one that
  // sends again finds the queue in order. Status 0 reports true; another status or none reports
  // false.
  TransmitDatagramCallback reply = std::move(datagram_replies.front());
  datagram_replies.pop_front();
  std::move(reply).Run(status.has_value() && *status == 0);
}

void WebTransport::OnIncomingBidirectionalStreamAvailable() {
  OnIncomingBidiStream();
}

void WebTransport::OnIncomingUnidirectionalStreamAvailable() {
  OnIncomingUniStream();
}

// --- Client requests ------------------------------------------------------

void WebTransport::SendDatagram(const std::vector<uint8_t>& data,
                                TransmitDatagramCallback reply) {
  WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
  if (!session || torn_down_) {
    // No session can take it: the client hears at once that it was not
    // sent.
    std::move(reply).Run(false);
    return;
  }
  // Queued before the datagram is handed over, so that its outcome finds the reply waiting however
  // soon it is reported.
  datagram_replies.push_back(std::move(reply));
  session->SendOrQueueDatagram(std::string(data.begin(), data.end()));
}

void WebTransport::CreateStream(lumo::ScopedHandle readable,
                                lumo::ScopedHandle writable,
                                OpenStreamCallback reply) {
  WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
  // A set handshake_client_ means the handshake is still running. Each refusal in this method
  // answers false with id 0, so the client gets one answer on every path, and the pipe ends passed
  // in close as the parameters go away.
  if (handshake_client_ || !session || torn_down_ || closing_) {
    std::move(reply).Run(false, 0);
    return;
  }
  std::unique_ptr<Stream> stream;
  // readable carries the client's bytes to the peer and writable brings the peer's bytes to the
  // client. An invalid writable therefore asks for a stream that only sends.
  if (!writable.is_valid()) {
    if (!session->CanOpenNextOutgoingUnidirectionalStream()) {
      std::move(reply).Run(false, 0);
      return;
    }
    WebTransportQuicStream* quic = session->OpenOutgoingUnidirectionalStream();
    if (!quic) {
      std::move(reply).Run(false, 0);
      return;
    }
    stream = std::make_unique<Stream>(this, quic, std::move(readable));
  } else {
    if (!session->CanOpenNextOutgoingBidirectionalStream()) {
      std::move(reply).Run(false, 0);
      return;
    }
    WebTransportQuicStream* quic = session->OpenOutgoingBidirectionalStream();
    if (!quic) {
      std::move(reply).Run(false, 0);
      return;
    }
    stream = std::make_unique<Stream>(this, quic, std::move(readable),
                                      std::move(writable));
  }
  // Read before the move, since the order in which call arguments are evaluated is not fixed. The
  // stream is in the map before the reply runs, so a request that names the id can find it.
  const uint32_t id = stream->id();
  InsertStream(id, std::move(stream));
  std::move(reply).Run(true, id);
}

void WebTransport::AcceptBidirectionalStream(
    TakeBidirectionalStreamCallback reply) {
  // Queued first, then tried: a stream already waiting in the session is taken at once, otherwise
  // the accept stays queued until the session announces one.
  pending_bidi_accepts.push_back(std::move(reply));
  OnIncomingBidiStream();
}

void WebTransport::AcceptUnidirectionalStream(
    TakeUnidirectionalStreamCallback reply) {
  pending_uni_accepts.push_back(std::move(reply));
  OnIncomingUniStream();
}

void WebTransport::OnIncomingBidiStream() {
  // Pairs the oldest accept with the next incoming stream until one side runs out. With two
  // accepts and one stream, the first round serves the first accept, the second gets null and
  // returns, and one accept stays queued. A stream is taken from the session only when an accept
  // waits. Flags and session are read again in each round because the calls below may have ended
  // the session.
  while (!torn_down_ && !closing_ && !pending_bidi_accepts.empty()) {
    WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
    if (!session) return;
    WebTransportQuicStream* quic = session->AcceptIncomingBidirectionalStream();
    if (!quic) return;
    TakeBidirectionalStreamCallback reply =
        std::move(pending_bidi_accepts.front());
    pending_bidi_accepts.pop_front();
    // Two pipes, one for each direction. The endpoint keeps send_consumer, to read what the client
    // writes, and receive_producer, to pass on what the peer sends; the client gets the opposite
    // ends.
    lumo::ScopedHandle send_producer, send_consumer, receive_producer,
        receive_consumer;
    if (!make_pipe_(&send_producer, &send_consumer) ||
        !make_pipe_(&receive_producer, &receive_consumer)) {
      // The waiting accept fails: it is dropped unanswered.
      quic->ResetDueToInternalError();
      return;
    }
    auto stream = std::make_unique<Stream>(this, quic, std::move(send_consumer),
                                           std::move(receive_producer));
    const uint32_t id = stream->id();
    InsertStream(id, std::move(stream));
    std::move(reply).Run(id, std::move(receive_consumer),
                         std::move(send_producer));
  }
}

void WebTransport::OnIncomingUniStream() {
  // The same pairing as for two-way streams, but with a single pipe: the producer stays here and
  // the consumer goes to the client.
  while (!torn_down_ && !closing_ && !pending_uni_accepts.empty()) {
    WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
    if (!session) return;
    WebTransportQuicStream* quic =
        session->AcceptIncomingUnidirectionalStream();
    if (!quic) return;
    TakeUnidirectionalStreamCallback reply =
        std::move(pending_uni_accepts.front());
    pending_uni_accepts.pop_front();
    lumo::ScopedHandle producer, consumer;
    if (!make_pipe_(&producer, &consumer)) {
      quic->ResetDueToInternalError();
      return;
    }
    // The last argument selects the receiving constructor. Without it the call would pick the
    // sending-only one, which takes the same first three types.
    auto stream = std::make_unique<Stream>(this, quic, std::move(producer),
                                           /*receiving_only=*/true);
    const uint32_t id = stream->id();
    InsertStream(id, std::move(stream));
    std::move(reply).Run(id, std::move(consumer));
  }
}

void WebTransport::InsertStream(uint32_t id, std::unique_ptr<Stream> stream) {
  // An id already present keeps its stream; the new one is destroyed.
  streams_.emplace(id, std::move(stream));
}

// The Stream is destroyed before this returns, so a stream that has itself removed must not touch
// its members afterwards. An unknown id does nothing.
void WebTransport::RemoveStream(uint32_t id) { streams_.erase(id); }

// The client remote exists from OnConnected until Close or TearDown. Outside that span this and
// the three stream events below are dropped.
void WebTransport::OnIncomingStreamClosed(uint32_t id, bool fin_received) {
  if (client_remote_) (*client_remote_)->IncomingStreamClosed(id, fin_received);
}

void WebTransport::OnOutgoingStreamClosed(uint32_t id) {
  if (client_remote_) (*client_remote_)->OutgoingStreamClosed(id);
}

void WebTransport::OnReceivedStopSending(uint32_t id, uint32_t code) {
  if (client_remote_) (*client_remote_)->StopSendingReceived(id, code);
}

void WebTransport::OnReceivedResetStream(uint32_t id, uint32_t code) {
  if (client_remote_) (*client_remote_)->StreamResetReceived(id, code);
}

// An id with no stream is ignored here and in the two requests below, since a stream may have been
// removed while the client's request was on its way.
void WebTransport::SendFin(uint32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it != streams_.end()) it->second->SendFin();
}

void WebTransport::AbortStream(uint32_t stream_id, uint8_t code) {
  auto it = streams_.find(stream_id);
  if (it != streams_.end()) it->second->AbortStream(code);
}

void WebTransport::StopSending(uint32_t stream_id, uint8_t code) {
  auto it = streams_.find(stream_id);
  if (it != streams_.end()) it->second->StopSending(code);
}

void WebTransport::SetDatagramExpiration(base::TimeDelta duration) {
  if (torn_down_ || closing_) return;
  WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
  if (!session) return;
  session->SetDatagramMaxTimeInQueue(duration);
}

void WebTransport::GetStats(QueryStatsCallback reply) {
  WebTransportQuicSession* session = client_ ? client_->session() : nullptr;
  // Answers with nothing, where CurrentStats would give a record holding just the time.
  if (!session || torn_down_) {
    std::move(reply).Run(std::nullopt);
    return;
  }
  std::move(reply).Run(CurrentStats());
}

void WebTransport::Close(
    const std::optional<lumom::WebTransportCloseInfo>& close_info) {
  if (torn_down_ || closing_) return;
  closing_ = true;
  // Dropping these stops further requests and events. The endpoint itself stays until the net
  // client answers with OnClosed or OnError, and either of them then tears it down. Existing
  // streams are not touched here.
  receiver_.reset();
  handshake_client_.reset();
  client_remote_.reset();
  std::optional<net::WebTransportCloseInfo> info;
  if (close_info) {
    // The cut falls between characters: a reason of 1023 ASCII bytes followed by 'é' would need
    // 1025 bytes, so 1023 are sent.
    info = net::WebTransportCloseInfo{
        close_info->code,
        TruncateUTF8ToByteSize(close_info->reason, kMaxCloseReasonBytes)};
  }
  client_->Close(info);
}

// The interface's names for the requests above.
void WebTransport::TransmitDatagram(const std::vector<uint8_t>& data,
                                    TransmitDatagramCallback callback) {
  SendDatagram(data, std::move(callback));
}
// The names change sides here: the client's output is what this endpoint reads, and the client's
// input is what it writes.
void WebTransport::OpenStream(lumo::ScopedHandle output_consumer,
                              lumo::ScopedHandle input_producer,
                              OpenStreamCallback callback) {
  CreateStream(std::move(output_consumer), std::move(input_producer),
               std::move(callback));
}
void WebTransport::TakeBidirectionalStream(
    TakeBidirectionalStreamCallback callback) {
  AcceptBidirectionalStream(std::move(callback));
}
void WebTransport::TakeUnidirectionalStream(
    TakeUnidirectionalStreamCallback callback) {
  AcceptUnidirectionalStream(std::move(callback));
}
void WebTransport::FinishStream(uint32_t stream_id) { SendFin(stream_id); }
void WebTransport::ResetStream(uint32_t stream_id, uint8_t code) {
  AbortStream(stream_id, code);
}
void WebTransport::StopStreamReading(uint32_t stream_id, uint8_t code) {
  StopSending(stream_id, code);
}
// The record counts microseconds, so 5000 sets a limit of 5 ms.
void WebTransport::SetDatagramLifetime(const lumom::TimeRecord& lifetime) {
  SetDatagramExpiration(base::TimeDelta::FromMicroseconds(lifetime.microseconds));
}
void WebTransport::QueryStats(QueryStatsCallback callback) {
  GetStats(std::move(callback));
}
void WebTransport::CloseSession(
    const std::optional<lumom::WebTransportCloseInfo>& close_info) {
  Close(close_info);
}

// --- Ending ---------------------------------------------------------------

void WebTransport::TearDown() {
  // Set first, so that calls arriving during the resets are ignored and Dispose does not close the
  // session again. client_ and the streams are left to the destructor, because the caller may be
  // an event that client_ is still delivering.
  torn_down_ = true;
  receiver_.reset();
  handshake_client_.reset();
  client_remote_.reset();
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&WebTransport::Dispose, weak_factory_.GetWeakHandle()));
}

void WebTransport::OnPipeDisconnected() {
  // Not from inside the pipe's own handler: the removal destroys the pipe.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&WebTransport::Dispose, weak_factory_.GetWeakHandle()));
}

void WebTransport::Dispose() {
  // torn_down_ is still false when the client's pipe closed, and a live session is then closed
  // without a code or reason. After TearDown the session is already over. If Dispose was posted
  // twice, the first run destroys the endpoint and the weak handle turns the second into nothing.
  if (client_ && !torn_down_ && client_->HasSession())
    client_->Close(std::nullopt);
  receiver_.reset();
  // Destroys this endpoint.
  owner_->RemoveWebTransport(this);
}

}  // namespace network
