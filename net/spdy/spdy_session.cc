/*
 * Runs one HTTP/2 client connection from taking over its socket to shutting it down. The
 * constructor fixes the settings, one of the two Init calls supplies the socket, and
 * InitializeInternal builds the framer, queues the opening frames and posts the first read.
 * Availability moves from STATE_AVAILABLE through STATE_GOING_AWAY to STATE_DRAINING, and nothing
 * here moves it back: MakeUnavailable tells the owner, StartGoingAway fails the streams the server
 * will not answer, and DrainSession ends the session. Frames for the peer are queued through
 * EnqueueSessionWrite, so the order of those calls matters.
 */
#include "net/spdy/spdy_session.h"

#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/rand_util.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/url_util.h"
#include "net/http/server_properties/alt_svc_header_parser.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/spdy/alps_decoder.h"
#include "net/ssl/openssl_ssl_util.h"
#include "net/ssl/tls_host_security_policy.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_decoder_error_mapping.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

// Settings left out of the initial SETTINGS frame because they say what
// the peer assumes anyway.
bool IsDefaultSetting(uint16_t id, uint32_t value) {
  // An identifier without a case here, such as SETTINGS_MAX_HEADER_LIST_SIZE, counts as not
  // default and is sent. For push, a value of 1 is dropped as the protocol's default, while 0 has
  // to go out to turn push off.
  switch (id) {
    case SETTINGS_HEADER_TABLE_SIZE:
      return value == kDefaultHeaderTableSize;
    case SETTINGS_ENABLE_PUSH:
      return value == 1;
    case SETTINGS_INITIAL_WINDOW_SIZE:
      return value == kDefaultInitialWindowSize;
    case SETTINGS_MAX_FRAME_SIZE:
      return value == kDefaultMaxFrameSize;
    case SETTINGS_ENABLE_CONNECT_PROTOCOL:
      return value == 0;
    default:
      return false;
  }
}

// Errors that mean the peer is gone or needs no explanation: no GOAWAY.
bool SkipsGoAway(NetError error) {
  switch (error) {
    case OK:
    case ERR_HTTP_1_1_REQUIRED:
    case ERR_CONNECTION_RESET:
    case ERR_CONNECTION_CLOSED:
    case ERR_NETWORK_CHANGED:
    case ERR_SOCKET_NOT_CONNECTED:
    case ERR_ABORTED:
      return true;
    default:
      return false;
  }
}

SpdyErrorCode MapNetErrorToGoAwayStatus(NetError error) {
  // DrainSession gets here with OK only when the GOAWAY is forced, since SkipsGoAway covers OK.
  // Errors without a code of their own go out as PROTOCOL_ERROR.
  switch (error) {
    case OK:
      return SpdyErrorCode::NO_ERROR;
    case ERR_HTTP2_COMPRESSION_ERROR:
      return SpdyErrorCode::COMPRESSION_ERROR;
    case ERR_HTTP2_FRAME_SIZE_ERROR:
      return SpdyErrorCode::FRAME_SIZE_ERROR;
    case ERR_HTTP2_FLOW_CONTROL_ERROR:
      return SpdyErrorCode::FLOW_CONTROL_ERROR;
    case ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY:
      return SpdyErrorCode::INADEQUATE_SECURITY;
    default:
      return SpdyErrorCode::PROTOCOL_ERROR;
  }
}

base::MonotonicClockSource* ClockOrDefault(base::MonotonicClockSource* clock) {
  return clock ? clock
               : base::DefaultClocks::Get<base::MonotonicClockSource>();
}

}  // namespace

SpdySessionParams::SpdySessionParams() = default;
SpdySessionParams::SpdySessionParams(const SpdySessionParams&) = default;
SpdySessionParams& SpdySessionParams::operator=(const SpdySessionParams&) =
    default;
SpdySessionParams::~SpdySessionParams() = default;

