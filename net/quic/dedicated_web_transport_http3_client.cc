/*
 * Runs one WebTransport session over an HTTP/3 connection of its own. DoLoop steps through URL
 * checks, proxy, address resolution, the visitor's check, socket, QUIC connection and CONNECT
 * request, and stops at ERR_IO_PENDING until a callback, SETTINGS or response headers resume it.
 * The client owns the session, the session owns the connection and the CONNECT stream, and that
 * stream holds the WebTransport session; calls back up go through raw pointers to the client.
 * Outcomes pass through TransitionToState, which tells the visitor, and the first error recorded
 * is the one reported.
 */
#include "net/quic/dedicated_web_transport_http3_client.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/field_trial_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/port_util.h"
#include "net/cert/x509_certificate.h"
#include "net/http/structured_headers.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/socket_factory.h"
#include "net/spdy/spdy_http_utils.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

namespace {

// The proof verifier of a client given server fingerprints: the leaf's
// digest, validity and key type decide; no chain is verified.
class FingerprintQuicProofVerifier : public QuicProofVerifier {
 public:
  // The base gets null for both services. The override below answers without calling the base
  // implementation, which needs them.
  explicit FingerprintQuicProofVerifier(
      WebTransportFingerprintProofVerifier* fingerprints)
      : QuicProofVerifier(nullptr, nullptr, {}, NetworkAnonymizationKey()),
        fingerprints_(fingerprints) {}

  // Answers at once and does not use the callback, so QUIC_PENDING is not a possible result. On a
  // mismatch the details stay untouched and the fingerprint check supplies the error text.
  QuicAsyncStatus VerifyCertChain(
      const std::string&, uint16_t, const std::vector<std::string>& certs,
      const std::string&, const std::string&, const QuicProofVerifyContext*,
      std::string* error_details, std::unique_ptr<QuicProofVerifyDetails>* details,
      uint8_t*, QuicProofVerifierCallback) override {
    const WebTransportFingerprintProofVerifier::Status status =
        fingerprints_->Verify(certs, error_details);
    if (status != WebTransportFingerprintProofVerifier::Status::kValidCertificate)
      return QuicAsyncStatus::QUIC_FAILURE;
    *details = std::make_unique<QuicProofVerifyDetails>();
    // The spans point into the caller's strings, which stay alive for the length of this call.
    std::vector<std::span<const uint8_t>> ders;
    for (const std::string& cert : certs)
      ders.emplace_back(reinterpret_cast<const uint8_t*>(cert.data()), cert.size());
    (*details)->cert_verify_result.verified_cert =
        X509Certificate::CreateFromDERCertChain(ders);
    return QuicAsyncStatus::QUIC_SUCCESS;
  }

 private:
  // Not owned: the client holds it, and must keep it for as long as the crypto configuration that
  // owns this verifier.
  WebTransportFingerprintProofVerifier* const fingerprints_;
};

// A connection's hold on the client's crypto configuration, which lives
// as long as the client and so longer than its connections.
class ClientCryptoConfigHandle : public QuicCryptoClientConfigHandle {
 public:
  // Holds a plain pointer, so destroying the handle with its connection leaves the configuration
  // intact for the next connection, such as the one made after version negotiation.
  explicit ClientCryptoConfigHandle(QuicCryptoClientConfig* config)
      : config_(config) {}
  QuicCryptoClientConfig* GetConfig() const override { return config_; }

 private:
  QuicCryptoClientConfig* const config_;
};

}  // namespace


// Off by default, in which case a peer that offers just draft-07 is treated as having no
// WebTransport support.
constinit const base::Feature kEnableWebTransportDraft07{
    "EnableWebTransportDraft07", base::FEATURE_DISABLED_BY_DEFAULT};