SpdySession::SpdySession(SpdySessionParams params)
    : spdy_session_key_(params.key),
      transport_security_state_(params.transport_security_state),
      http_server_properties_(params.http_server_properties),
      http2_enabled_(params.http2_enabled),
      quic_enabled_(params.quic_enabled),
      supported_quic_versions_(std::move(params.supported_quic_versions)),
      initial_settings_(std::move(params.initial_settings)),
      heartbeat_timer_(ClockOrDefault(params.clock)),
      session_max_recv_window_size_(params.session_max_recv_window_size),
      session_max_queued_capped_frames_(
          params.session_max_queued_capped_frames),
      // The pool always supplies both; a session without them is a bug.
      max_header_table_size_(initial_settings_.at(SETTINGS_HEADER_TABLE_SIZE)),
      stream_max_recv_window_size_(static_cast<int32_t>(
          initial_settings_.at(SETTINGS_INITIAL_WINDOW_SIZE))),
      net_log_(SourcedNetLog::Make(params.net_log,
                                   NetLogSourceType::HTTP2_SESSION)),
      send_initial_data_(params.send_initial_data),
      enable_http2_settings_grease_(params.enable_http2_settings_grease),
      greased_http2_frame_(std::move(params.greased_http2_frame)),
      enable_ping_based_connection_checking_(
          params.enable_ping_based_connection_checking),
      end_stream_with_data_frame_(params.http2_end_stream_with_data_frame),
      session_creation_initiator_(params.session_creation_initiator),
      clock_(ClockOrDefault(params.clock)) {
  // InitializeInternal reads this entry with at() when it builds the framer, so a missing one is
  // caught here, before a socket is attached.
  CHECK(initial_settings_.contains(SETTINGS_MAX_HEADER_LIST_SIZE));
  last_read_time_ = clock_->Now();
  last_recv_window_update_ = clock_->Now();
  if (net_log_.IsCapturing()) {
    base::DictValue begin;
    begin.SetString("host", params.host_port);
    begin.SetString("proxy", spdy_session_key_.proxy_chain().ToDebugString());
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION,
                                    net_log_.source(), NetLogEventPhase::BEGIN,
                                    std::move(begin));
  }
}

SpdySession::~SpdySession() {
  CHECK(!in_io_loop_);
  // Users hold plain pointers to their streams: tell them before the
  // streams go, or they would reach freed memory later.
  while (!active_streams_.empty()) {
    // The entry leaves the map before OnClose runs, so code called from there cannot find this
    // stream again, and the loop ends even if that code removes other streams. The node keeps the
    // stream alive until the end of the pass.
    auto node = active_streams_.extract(active_streams_.begin());
    node.mapped()->OnClose(ERR_ABORTED);
  }
  while (!created_streams_.empty()) {
    auto node = created_streams_.extract(created_streams_.begin());
    node.mapped()->OnClose(ERR_ABORTED);
  }
  if (socket_) socket_->Disconnect();
  // The socket goes back to the pool it came from, disconnected, so that
  // the pool frees its slot instead of counting it in use for ever.
  // The handle leaves its pool's higher layered pools as it goes.
  if (socket_handle_) {
    socket_handle_->SetSocket(std::move(socket_));
    socket_handle_.reset();
  }
  RecordHistograms();
  net_log_.EndEvent(NetLogEventType::HTTP2_SESSION);
}

void SpdySession::RecordHistograms() {
  base::RecordHistogramCustomCounts("Net.SpdyStreamsPerSession",
                                    streams_initiated_count_, 1, 300, 50);
  base::RecordHistogramCustomCounts("Net.SpdyStreamsAbandonedPerSession",
                                    streams_abandoned_, 1, 300, 50);
  base::RecordHistogramBoolean("Net.SpdySession.ServerSupportsWebSocket",
                               support_websocket_);
  if (IsMakerMainHost(spdy_session_key_.host_port_pair().host())) {
    base::RecordHistogramExactLinear(
        streams_initiated_count_ > 0
            ? "Net.SpdySession.TalvioSearch.SessionCreationInitiator.Used"
            : "Net.SpdySession.TalvioSearch.SessionCreationInitiator.Unused",
        static_cast<int32_t>(session_creation_initiator_), 2);
  }
}