// When on, this replaces the page's hint entirely, even if the "algorithm" parameter is missing.
constinit const base::Feature kWebTransportCongestionControl{
    "WebTransportCongestionControl", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr uint64_t kSettingsEnableConnectProtocol = 8;
// SETTINGS_ENABLE_WEBTRANSPORT of draft-02 and SETTINGS_WEBTRANS_MAX_SESSIONS
// of draft-07.
constexpr uint64_t kSettingsWebTransDraft00 = 0x2b603742;
// The value of this setting is a session count, so OnSettingsFrame takes a number above zero as
// support, while the other settings there must equal 1.
constexpr uint64_t kSettingsWebTransMaxSessionsDraft07 = 0xc671706a;
// In the same numbering as the other algorithms in ChosenCongestionControl, and so not the next
// number after BBRv1, which is 2.
constexpr int kBbrV2 = 5;

// The send algorithm of the client's connection, in the library's
// numbering; none leaves the backend's default. The feature's "algorithm"
// parameter overrides the page's hint.
std::optional<int> ChosenCongestionControl(int hint) {
  // With the feature on the function returns a definite number: "BBRv2" gives 5, a missing or
  // empty parameter gives 0 for CUBIC, and an unknown name is reported and also gives 0.
  if (base::IsFeatureEnabled(kWebTransportCongestionControl)) {
    static constexpr std::pair<std::string_view, int> kAlgorithms[] = {
        {"CUBIC", 0}, {"Reno", 1}, {"BBRv1", 2}, {"BBRv2", kBbrV2}};
    const std::optional<std::string> text =
        base::FindFeatureParamValue(kWebTransportCongestionControl, "algorithm");
    if (!text || text->empty()) return 0;
    for (const auto& [name, algorithm] : kAlgorithms)
      if (*text == name) return algorithm;
    base::ReportInvalidEnumValue(kWebTransportCongestionControl, "algorithm",
                                 *text, 0);
    return 0;
  }
  // With the feature off, hints 1 and 2 both choose BBRv2. Hint 0 returns no value, which is
  // different from returning 0: the backend then keeps its own default.
  if (hint == 1 || hint == 2) return kBbrV2;
  return std::nullopt;
}

// Every entry non-empty, printable ASCII, no duplicates.
bool ValidApplicationProtocols(const std::vector<std::string>& protocols) {
  // The set catches duplicates through insert's second result, so {"a", "b", "a"} is refused at
  // its third entry. An empty list passes.
  std::set<std::string> seen;
  for (const std::string& protocol : protocols) {
    if (protocol.empty() || !seen.insert(protocol).second) return false;
    for (unsigned char c : protocol)
      if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A structured-field list of strings. The protocols passed
// ValidApplicationProtocols, so every one can be written.
std::string SerializeProtocolList(const std::vector<std::string>& protocols) {
  // Each protocol becomes a string item without parameters. A structured-field string can hold
  // just printable ASCII, which is why the earlier validation makes a failure here a programming
  // error.
  StructuredList list;
  for (const std::string& protocol : protocols)
    list.push_back(StructuredMember::Item({StructuredItem::String(protocol), {}}));
  std::optional<std::string> text = SerializeStructuredList(list);
  CHECK(text.has_value());
  return std::move(*text);
}

// The session visitor installed on the WebTransport session: forwards
// every call to the client.
class WebTransportVisitorProxy : public WebTransportSessionVisitor {
 public:
  // The WebTransport session owns its visitor through a unique_ptr, while the client must not be
  // owned by it. This object is the part that can be given away.
  explicit WebTransportVisitorProxy(WebTransportSessionVisitor* client)
      : client_(client) {}
  void OnSessionReady() override { client_->OnSessionReady(); }
  void OnSessionClosed(uint32_t code, const std::string& reason) override {
    client_->OnSessionClosed(code, reason);
  }
  void OnIncomingBidirectionalStreamAvailable() override {
    client_->OnIncomingBidirectionalStreamAvailable();
  }
  void OnIncomingUnidirectionalStreamAvailable() override {
    client_->OnIncomingUnidirectionalStreamAvailable();
  }
  void OnDatagramReceived(std::string_view datagram) override {
    client_->OnDatagramReceived(datagram);
  }
  void OnCanCreateNewOutgoingBidirectionalStream() override {
    client_->OnCanCreateNewOutgoingBidirectionalStream();
  }
  void OnCanCreateNewOutgoingUnidirectionalStream() override {
    client_->OnCanCreateNewOutgoingUnidirectionalStream();
  }

 private:
  WebTransportSessionVisitor* const client_;
};

}  // namespace

// The session --------------------------------------------------------

DedicatedWebTransportHttp3ClientSession::DedicatedWebTransportHttp3ClientSession(
    std::unique_ptr<QuicConnection> connection,
    const std::vector<QuicVersion>& versions, const QuicServerId& server_id,
    QuicCryptoClientStreamFactory* crypto_factory,
    DedicatedWebTransportHttp3Client* client)
    : QuicSpdyClientSessionBase(std::move(connection), versions),
      client_(client) {
  // The crypto stream is created in the constructor body, after the base is built, because the
  // factory receives this session. The handshake itself starts later, in CreateConnection.
  crypto_stream_ = crypto_factory->CreateQuicCryptoClientStream(server_id, this);
}

DedicatedWebTransportHttp3ClientSession::
    ~DedicatedWebTransportHttp3ClientSession() = default;

void DedicatedWebTransportHttp3ClientSession::OnSettingsFrame(
    const std::vector<std::pair<uint64_t, uint64_t>>& settings) {
  // A setting the peer leaves out counts as not supported. If an identifier came twice, the later
  // value would win.
  bool connect_protocol = false;
  bool draft02 = false;
  bool draft07 = false;
  bool rfc_datagrams = false;
  bool draft04_datagrams = false;
  for (const auto& [identifier, value] : settings) {
    if (identifier == kSettingsEnableConnectProtocol) connect_protocol = value == 1;
    if (identifier == kSettingsH3Datagram) rfc_datagrams = value == 1;
    if (identifier == kSettingsH3DatagramDraft04) draft04_datagrams = value == 1;
    if (identifier == kSettingsWebTransDraft00) draft02 = value == 1;
    if (identifier == kSettingsWebTransMaxSessionsDraft07) draft07 = value > 0;
  }
  // Draft-07 counts only together with extended CONNECT and the feature. Draft-02 is accepted on
  // its own setting. For example, a peer sending both while the feature is off ends with version
  // 0, draft-02.
  draft07 = draft07 && connect_protocol &&
            base::IsFeatureEnabled(kEnableWebTransportDraft07);
  web_transport_version_ = draft07 ? 1 : 0;
  const HttpDatagramSupport peer =
      rfc_datagrams && draft04_datagrams ? HttpDatagramSupport::kRfcAndDraft04
      : rfc_datagrams                    ? HttpDatagramSupport::kRfc
      : draft04_datagrams                ? HttpDatagramSupport::kDraft04
                                         : HttpDatagramSupport::kNone;
  http_datagram_support_ = NegotiateHttpDatagramSupport(kLocalHttpDatagramSupport, peer);
  // HTTP datagrams ride in DATAGRAM frames: without them the transport
  // gives no datagram support, and so no WebTransport.
  if (connection()->MaxDatagramPayload() == 0)
    http_datagram_support_ = HttpDatagramSupport::kNone;
  // Both halves are needed: a datagram format the two sides share, and a WebTransport draft. The
  // client reads the result in DoConnectComplete.
  supports_web_transport_ =
      http_datagram_support_ != HttpDatagramSupport::kNone && (draft02 || draft07);
  if (http_datagram_support_ != HttpDatagramSupport::kNone)
    OnHttp3DatagramsNegotiated(connection()->MaxDatagramPayload());
  // Comes last, since the client's next step depends on the fields set above.
  client_->OnSettingsReceived();
}

// Claims a stream just when its session id is that of the one session this client runs. For others
// it returns false and leaves the stream to the caller. Type 0x54 is the unidirectional
// WebTransport stream type.
bool DedicatedWebTransportHttp3ClientSession::OnIncomingRawStream(
    QuicStreamId id, uint64_t type, uint64_t session_id) {
  WebTransportHttp3* web_transport = client_->session();
  if (!web_transport || web_transport->id() != session_id) return false;
  web_transport->OnIncomingStream(id, /*unidirectional=*/type == 0x54);
  return true;
}

// With no WebTransport session left to read them, the bytes are still reported as consumed, so
// data for a session that has ended does not stay counted against the connection's flow control.
void DedicatedWebTransportHttp3ClientSession::OnRawStreamData(
    QuicStreamId id, std::string_view data, bool fin) {
  if (WebTransportHttp3* web_transport = client_->session()) {
    web_transport->OnStreamData(id, data, fin);
  } else if (!data.empty()) {
    connection()->OnStreamDataConsumed(id, data.size());
  }
}

// This and the following stream events look the session up afresh each time, because it becomes
// null once the CONNECT stream is deleted. Events that arrive after that are dropped.
void DedicatedWebTransportHttp3ClientSession::OnRawStreamReset(QuicStreamId id,
                                                               uint64_t code) {
  if (WebTransportHttp3* web_transport = client_->session())
    web_transport->OnStreamReset(id, code);
}

void DedicatedWebTransportHttp3ClientSession::OnRawStreamStopSending(
    QuicStreamId id, uint64_t code) {
  if (WebTransportHttp3* web_transport = client_->session())
    web_transport->OnStreamStopSending(id, code);
}

void DedicatedWebTransportHttp3ClientSession::OnRawStreamWriteDone(QuicStreamId id) {
  if (WebTransportHttp3* web_transport = client_->session())
    web_transport->OnStreamWriteDone(id);
}

void DedicatedWebTransportHttp3ClientSession::OnRawStreamCanWrite(QuicStreamId id) {
  if (WebTransportHttp3* web_transport = client_->session())
    web_transport->OnStreamCanWrite(id);
}

void DedicatedWebTransportHttp3ClientSession::OnRawStreamClosed(QuicStreamId id) {
  if (WebTransportHttp3* web_transport = client_->session())
    web_transport->OnStreamClosed(id);
}

void DedicatedWebTransportHttp3ClientSession::OnConnectionClosed(
    const QuicConnectionCloseFrame& frame, ConnectionCloseSource source) {
  // The base class handles the close first, so by the time the client picks a state the session
  // has already processed the end of its connection.
  QuicSpdyClientSessionBase::OnConnectionClosed(frame, source);
  client_->OnConnectionClosed(frame.quic_error, frame.details, source);
}

// The CONNECT stream -------------------------------------------------

WebTransportConnectStream::WebTransportConnectStream(
    QuicStreamId id, DedicatedWebTransportHttp3ClientSession* session,
    DedicatedWebTransportHttp3Client* client)
    : QuicSpdyStream(id, session, QuicStreamType::kBidirectional),
      client_(client),
      web_transport_(this) {}

// Clears the client's pointer to web_transport_, which is a member of this stream and dies with
// it. Without this call Close and the raw stream events would use a dangling pointer.
WebTransportConnectStream::~WebTransportConnectStream() {
  client_->OnConnectStreamDeleted();
}

void WebTransportConnectStream::OnInitialHeadersComplete(
    bool fin, size_t frame_len, const QuicHeaderList& list) {
  QuicSpdyStream::OnInitialHeadersComplete(fin, frame_len, list);
  Http2HeaderBlock headers;
  int64_t content_length = -1;
  // A header list that fails validation is passed on as an empty block and is not shown to the
  // WebTransport session.
  if (!CopyAndValidateHeaders(list, &content_length, &headers)) {
    client_->OnHeadersComplete(Http2HeaderBlock());
    return;
  }
  // The session sees the headers before the client does. An OnSessionReady raised here has then
  // set session_ready_ by the time the client runs DoConfirmConnection.
  web_transport_.HeadersReceived(headers);
  client_->OnHeadersComplete(headers);
}

void WebTransportConnectStream::OnBodyAvailable() {
  std::string bytes(4096, '\0');
  std::string all;
  // Drains what is readable into one string, so capsules reach the session in a single call rather
  // than in pieces of up to 4096 bytes.
  while (HasBytesToRead()) {
    const size_t n = Readv(bytes.data(), bytes.size());
    all.append(bytes.data(), n);
  }
  // The end of the stream is reported once. A later call with no new bytes and the end already
  // reported passes nothing on.
  const bool fin = fin_received() && !fin_reported_;
  if (fin) fin_reported_ = true;
  // An end without bytes still has to reach the session, so an empty string is passed when fin is
  // set.
  if (!all.empty() || fin) web_transport_.OnCapsuleBytes(all, fin);
}

void WebTransportConnectStream::OnClose() {
  // Both values are read before the base class closes the stream, so they describe the stream as
  // it was.
  const bool clean = fin_sent() && fin_received();
  const bool connection_closing = !spdy_session()->connection()->connected();
  QuicSpdyStream::OnClose();
  // A close after both sides finished is the normal end. When the connection itself is going down,
  // the client hears of it through OnConnectionClosed, which carries the real error. What remains
  // is a stream cut off by itself.
  if (clean || connection_closing) return;
  client_->OnConnectStreamAborted();
}

void WebTransportConnectStream::OnWriteSideInDataRecvdState() {
  client_->OnConnectStreamWriteSideInDataRecvdState();
}

// The client ---------------------------------------------------------

DedicatedWebTransportHttp3Client::DedicatedWebTransportHttp3Client(
    const url::CanonicalURL& url, const url::SecurityOrigin& origin,
    WebTransportClientVisitor* visitor, const NetworkAnonymizationKey& key,
    const WebTransportClientContext& context,
    const WebTransportParameters& parameters)
    : url_(url),
      origin_(origin),
      anonymization_key_(key),
      context_(context),
      visitor_(visitor),
      application_protocols_(parameters.application_protocols),
      congestion_control_hint_(parameters.congestion_control_hint),
      net_log_(SourcedNetLog::Make(context.net_log,
                                   NetLogSourceType::WEB_TRANSPORT_CLIENT)),
      close_timer_(context.tick_clock) {
  CHECK(congestion_control_hint_ >= 0 && congestion_control_hint_ <= 2)
      << "unknown congestion control hint";
  // These services are used without further null checks in the connect steps. The certificate
  // verifier, security state and wall clock are left out because the constructor handles their
  // absence.
  CHECK(context_.proxy_resolution_service && context_.host_resolver &&
        context_.socket_factory && context_.quic_context &&
        context_.connection_factory && context_.crypto_stream_factory &&
        context_.clock);
  if (!parameters.server_certificate_fingerprints.empty()) {
    // Fingerprints take precedence: when some are given, no certificate chain is verified even if
    // a CertVerifier is present. Because the list was not empty the verifier exists even if it
    // refused each entry.
    fingerprint_verifier_ = std::make_unique<KeyPolicyFingerprintProofVerifier>(
        context_.wall_clock ? context_.wall_clock
                            : base::DefaultClocks::Get<base::WallClockSource>(),
        /*max_validity_days=*/14);
    // A fingerprint the verifier refuses is skipped.
    for (const CertificateFingerprint& fingerprint :
         parameters.server_certificate_fingerprints)
      (void)fingerprint_verifier_->AddFingerprint(fingerprint);
  }
  std::unique_ptr<QuicProofVerifier> proof_verifier;
  if (fingerprint_verifier_) {
    proof_verifier =
        std::make_unique<FingerprintQuicProofVerifier>(fingerprint_verifier_.get());
  } else if (context_.cert_verifier && context_.transport_security_state) {
    // Chains to unknown roots only for the forced origins, or for every
    // host when the parameters say so explicitly.
    const QuicParams& params = *context_.quic_context->params();
    std::set<std::string> hostnames_to_allow_unknown_roots;
    // Just the host part is kept, so a forced origin lifts the known-root rule for that host on
    // other ports as well.
    for (const HostAndPort& forced : params.origins_to_force_quic_on)
      hostnames_to_allow_unknown_roots.insert(forced.host());
    if (params.force_quic_on_all_origins ||
        params.allow_unknown_roots_for_webtransport) {
      hostnames_to_allow_unknown_roots.insert("");
    }
    proof_verifier = std::make_unique<QuicProofVerifier>(
        context_.cert_verifier, context_.transport_security_state,
        std::move(hostnames_to_allow_unknown_roots), anonymization_key_);
  }
  // With neither fingerprints nor a certificate verifier there is no crypto configuration, and
  // CreateConnection leaves that parameter unset. Whether a connection can then be made is up to
  // the connection factory.
  if (proof_verifier) {
    // The client's own: no tickets are shared with pooled sessions.
    crypto_config_ = std::make_unique<QuicCryptoClientConfig>(
        std::move(proof_verifier), std::make_unique<QuicTlsSessionCache>(4));
    ConfigureQuicCryptoClientConfig(*crypto_config_);
  }
  // Building the parameters is skipped when nobody captures the log. The matching end event is
  // written by the destructor.
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("url", url_.spec());
    params.SetString("network_anonymization_key",
                     anonymization_key_.ToDebugString());
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::QUIC_SESSION_WEBTRANSPORT_CLIENT_ALIVE,
        net_log_.source(), NetLogEventPhase::BEGIN, std::move(params));
  }
}

DedicatedWebTransportHttp3Client::~DedicatedWebTransportHttp3Client() {
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::QUIC_SESSION_WEBTRANSPORT_CLIENT_ALIVE,
      error_ ? error_->net_error : OK);
  // The session's streams tell this client of their end; the connection
  // must not report its close any more.
  if (connection_) connection_->set_debug_visitor(nullptr);
  // Destroying the session runs the CONNECT stream's destructor, which calls
  // OnConnectStreamDeleted on this client. Doing it here in the body means the client's members
  // still exist at that moment.
  session_.reset();
}

void DedicatedWebTransportHttp3Client::Connect() {
  // Both conditions are needed, as a Close before Connect moves the state to FAILED and a second
  // Connect finds CONNECTING or later.
  CHECK(state_ == WebTransportState::NEW &&
        next_connect_state_ == CONNECT_STATE_NONE)
      << "Connect is called once";
  TransitionToState(WebTransportState::CONNECTING);
  next_connect_state_ = CONNECT_STATE_INIT;
  // The result is not returned: success and failure alike reach the caller through the visitor,
  // possibly before Connect returns. A bad URL, for instance, fails inside this call.
  DoLoop(OK);
}

// An open session is closed in two stages: a close request goes to the peer while a timer limits
// the wait for its answer. Without a session the attempt ends immediately, and a client already
// finished ignores the call.
void DedicatedWebTransportHttp3Client::Close(
    const std::optional<WebTransportCloseInfo>& close_info) {
  if (!web_transport_session_) {
    // Nothing to close yet: the attempt ends as aborted, not as a crash.
    if (state_ == WebTransportState::CLOSED ||
        state_ == WebTransportState::FAILED)
      return;
    SetErrorIfNecessary(ERR_ABORTED);
    TransitionToState(WebTransportState::FAILED);
    return;
  }
  const int64_t pto_us = connection_ ? connection_->GetProbeTimeoutUs() : 0;
  const int64_t limit_us = 2000000;
  // The wait is three probe timeouts, capped at two seconds. A timeout of 100000 microseconds
  // gives 300000, while 700000 exceeds 666666 and gives 2000000. Comparing before multiplying
  // keeps a very large timeout from overflowing. Without a connection the delay is zero.
  const int64_t delay_us = pto_us > limit_us / 3 ? limit_us : 3 * pto_us;
  close_timer_.Start(FROM_HERE, base::TimeDelta::FromMicroseconds(delay_us),
                     base::BindSingleUse(&DedicatedWebTransportHttp3Client::OnCloseTimeout,
                                         weak_factory_.GetWeakHandle()));
  if (close_info) {
    web_transport_session_->CloseSession(close_info->code, close_info->reason);
  } else {
    web_transport_session_->CloseSession(0, "");
  }
}