// There is no socket until one of the Init calls has run. The address, protocol and TLS getters
// allow for that and answer false, 0 or ERR_SOCKET_NOT_CONNECTED.
bool SpdySession::GetSSLInfo(SSLInfo* ssl_info) const {
  return socket_ && socket_->GetTlsInfo(ssl_info);
}

int SpdySession::GetPeerAddress(IPEndPoint* address) const {
  return socket_ ? socket_->GetPeerAddress(address) : ERR_SOCKET_NOT_CONNECTED;
}

bool SpdySession::GetLoadTimingInfo(uint32_t stream_id,
                                    LoadTimingRecord* record) const {
  // The first stream an HTTP/2 client opens has id 1, so that one alone is charged with the
  // connection's set-up. Stream 3 or 5 reports a reused socket and gets no connect times.
  const bool is_reused = stream_id != 1;
  record->socket_reused = is_reused;
  // The pooled handle kept the connect times of the connection.
  if (!is_reused && socket_handle_)
    record->connect_timing = socket_handle_->connect_timing();
  if (socket_) record->socket_log_id = socket_->GetNetLog().source().id;
  return true;
}

int SpdySession::GetLocalAddress(IPEndPoint* address) const {
  return socket_ ? socket_->GetLocalAddress(address)
                 : ERR_SOCKET_NOT_CONNECTED;
}

bool SpdySession::WasEverUsed() const { return socket_ && socket_->WasUsed(); }

int SpdySession::NegotiatedProtocol() const {
  return socket_ ? socket_->NegotiatedProtocol() : 0;
}

void SpdySession::InitWithSocket(std::unique_ptr<StreamSocket> socket,
                                 SpdySessionOwner* owner) {
  // A bare socket leaves socket_handle_ null, which GetLoadTimingInfo, IsReused and the destructor
  // each test for.
  CHECK(socket);
  socket_ = std::move(socket);
  InitializeInternal(owner);
}

void SpdySession::InitWithSocketHandle(
    std::unique_ptr<StreamSocketHandle> handle, SpdySessionOwner* owner) {
  CHECK(handle && handle->socket());
  // The session owns the socket from here on, but the emptied handle is kept: it still knows the
  // connect timing and reuse type, and the destructor needs it to give the socket back.
  socket_ = handle->TakeSocket();
  socket_handle_ = std::move(handle);
  socket_handle_->AddHigherLayeredPool(this);
  InitializeInternal(owner);
}

bool SpdySession::CloseOneIdleConnection() {
  CHECK(!in_io_loop_);
  // Draining does not release the socket at once; the destructor does that. The answer is
  // therefore false even when a drain has just begun.
  if (active_streams_.empty())
    DrainSession(ERR_CONNECTION_CLOSED, "Closing idle connection.");
  return false;
}

bool SpdySession::ChangeSocketTag(const SocketTag& tag) {
  // A tag applies to the whole socket, which all streams share, so it may change only while no
  // stream is active. The key is rewritten along with it, to keep describing the socket the
  // session really has.
  if (!IsAvailable() || !socket_ || is_active()) return false;
  socket_->ApplyTag(tag);
  spdy_session_key_ = spdy_session_key_.WithSocketTag(tag);
  return true;
}