// Runs when the peer has not finished the close in time. Reaching CLOSED or FAILED stops the
// timer, so this does not fire after a completed close.
void DedicatedWebTransportHttp3Client::OnCloseTimeout() {
  SetErrorIfNecessary(ERR_TIMED_OUT);
  TransitionToState(WebTransportState::FAILED);
}

void DedicatedWebTransportHttp3Client::RevokeNetworkAccessForNonce(
    const base::RandomToken& nonce) {
  // A key without a nonce belongs to no revocable network and is unaffected, as is a client whose
  // nonce differs.
  const std::optional<base::RandomToken>& own = anonymization_key_.GetNonce();
  if (!own || !(*own == nonce)) return;
  SetErrorIfNecessary(ERR_NETWORK_ACCESS_REVOKED);
  TransitionToState(WebTransportState::FAILED);
}

// Runs steps for as long as they return OK and name a successor. ERR_IO_PENDING leaves the loop
// with the next step stored for whoever resumes it, and an error is recorded and moves the client
// to FAILED. The argument is the result of the finished operation, handed to the step that
// completes it.
int DedicatedWebTransportHttp3Client::DoLoop(int rv) {
  do {
    const ConnectState state = next_connect_state_;
    // Cleared before the step runs, so a step has to name its successor. DoConfirmConnection names
    // none, and that ends the loop.
    next_connect_state_ = CONNECT_STATE_NONE;
    switch (state) {
      case CONNECT_STATE_INIT: rv = DoInit(); break;
      case CONNECT_STATE_CHECK_PROXY: rv = DoCheckProxy(); break;
      case CONNECT_STATE_CHECK_PROXY_COMPLETE: rv = DoCheckProxyComplete(rv); break;
      case CONNECT_STATE_RESOLVE_HOST: rv = DoResolveHost(); break;
      case CONNECT_STATE_RESOLVE_HOST_COMPLETE: rv = DoResolveHostComplete(rv); break;
      case CONNECT_STATE_BEFORE_CONNECT_CHECK: rv = DoBeforeConnectCheck(); break;
      case CONNECT_STATE_BEFORE_CONNECT_CHECK_COMPLETE:
        rv = DoBeforeConnectCheckComplete(rv);
        break;
      case CONNECT_STATE_CONNECT: rv = DoConnect(); break;
      case CONNECT_STATE_CONNECT_CONFIGURE: rv = DoConnectConfigure(rv); break;
      case CONNECT_STATE_CONNECT_COMPLETE: rv = DoConnectComplete(); break;
      case CONNECT_STATE_SEND_REQUEST: rv = DoSendRequest(); break;
      case CONNECT_STATE_CONFIRM_CONNECTION: rv = DoConfirmConnection(); break;
      case CONNECT_STATE_NONE:
        NOTREACHED() << "no connect step pending";
        rv = ERR_UNEXPECTED;
        break;
    }
  } while (rv == OK && next_connect_state_ != CONNECT_STATE_NONE);
  if (rv == OK || rv == ERR_IO_PENDING) return rv;
  SetErrorIfNecessary(rv);
  TransitionToState(WebTransportState::FAILED);
  return rv;
}

void DedicatedWebTransportHttp3Client::OnIOComplete(int rv) {
  // A callback may arrive after Close, a revoked nonce or a connection error has already ended the
  // attempt. Resuming then would run further steps on a finished client.
  if (state_ != WebTransportState::CONNECTING) return;
  DoLoop(rv);
}

int DedicatedWebTransportHttp3Client::DoInit() {
  // The checks run before anything touches the network, and the first that fails names the error.
  // An empty protocol list means none were asked for and passes.
  if (!url_.is_valid()) return ERR_INVALID_URL;
  if (!url_.HasScheme("https")) return ERR_DISALLOWED_URL_SCHEME;
  if (!IsPortAllowed(url_.PortOrDefault())) return ERR_UNSAFE_PORT;
  if (!application_protocols_.empty() &&
      !ValidApplicationProtocols(application_protocols_))
    return ERR_INVALID_ARGUMENT;
  // RFC version 1 goes first whatever order the parameters use, because CreateConnection connects
  // with the front entry. The search keeps it from being listed twice: parameters of X and version
  // 1 give version 1, X.
  supported_versions_ = {kQuicVersionRfcV1};
  for (QuicVersion version : context_.quic_context->params()->supported_versions)
    if (std::find(supported_versions_.begin(), supported_versions_.end(),
                  version) == supported_versions_.end())
      supported_versions_.push_back(version);
  next_connect_state_ = CONNECT_STATE_CHECK_PROXY;
  return OK;
}