void SpdySession::InitializeInternal(SpdySessionOwner* owner) {
  CHECK(!in_io_loop_);
  // Both windows start at the protocol's default because the peer assumes that until told
  // otherwise. SendInitialData raises the receive window from this value, so these lines must come
  // before it.
  session_send_window_size_ = kDefaultInitialWindowSize;
  session_recv_window_size_ = kDefaultInitialWindowSize;
  buffered_spdy_framer_ = std::make_unique<SpdyFramerAdapter>(
      initial_settings_.at(SETTINGS_MAX_HEADER_LIST_SIZE), net_log_, clock_);
  buffered_spdy_framer_->SetVisitor(this);
  buffered_spdy_framer_->SetDebugVisitor(this);
  // The decoder's limit is the same SETTINGS_HEADER_TABLE_SIZE value that the SETTINGS frame
  // announces; if the two differed, header blocks the peer encodes correctly could fail to decode.
  buffered_spdy_framer_->UpdateHeaderDecoderTableSize(max_header_table_size_);
  if (net_log_.IsCapturing()) {
    const NetLogSource& socket_source = socket_->GetNetLog().source();
    base::DictValue initialized = socket_source.IsValid()
                                      ? socket_source.ToEventParameters()
                                      : base::DictValue();
    initialized.SetCString("protocol", "h2");
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_INITIALIZED,
                                    net_log_.source(), NetLogEventPhase::NONE,
                                    std::move(initialized));
  }
  if (send_initial_data_) SendInitialData();
  // Until this assignment owner_ is not the given owner, so a MakeUnavailable during the initial
  // send would not report to it.
  owner_ = owner;
  // Reading starts in a task of its own, so the Init call returns before any received frame is
  // handled. The weak handle turns the task into a no-op if the session is destroyed first.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SpdySession::PumpReadLoop,
                                     GetWeakHandle(), READ_STATE_DO_READ, OK));
}

void SpdySession::SendInitialData() {
  SettingsMap settings;
  for (const auto& [id, value] : initial_settings_) {
    if (!IsDefaultSetting(id, value)) settings[id] = value;
  }
  if (enable_http2_settings_grease_) {
    // Identifiers of the form 0x?a?a are reserved for exactly this. The
    // high nibble is drawn first, in its own statement: the operands of one
    // expression have no order.
    const int high = base::RandIntInRange(0, 15);
    const int low = base::RandIntInRange(0, 15);
    // Draws of 3 and 5 give 0x0a0a + 0x3000 + 0x50 = 0x3a5a. The largest draws, 15 and 15, give
    // 0xfafa, which still fits in sixteen bits.
    const uint16_t id = static_cast<uint16_t>(0x0a0a + 0x1000 * high + 0x10 * low);
    // A configured setting that happens to have this identifier keeps its value; no reserved one
    // is added then.
    if (!settings.contains(id)) {
      settings[id] = static_cast<uint32_t>(base::RandUint64());
    }
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP2_SESSION_SEND_SETTINGS, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
          base::ListValue list;
          for (const auto& [id, value] : settings) {
            char text[96];
            snprintf(text, sizeof(text), "[id:%u (%s) value:%u]", id,
                     SettingsIdToString(id).c_str(), value);
            list.AppendString(text);
          }
          base::DictValue params;
          params.SetList("settings", std::move(list));
          return params;
        });
  }
  // HTTP/2 requires the preface first and a SETTINGS frame right after it. Preface, settings and
  // window update share one buffer and are queued as a single write, so no other frame can get
  // between them.
  auto frame = std::make_unique<std::string>(kHttp2ConnectionPreface);
  frame->append(*buffered_spdy_framer_->CreateSettings(settings));
  // The SETTINGS window size covers streams only; the connection's own window, stream 0, grows
  // solely by WINDOW_UPDATE. From a default of 65,535 to a maximum of 1,048,576 the delta is
  // 983,041. An update cannot shrink a window, so a maximum at or below the default sends nothing.
  if (session_recv_window_size_ < session_max_recv_window_size_) {
    int32_t delta = session_max_recv_window_size_ - session_recv_window_size_;
    session_recv_window_size_ = session_max_recv_window_size_;
    LogRecvWindowUpdate(delta);
    last_recv_window_update_ = clock_->Now();
    session_unacked_recv_window_bytes_ += delta;
    LogSendWindowUpdate(
        0, static_cast<uint32_t>(session_unacked_recv_window_bytes_));
    frame->append(*buffered_spdy_framer_->CreateWindowUpdate(
        0, static_cast<uint32_t>(session_unacked_recv_window_bytes_)));
    // The update just built carries the whole unacknowledged count, so it restarts from zero;
    // otherwise the next update would grant the same bytes twice.
    session_unacked_recv_window_bytes_ = 0;
  }
  EnqueueSessionWrite(NetRequestPriority::HIGHEST, SpdyFrameType::SETTINGS,
                      std::move(frame));
}

NetError SpdySession::ApplyAlpsData() {
  std::optional<std::string> alps_data = socket_->NegotiatedAppSettings();
  // A peer that sent no application settings in the TLS handshake is normal and not an error. Data
  // that is present but malformed drains the session, and the caller gets the error as well. A
  // socket must be attached, as socket_ is used unchecked.
  if (!alps_data) return OK;
  AlpsDecoder decoder;
  AlpsDecoder::Error error = decoder.Decode(*alps_data);
  base::RecordHistogramExactLinear(
      "Net.SpdySession.AlpsDecoderStatus", static_cast<int32_t>(error),
      static_cast<int32_t>(AlpsDecoder::Error::kMaxValue) + 1);
  if (error != AlpsDecoder::Error::kNoError) {
    DrainSession(ERR_HTTP2_PROTOCOL_ERROR,
                 "Error parsing ALPS: " +
                     std::to_string(static_cast<uint32_t>(error)));
    return ERR_HTTP2_PROTOCOL_ERROR;
  }
  base::RecordHistogramCustomCounts(
      "Net.SpdySession.AlpsSettingParameterCount",
      static_cast<int32_t>(decoder.GetSettings().size()), 1, 100, 50);
  for (const auto& [id, value] : decoder.GetSettings()) {
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetString("id", SettingText(id));
      params.SetString("value", std::to_string(value));
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::HTTP2_SESSION_RECV_SETTING, net_log_.source(),
          NetLogEventPhase::NONE, std::move(params));
    }
    HandleSetting(id, value);
  }
  bool valid_seen = false;
  bool invalid_seen = false;
  for (const AlpsDecoder::AcceptChEntry& entry : decoder.GetAcceptCh()) {
    url::SchemeHostPortTuple origin{url::CanonicalURL(entry.origin)};
    // Only an origin written exactly as it serializes names one origin.
    std::string serialized = origin.Serialize();
    // A rejected entry is skipped and noted for the histogram below; the entries after it still
    // count and the session stays open.
    if (serialized.empty() || serialized != entry.origin) {
      invalid_seen = true;
      continue;
    }
    valid_seen = true;
    // insert does not overwrite, so an origin listed twice keeps its first value.
    accept_ch_entries_received_via_alps_.insert({origin, entry.value});
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetString("origin", entry.origin);
      params.SetString("accept_ch", entry.value);
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::HTTP2_SESSION_RECV_ACCEPT_CH, net_log_.source(),
          NetLogEventPhase::NONE, std::move(params));
    }
  }
  // The two flags form one sample: 0 for no entries, 1 for valid ones only, 2 for invalid ones
  // only, 3 for both.
  base::RecordHistogramExactLinear("Net.SpdySession.AlpsAcceptChEntries",
                                   (valid_seen ? 1 : 0) + (invalid_seen ? 2 : 0),
                                   4);
  return OK;
}

std::string_view SpdySession::GetAcceptChViaAlps(
    const url::SchemeHostPortTuple& origin) const {
  // The returned view points into the stored string, so it must not outlive the session. An origin
  // with no entry and one with an empty value both give an empty view.
  auto found = accept_ch_entries_received_via_alps_.find(origin);
  bool has = found != accept_ch_entries_received_via_alps_.end();
  static base::HistogramHandle net_spdy_session_accept_ch_for_origin_histogram;
  base::RecordHistogramBoolean(net_spdy_session_accept_ch_for_origin_histogram,
                               "Net.SpdySession.AcceptChForOrigin", has);
  return has ? std::string_view(found->second) : std::string_view();
}