int DedicatedWebTransportHttp3Client::DoCheckProxy() {
  // The completion step is stored before the call, so it is in place both when the service answers
  // at once, where the loop goes straight on, and when OnIOComplete runs later.
  next_connect_state_ = CONNECT_STATE_CHECK_PROXY_COMPLETE;
  return context_.proxy_resolution_service->ResolveProxyForUrl(
      url_, "CONNECT", anonymization_key_, &proxy_decision_,
      base::BindSingleUse(&DedicatedWebTransportHttp3Client::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      &proxy_request_, net_log_, NetRequestPriority::MEDIUM);
}

int DedicatedWebTransportHttp3Client::DoCheckProxyComplete(int rv) {
  // The request is finished by now, so its handle is dropped whatever the result.
  proxy_request_.reset();
  if (rv != OK) return rv;
  // Only a plain direct connection: proxies are refused.
  if (proxy_decision_.is_empty() || !proxy_decision_.proxy_chain().IsValid() ||
      !proxy_decision_.proxy_chain().is_direct())
    return ERR_TUNNEL_CONNECTION_FAILED;
  next_connect_state_ = CONNECT_STATE_RESOLVE_HOST;
  return OK;
}

int DedicatedWebTransportHttp3Client::DoResolveHost() {
  next_connect_state_ = CONNECT_STATE_RESOLVE_HOST_COMPLETE;
  // The request object is kept after it completes: DoBeforeConnectCheck and DoConnect read the
  // addresses from it, and a retry with another version reads them again without a new lookup.
  resolve_request_ = context_.host_resolver->CreateRequest(
      url::SchemeHostPortTuple(url_), anonymization_key_, net_log_,
      ResolveOptions());
  return resolve_request_->Start(base::BindSingleUse(
      &DedicatedWebTransportHttp3Client::OnIOComplete,
      weak_factory_.GetWeakHandle()));
}

int DedicatedWebTransportHttp3Client::DoResolveHostComplete(int rv) {
  if (rv != OK) return rv;
  next_connect_state_ = CONNECT_STATE_BEFORE_CONNECT_CHECK;
  return OK;
}

int DedicatedWebTransportHttp3Client::DoBeforeConnectCheck() {
  // Stored before the visitor is called, so that its callback finds the right step to resume.
  next_connect_state_ = CONNECT_STATE_BEFORE_CONNECT_CHECK_COMPLETE;
  const EndpointList& addresses = resolve_request_->GetAddressResults();
  // A successful resolution has an address; an empty answer fails here
  // rather than crashing.
  if (addresses.empty()) return ERR_NAME_NOT_RESOLVED;
  visitor_->OnBeforeConnectCheck(
      addresses.front(), net_log_,
      base::BindSingleUse(&DedicatedWebTransportHttp3Client::OnIOComplete,
                          weak_factory_.GetWeakHandle()));
  // The visitor decides through the callback, so this step reports pending. An error passed to the
  // callback stops the attempt before a socket is created.
  return ERR_IO_PENDING;
}

int DedicatedWebTransportHttp3Client::DoBeforeConnectCheckComplete(int rv) {
  if (rv != OK) return rv;
  next_connect_state_ = CONNECT_STATE_CONNECT;
  return OK;
}

// Entered a second time after version negotiation. It then makes a new socket in socket_, since
// the first one was moved into the packet reader.
int DedicatedWebTransportHttp3Client::DoConnect() {
  next_connect_state_ = CONNECT_STATE_CONNECT_CONFIGURE;
  socket_ = context_.socket_factory->CreateDatagramClientSocket(
      DatagramBindKind::DefaultBind, net_log_.net_log(), net_log_.source());
  if (context_.quic_context->params()->optimize_socket_receive)
    socket_->EnableRecvOptimization();
  const IPEndPoint& server = resolve_request_->GetAddressResults().front();
  // The visitor learns the chosen server address before the connect call, on the first attempt and
  // on a retry alike.
  visitor_->OnBeforeConnect(server);
  return socket_->ConnectAsync(
      server, base::BindSingleUse(&DedicatedWebTransportHttp3Client::OnIOComplete,
                                  weak_factory_.GetWeakHandle()));
}

int DedicatedWebTransportHttp3Client::DoConnectConfigure(int rv) {
  if (rv != OK) return rv;
  rv = socket_->SetReceiveBufferSize(1048576);
  if (rv != OK) return rv;
  rv = socket_->SetDontFragment();
  // A platform without this option is accepted, while other failures end the attempt. Failures to
  // set either buffer size are fatal too.
  if (rv != OK && rv != ERR_NOT_IMPLEMENTED) return rv;
  rv = socket_->SetSendBufferSize(29040);
  if (rv != OK) return rv;
  // Set before CreateConnection because the connection may close during that call.
  // OnConnectionClosed looks for this step in order to fail the attempt.
  next_connect_state_ = CONNECT_STATE_CONNECT_COMPLETE;
  // A backend that cannot make the connection (the real one needs a
  // crypto configuration) fails the connect as the pool's creation does.
  if (!CreateConnection()) {
    next_connect_state_ = CONNECT_STATE_NONE;
    return ERR_QUIC_PROTOCOL_ERROR;
  }
  // Nothing here finishes the handshake. OnSettingsReceived resumes the loop when the peer's
  // SETTINGS arrive, or OnConnectionClosed does when the connection ends first.
  return ERR_IO_PENDING;
}

// Replaces any earlier connection with a new one on socket_. It returns false just when the
// factory makes no connection; a handshake that cannot start closes the new connection instead,
// and that failure arrives through the close path.
bool DedicatedWebTransportHttp3Client::CreateConnection() {
  // Old parts are taken down in order: the logger is detached, then the session goes with the
  // connection it owns, then the reader with the old socket. connection_ is a plain pointer into
  // the session and must be cleared with it.
  if (connection_) connection_->set_debug_visitor(nullptr);
  session_.reset();
  packet_reader_.reset();
  connection_ = nullptr;
  const QuicServerId server_id(url_.HostWithoutBrackets(),
                               static_cast<uint16_t>(url_.PortOrDefault()));
  const size_t max_packet_length =
      context_.quic_context->params()->max_packet_length;
  QuicConnectionParams params;
  params.server_id = server_id;
  params.config = InitializeQuicConfig(*context_.quic_context->params());
  if (max_packet_length) params.max_packet_length = max_packet_length;
  if (crypto_config_)
    params.crypto_config =
        std::make_unique<ClientCryptoConfigHandle>(crypto_config_.get());
  params.web_transport = true;
  params.http_datagram_support =
      DedicatedWebTransportHttp3ClientSession::kLocalHttpDatagramSupport;
  params.congestion_control = ChosenCongestionControl(congestion_control_hint_);
  // Records 0 when no algorithm was chosen, so 0 here means either CUBIC or the backend's default.
  congestion_control_type_ = params.congestion_control.value_or(0);
  std::unique_ptr<QuicConnection> connection =
      context_.connection_factory->CreateConnection(
          socket_.get(), supported_versions_.front(), std::move(params));
  if (!connection) return false;
  // Taken before ownership moves into the session below. It is valid just as long as session_ is.
  connection_ = connection.get();
  if (max_packet_length) connection_->SetMaxPacketLength(max_packet_length);
  connection_->writer()->set_delegate(this);
  session_ = std::make_unique<DedicatedWebTransportHttp3ClientSession>(
      std::move(connection), supported_versions_, server_id,
      context_.crypto_stream_factory, this);
  // Non-empty only on the retry after version negotiation. The session is then told the list
  // offered at first, as supported_versions_ has been narrowed to what the server speaks.
  if (!original_supported_versions_.empty())
    session_->set_client_supported_versions(original_supported_versions_);
  // The reader takes over the socket here, which leaves socket_ empty, so the connection must be
  // given its socket pointer beforehand.
  packet_reader_ = std::make_unique<QuicPacketReader>(
      std::move(socket_), context_.clock, this, 32,
      QuicTimeDelta::FromMicroseconds(2000), net_log_);
  // On a retry this assignment destroys the previous logger. That is possible because the
  // connection that pointed to it is already gone.
  event_logger_ = std::make_unique<QuicEventLogger>(session_.get(), net_log_);
  connection_->set_debug_visitor(event_logger_.get());
  session_->Initialize();
  packet_reader_->StartReading();
  // Comes after Initialize and StartReading, so the session is set up and replies can be read once
  // the first handshake packet is out.
  if (!session_->GetMutableCryptoStream()->CryptoConnect()) {
    connection_->CloseConnection(QUIC_HANDSHAKE_TIMEOUT,
                                 "the handshake could not start",
                                 ConnectionCloseBehavior::kSendConnectionClosePacket);
  }
  return true;
}

// Called from inside the session's frame handling, so the next step is posted instead of run on
// that stack.
void DedicatedWebTransportHttp3Client::OnSettingsReceived() {
  if (state_ != WebTransportState::CONNECTING) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<DedicatedWebTransportHttp3Client> self) {
                       // The step is checked again when the task runs. A connection that closed in
                       // between, or a second SETTINGS notice whose predecessor already advanced
                       // the loop, leaves nothing to do here.
                       if (self && self->next_connect_state_ ==
                                       CONNECT_STATE_CONNECT_COMPLETE)
                         self->DoLoop(OK);
                     },
                     weak_factory_.GetWeakHandle()));
}

int DedicatedWebTransportHttp3Client::DoConnectComplete() {
  // Also reached on purpose from OnConnectionClosed, which uses this check to turn a dead
  // connection into a connect error.
  if (!connection_ || !connection_->connected()) return ERR_QUIC_PROTOCOL_ERROR;
  if (!session_->SupportsWebTransport()) return ERR_METHOD_NOT_SUPPORTED;
  // Errors recorded from here on carry the mark that their details may be reported. Those recorded
  // earlier, such as resolution or handshake failures, do not.
  safe_to_report_details_ = true;
  next_connect_state_ = CONNECT_STATE_SEND_REQUEST;
  return OK;
}

int DedicatedWebTransportHttp3Client::DoSendRequest() {
  // The bundler lives until the function returns, so packets written meanwhile can be sent
  // together.
  std::unique_ptr<QuicPacketBundler> flush = connection_->CreatePacketBundler();
  if (!session_->CanOpenNextOutgoingBidirectionalStream())
    return ERR_QUIC_PROTOCOL_ERROR;
  auto stream = std::make_unique<WebTransportConnectStream>(
      session_->GetNextOutgoingBidirectionalStreamId(), session_.get(), this);
  WebTransportConnectStream* connect_stream = stream.get();
  // Ownership moves to the session here, and connect_stream stays usable as a plain pointer to the
  // stream the session now holds.
  session_->ActivateStream(std::move(stream));

  Http2HeaderBlock headers;
  headers.Insert(":scheme", "https");
  headers.Insert(":method", "CONNECT");
  headers.Insert(":authority",
                 HostAndPort(url_.HostWithoutBrackets(),
                             static_cast<uint16_t>(url_.PortOrDefault()))
                     .ToString());
  headers.Insert(":path", url_.PathForRequest());
  headers.Insert(":protocol", "webtransport");
  headers.Insert("sec-webtransport-http3-draft02", "1");
  headers.Insert("origin", origin_.Serialize());
  if (!application_protocols_.empty())
    headers.Insert("wt-available-protocols",
                   SerializeProtocolList(application_protocols_));
  // The stream stays open after the headers, because it carries the session's capsules for as long
  // as the session lives.
  connect_stream->WriteHeaders(std::move(headers), /*fin=*/false);

  web_transport_session_ = connect_stream->web_transport();
  web_transport_session_->SetVisitor(
      std::make_unique<WebTransportVisitorProxy>(this));
  // The callback may capture this directly: the WebTransport session is part of the stream, which
  // session_ owns, and the client owns session_.
  web_transport_session_->set_datagram_processed_callback(
      [this](int status) { OnDatagramProcessed(status); });
  // OnHeadersComplete looks for exactly this step before it resumes the loop, so response headers
  // at another moment do not advance the client.
  next_connect_state_ = CONNECT_STATE_CONFIRM_CONNECTION;
  return ERR_IO_PENDING;
}

int DedicatedWebTransportHttp3Client::DoConfirmConnection() {
  // The response arrived but the session did not become ready, which means that the server did not
  // accept the CONNECT as a WebTransport session.
  if (!session_ready_) return ERR_METHOD_NOT_SUPPORTED;
  TransitionToState(WebTransportState::CONNECTED);
  return OK;
}

void DedicatedWebTransportHttp3Client::OnHeadersComplete(
    const Http2HeaderBlock& headers) {
  // Starts from an empty response, so nothing from earlier headers remains. The result is what
  // OnConnected later hands to the visitor.
  http_response_info_ = HttpResponseInfo();
  if (Http2HeadersToResponse(headers, &http_response_info_) != OK) {
    SetErrorIfNecessary(ERR_QUIC_PROTOCOL_ERROR);
    TransitionToState(WebTransportState::FAILED);
    return;
  }
  // Removed before the visitor can see the headers, since it belongs to the protocol's own
  // negotiation.
  http_response_info_.headers->Erase("sec-webtransport-http3-draft");
  if (state_ == WebTransportState::CONNECTING &&
      next_connect_state_ == CONNECT_STATE_CONFIRM_CONNECTION)
    DoLoop(OK);
}