bool SpdySession::OriginLess::operator()(
    const url::SchemeHostPortTuple& a,
    const url::SchemeHostPortTuple& b) const {
  return std::make_tuple(a.scheme(), a.host(), a.port()) <
         std::make_tuple(b.scheme(), b.host(), b.port());
}

bool SpdySession::IsReused() const {
  if (buffered_spdy_framer_->frames_received() > 0) return true;
  // A session given a bare socket cannot tell how fresh it is, so it
  // claims reuse. A pooled one knows from its handle: a socket that waited
  // in the idle list may have been closed by the server meanwhile, so a
  // failure on it is worth a resend; a freshly connected one is not.
  if (!socket_handle_) return true;
  return socket_handle_->reuse_type() ==
         StreamSocketHandle::SocketReuseType::kUnusedIdle;
}


// Availability.

void SpdySession::MakeUnavailable(NetError error) {
  // Only the first call has an effect, so the owner is told once and error_on_unavailable_ keeps
  // the first cause even if a later drain brings another error.
  if (availability_state_ != STATE_AVAILABLE) return;
  availability_state_ = STATE_GOING_AWAY;
  error_on_unavailable_ = error;
  if (owner_) owner_->MakeSessionUnavailable(GetWeakHandle());
}

int SpdySession::ConfirmHandshake(NetCompletionCallback callback) {
  if (IsGoingAway()) return ERR_FAILED;
  if (IsDraining()) return ERR_CONNECTION_CLOSED;
  if (!in_confirm_handshake_) {
    // The first caller starts the confirmation and later ones join its list. A result known at
    // once is returned directly, and the callback is then dropped without being run.
    const int rv = socket_->ConfirmReady(
        base::BindSingleUse(&SpdySession::NotifyRequestsOfConfirmation,
                            weak_factory_.GetWeakHandle()));
    if (rv != ERR_IO_PENDING) return rv;
    in_confirm_handshake_ = true;
  }
  waiting_for_confirmation_callbacks_.push_back(std::move(callback));
  return ERR_IO_PENDING;
}

void SpdySession::NotifyRequestsOfConfirmation(int rv) {
  // Callbacks are posted, not run, so none can call ConfirmHandshake and change this list during
  // the loop, or destroy the session under it. StartGoingAway also comes here, which gives waiting
  // callers its error.
  for (NetCompletionCallback& callback : waiting_for_confirmation_callbacks_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](NetCompletionCallback callback, int rv) {
                         std::move(callback).Run(rv);
                       },
                       std::move(callback), rv));
  }
  waiting_for_confirmation_callbacks_.clear();
  in_confirm_handshake_ = false;
}

void SpdySession::StartGoingAway(uint32_t last_good_stream_id,
                                 NetError status) {
  last_good_stream_id_ = last_good_stream_id;
  NotifyRequestsOfConfirmation(status);
  while (base::WeakHandle<SpdyStreamRequest> request = NextPendingRequest()) {
    request->OnRequestCompleteFailure(status);
  }
  // Streams the server never saw fail, lowest id first; those it accepted
  // run to completion.
  while (true) {
    // The map is searched again on each pass because closing a stream can change it. With a last
    // good id of 5 and streams 3, 5, 7 and 9 active, 7 fails first, then 9, while 3 and 5 carry
    // on.
    auto it = active_streams_.upper_bound(last_good_stream_id);
    if (it == active_streams_.end()) break;
    LogStreamAbandoned(*it->second, status);
    ++streams_abandoned_;
    CloseActiveStreamEntry(it->first, status);
  }
  while (!created_streams_.empty()) {
    auto it = created_streams_.begin();
    LogStreamAbandoned(*it->second, status);
    // None of the created streams is spared, whatever the last good id. Each is taken out of the
    // container before DeleteStream, so code that runs there does not meet it again.
    std::unique_ptr<SpdyStream> stream = std::move(it->second);
    created_streams_.erase(it);
    DeleteStream(std::move(stream), status);
  }
  write_queue_.RemovePendingWritesForStreamsAfter(last_good_stream_id);
  MaybeFinishGoingAway();
}