void DedicatedWebTransportHttp3Client::OnSessionReady() {
  CHECK(session_->SupportsWebTransport());
  // Only records the fact. The move to CONNECTED waits for DoConfirmConnection, after the response
  // headers have been stored.
  session_ready_ = true;
  // The last argument is the bound above the largest sample: versions 0 and 1 need 2 here, and a
  // further draft would need a larger bound.
  base::RecordHistogramExactLinear("Net.WebTransport.NegotiatedWebTransportVersion",
                                   session_->web_transport_version(), 2);
  // Negotiation picks one version; both at once cannot come out of it.
  CHECK(session_->http_datagram_support() != HttpDatagramSupport::kRfcAndDraft04);
  base::RecordHistogramExactLinear("Net.WebTransport.NegotiatedHttpDatagramVersion",
                                   session_->http_datagram_version(), 3);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetStringView("http_datagram_version",
                         HttpDatagramSupportToString(session_->http_datagram_support()));
    params.SetCString("webtransport_http3_version",
                      session_->web_transport_version() == 1 ? "draft-07"
                                                             : "draft-02");
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::QUIC_SESSION_WEBTRANSPORT_SESSION_READY,
        net_log_.source(), NetLogEventPhase::NONE, std::move(params));
  }
}

void DedicatedWebTransportHttp3Client::OnSessionClosed(uint32_t code,
                                                       const std::string& reason) {
  // Stored at once, while the move to CLOSED is posted: entering CLOSED closes the connection,
  // which should not happen inside the session's own call. The weak handle covers a client
  // destroyed before the task runs.
  close_info_ = WebTransportCloseInfo{code, reason};
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<DedicatedWebTransportHttp3Client> self) {
                       if (self) self->TransitionToState(WebTransportState::CLOSED);
                     },
                     weak_factory_.GetWeakHandle()));
}

// The peer has acknowledged all that was sent on the CONNECT stream, including its end.
// OnSessionClosed may post the same transition; whichever task runs second finds a final state and
// does nothing.
void DedicatedWebTransportHttp3Client::OnConnectStreamWriteSideInDataRecvdState() {
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<DedicatedWebTransportHttp3Client> self) {
                       if (self) self->TransitionToState(WebTransportState::CLOSED);
                     },
                     weak_factory_.GetWeakHandle()));
}

void DedicatedWebTransportHttp3Client::OnConnectStreamAborted() {
  // Before the session was ready, a lost stream counts as a server that does not support the
  // method. Afterwards it is a general failure of a working session.
  SetErrorIfNecessary(session_ready_ ? ERR_FAILED : ERR_METHOD_NOT_SUPPORTED);
  TransitionToState(WebTransportState::FAILED);
}

void DedicatedWebTransportHttp3Client::OnConnectStreamDeleted() {
  web_transport_session_ = nullptr;
}

void DedicatedWebTransportHttp3Client::OnIncomingBidirectionalStreamAvailable() {
  visitor_->OnIncomingBidirectionalStreamAvailable();
}

void DedicatedWebTransportHttp3Client::OnIncomingUnidirectionalStreamAvailable() {
  visitor_->OnIncomingUnidirectionalStreamAvailable();
}

void DedicatedWebTransportHttp3Client::OnDatagramReceived(
    std::string_view datagram) {
  visitor_->OnDatagramReceived(datagram);
}

void DedicatedWebTransportHttp3Client::OnDatagramProcessed(
    std::optional<int> status) {
  visitor_->OnDatagramProcessed(status);
}

void DedicatedWebTransportHttp3Client::OnConnectionClosed(
    QuicErrorCode error, const std::string& details, ConnectionCloseSource) {
  // Entering CLOSED or FAILED closes the connection, and that close is reported back here. Leaving
  // early keeps it from starting a second transition.
  if (state_ == WebTransportState::CLOSED || state_ == WebTransportState::FAILED)
    return;
  // One retry at most. If the client offers version 1 and X and the server lists just X, the list
  // shrinks to X and the connect is repeated. If nothing is shared, the list becomes empty and the
  // error is handled below as a normal failure.
  if (!retried_with_new_version_ && error == QUIC_INVALID_VERSION) {
    retried_with_new_version_ = true;
    original_supported_versions_ = supported_versions_;
    const std::vector<QuicVersion> server = connection_->GetServerSupportedVersions();
    std::erase_if(supported_versions_, [&server](QuicVersion version) {
      return std::find(server.begin(), server.end(), version) == server.end();
    });
    if (!supported_versions_.empty()) {
      // A new socket to the same address: the old one went with the
      // packet reader. Posted, as the session closing now must not be
      // destroyed inside its own call.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE,
          base::BindSingleUse(
              [](base::WeakHandle<DedicatedWebTransportHttp3Client> self) {
                // The attempt may have been closed or revoked while the task waited, and must then
                // not open a new socket.
                if (!self || self->state_ != WebTransportState::CONNECTING) return;
                self->next_connect_state_ = CONNECT_STATE_CONNECT;
                self->DoLoop(OK);
              },
              weak_factory_.GetWeakHandle()));
      return;
    }
  }
  // A close without an error counts as a regular end in whichever live state the client is, so the
  // visitor gets OnClosed and not an error.
  if (error == QUIC_NO_ERROR) {
    TransitionToState(WebTransportState::CLOSED);
    return;
  }
  SetErrorIfNecessary(ERR_QUIC_PROTOCOL_ERROR, error, details);
  if (state_ == WebTransportState::CONNECTING) {
    // The step waiting for SETTINGS or the response now fails.
    if (next_connect_state_ == CONNECT_STATE_CONFIRM_CONNECTION ||
        next_connect_state_ == CONNECT_STATE_CONNECT_COMPLETE) {
      // Steps back to the check that the connection is alive. For a client waiting for the
      // response, DoConnectComplete finds the connection closed and returns an error, and DoLoop
      // makes the move to FAILED. The error recorded above, with its QUIC code and details, is the
      // one kept.
      next_connect_state_ = CONNECT_STATE_CONNECT_COMPLETE;
      DoLoop(OK);
      return;
    }
  }
  TransitionToState(WebTransportState::FAILED);
}

bool DedicatedWebTransportHttp3Client::OnReadError(int result,
                                                   const DatagramClientSocket*) {
  // Recorded before the connection is closed. The close comes back through OnConnectionClosed with
  // a general protocol error, which would otherwise hide the read error.
  SetErrorIfNecessary(result);
  connection_->CloseConnection(QUIC_PACKET_READ_ERROR, NetErrorToName(result),
                               ConnectionCloseBehavior::kSendConnectionClosePacket);
  return false;
}

bool DedicatedWebTransportHttp3Client::OnPacket(
    const QuicReceivedPacket& packet, const QuicSocketAddress& local_address,
    const QuicSocketAddress& peer_address) {
  connection_->ProcessUdpPacket(local_address, peer_address, packet);
  // Tells the reader whether to go on, since the packet just processed may have closed the
  // connection.
  return connection_->connected();
}