void SpdySession::MaybeFinishGoingAway() {
  // The state test keeps this from acting on an available session that is merely idle, or on one
  // already draining. Draining with OK sends no GOAWAY and does not call StartGoingAway again.
  if (!is_active() && availability_state_ == STATE_GOING_AWAY) {
    DrainSession(OK, "Finished going away");
  }
}

void SpdySession::CloseSessionOnError(NetError error,
                                      std::string_view description,
                                      bool force_send_go_away) {
  DrainSession(error, description, force_send_go_away);
}

void SpdySession::DrainSession(NetError error, std::string_view description,
                               bool force_send_go_away) {
  // Failing streams below can lead back here; the first drain wins and its error and description
  // stand.
  if (IsDraining()) return;
  MakeUnavailable(error);
  drain_description_ = std::string(description);
  drain_error_ = error;
  // Remembered, so that the request's resend, and every later connection
  // to the server, offers only HTTP/1.1 instead of meeting the same reset.
  if (error == ERR_HTTP_1_1_REQUIRED && http_server_properties_) {
    const HostAndPort& server = spdy_session_key_.host_port_pair();
    http_server_properties_->SetHttp11Required(
        url::SchemeHostPortTuple("https", server.HostForUrl(), server.port(),
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized),
        spdy_session_key_.network_anonymization_key());
  }
  if (force_send_go_away || !SkipsGoAway(error)) {
    SpdyGoAwayIR go_away;
    // In a client's GOAWAY this field names the last stream the server opened that was processed,
    // not one of the client's own; 0 says there was none.
    go_away.last_good_stream_id = 0;
    go_away.error_code =
        static_cast<uint32_t>(MapNetErrorToGoAwayStatus(error));
    go_away.debug_data = std::string(description);
    EnqueueSessionWrite(NetRequestPriority::HIGHEST, SpdyFrameType::GOAWAY,
                        buffered_spdy_framer_->SerializeFrame(go_away));
  }
  // The state changes before StartGoingAway runs, so the MaybeFinishGoingAway at its end does not
  // start a second drain with OK.
  availability_state_ = STATE_DRAINING;
  error_on_close_ = error;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("net_error", error);
    params.SetStringView("description", description);
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_CLOSE,
                                 net_log_.source(), NetLogEventPhase::NONE,
                                 std::move(params));
  }
  // Net errors are negative, so the sign is turned to give a positive sample:
  // ERR_CONNECTION_CLOSED, -100, is recorded as 100, and OK as 0.
  base::RecordHistogramSparse("Net.SpdySession.ClosedOnError", -error);
  // Stream ids start at 1, so a last good id of 0 fails every active stream. A drain with OK
  // leaves streams alone.
  if (error != OK) StartGoingAway(0, error);
  MaybePostWriteLoop();
}

void SpdySession::DoDrainSessionAsync(NetError error,
                                      std::string description) {
  // The session becomes unavailable at once, while streams fail only in the posted task, so a
  // caller still working on one does not lose it mid-call. The description is held by value
  // because the task outlives the caller's string.
  MakeUnavailable(error);
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<SpdySession> session, NetError error,
             std::string description) {
            if (session) session->DrainSession(error, description);
          },
          GetWeakHandle(), error, std::move(description)));
}

void SpdySession::RecordProtocolErrorHistogram(int details) {
  base::RecordHistogramExactLinear("Net.SpdySessionErrorDetails2",
                                   details, 60);
  // A matching host is counted in both histograms, so the general one still covers all sessions.
  if (HasMakerMainDomainSuffix(spdy_session_key_.host_port_pair().host())) {
    base::RecordHistogramExactLinear("Net.SpdySessionErrorDetails_Talvio2",
                                     details, 60);
  }
}

}  // namespace net