void DedicatedWebTransportHttp3Client::OnWriteError(int error) {
  // Recorded first for the same reason as a read error: the connection's reaction to it may report
  // a less specific error.
  SetErrorIfNecessary(error);
  connection_->OnWriteError(error);
}

void DedicatedWebTransportHttp3Client::OnWriteUnblocked() {
  connection_->OnCanWrite();
}

void DedicatedWebTransportHttp3Client::SetErrorIfNecessary(int error) {
  // Without a QUIC error the details are simply the name of the net error.
  SetErrorIfNecessary(error, QUIC_NO_ERROR, NetErrorToName(error));
}

void DedicatedWebTransportHttp3Client::SetErrorIfNecessary(
    int error, int quic_error, std::string_view details) {
  // The first error wins. A failed read followed by the resulting connection close is therefore
  // reported as the read error.
  if (error_) return;
  error_ = WebTransportError(error, quic_error, std::string(details),
                             safe_to_report_details_);
}

void DedicatedWebTransportHttp3Client::TransitionToState(
    WebTransportState next) {
  const WebTransportState last = state_;
  // CLOSED and FAILED are final, so the visitor hears of one ending at most, even when a timer, a
  // posted task and a connection close all arrive.
  if (last == WebTransportState::CLOSED || last == WebTransportState::FAILED)
    return;
  // Assigned before the connection is closed below, so that the close notice coming back into
  // OnConnectionClosed meets a final state and returns.
  state_ = next;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetStringView("last_state", WebTransportStateString(last));
    params.SetStringView("next_state", WebTransportStateString(next));
    if (error_) {
      base::DictValue error;
      error.SetInt("net_error", error_->net_error);
      error.SetInt("quic_error", error_->quic_error);
      error.SetString("details", error_->details);
      params.SetDict("error", std::move(error));
    }
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::QUIC_SESSION_WEBTRANSPORT_CLIENT_STATE_CHANGED,
        net_log_.source(), NetLogEventPhase::NONE, std::move(params));
  }
  switch (next) {
    case WebTransportState::NEW:
    case WebTransportState::CONNECTING:
      break;
    case WebTransportState::CONNECTED:
      close_timer_.Stop();
      visitor_->OnConnected(http_response_info_.headers);
      break;
    case WebTransportState::CLOSED:
      close_timer_.Stop();
      if (connection_ && connection_->connected())
        connection_->CloseConnection(
            QUIC_NO_ERROR, "WebTransport client terminated",
            ConnectionCloseBehavior::kSendConnectionClosePacket);
      // Carries the code and reason if the session reported them, and is empty when the connection
      // or the stream ended without such a report.
      visitor_->OnClosed(close_info_);
      break;
    case WebTransportState::FAILED:
      close_timer_.Stop();
      // Callers must record an error before asking for FAILED, as the visitor calls below
      // dereference it.
      CHECK(error_) << "FAILED needs an error";
      // The previous state chooses the notice: a client that was connected reports OnError, one
      // that was still new or connecting reports OnConnectionFailed.
      if (last == WebTransportState::CONNECTED) {
        if (connection_ && connection_->connected())
          connection_->CloseConnection(
              QUIC_INTERNAL_ERROR,
              "WebTransportState::ERROR reached but the connection still open",
              ConnectionCloseBehavior::kSendConnectionClosePacket);
        visitor_->OnError(*error_);
      } else {
        if (connection_ && connection_->connected())
          connection_->CloseConnection(
              QUIC_INTERNAL_ERROR, "WebTransport connection failed",
              ConnectionCloseBehavior::kSendConnectionClosePacket);
        visitor_->OnConnectionFailed(*error_);
      }
      break;
  }
}

// The interface's helpers ---------------------------------------------

WebTransportParameters::WebTransportParameters() = default;
WebTransportParameters::WebTransportParameters(const WebTransportParameters&) =
    default;
WebTransportParameters& WebTransportParameters::operator=(
    const WebTransportParameters&) = default;
WebTransportParameters::~WebTransportParameters() = default;

// For failures with no QUIC error behind them. The error's own name serves as the details.
WebTransportError::WebTransportError(int net_error, bool safe_to_report_details)
    : net_error(net_error),
      details(NetErrorToName(net_error)),
      safe_to_report_details(safe_to_report_details) {}

WebTransportError::WebTransportError(int net_error, int quic_error,
                                     std::string details,
                                     bool safe_to_report_details)
    : net_error(net_error),
      quic_error(quic_error),
      details(std::move(details)),
      safe_to_report_details(safe_to_report_details) {}

std::string_view WebTransportStateString(WebTransportState state) {
  switch (state) {
    case WebTransportState::NEW: return "NEW";
    case WebTransportState::CONNECTING: return "CONNECTING";
    case WebTransportState::CONNECTED: return "CONNECTED";
    case WebTransportState::CLOSED: return "CLOSED";
    case WebTransportState::FAILED: return "FAILED";
  }
  // Reached only for a value outside the enumeration. Having no default case in the switch lets
  // compilers warn when a new state is missing from it.
  return "UNKNOWN";
}

// Stands in for a real client when creation is refused, so the caller gets the failure through the
// visitor like any other. The details are just an error name, hence marked as reportable.
FailedWebTransportClient::FailedWebTransportClient(
    int net_error, WebTransportClientVisitor* visitor)
    : error_(net_error, /*safe_to_report_details=*/true), visitor_(visitor) {}

// Reports within the call itself, so the visitor must be ready for the failure before Connect
// returns.
void FailedWebTransportClient::Connect() { visitor_->OnConnectionFailed(error_); }

void FailedWebTransportClient::Close(const std::optional<WebTransportCloseInfo>&) {
  NOTREACHED() << "a failed client has no session to close";
}

void FailedWebTransportClient::RevokeNetworkAccessForNonce(
    const base::RandomToken&) {
  NOTREACHED() << "a failed client has no network access";
}

// Returns a client in each case and not null. Refusals become a FailedWebTransportClient that
// reports when Connect is called, and the scheme is checked before the parameter, so a non-https
// URL gives ERR_UNKNOWN_URL_SCHEME even with HTTP/3 disabled.
std::unique_ptr<WebTransportClient> CreateWebTransportClient(
    const url::CanonicalURL& url, const url::SecurityOrigin& origin,
    WebTransportClientVisitor* visitor,
    const NetworkAnonymizationKey& anonymization_key,
    const WebTransportClientContext& context,
    const WebTransportParameters& parameters) {
  if (!url.HasScheme("https"))
    return std::make_unique<FailedWebTransportClient>(ERR_UNKNOWN_URL_SCHEME,
                                                      visitor);
  if (!parameters.enable_web_transport_http3)
    return std::make_unique<FailedWebTransportClient>(ERR_DISALLOWED_URL_SCHEME,
                                                      visitor);
  return std::make_unique<DedicatedWebTransportHttp3Client>(
      url, origin, visitor, anonymization_key, context, parameters);
}

}  // namespace net
