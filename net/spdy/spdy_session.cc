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
#include "base/rand_util.h"
#include "base/task/single_thread_task_runner.h"
#include "net/http/alt_svc_header_parser.h"
#include "net/http/http_server_properties.h"
#include "net/spdy/alps_decoder.h"
#include "net/ssl/openssl_ssl_util.h"
#include "net/ssl/tls_host_security_policy.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_decoder_error_mapping.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

// Keeps a stream's place in the dependency tree when its priority changes.
constinit const base::Feature kAvoidH2Reprioritization{
    "AvoidH2Reprioritization", base::FeatureState::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace

namespace {

constexpr uint32_t kMaxStreamId = 0x7fffffff;

// Settings left out of the initial SETTINGS frame because they say what
// the peer assumes anyway.
bool IsDefaultSetting(uint16_t id, uint32_t value) {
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

// The detail recorded for an RST_STREAM this side sends.
int MapRstStreamStatusToProtocolError(SpdyErrorCode code) {
  switch (code) {
    case SpdyErrorCode::NO_ERROR: return 41;
    case SpdyErrorCode::PROTOCOL_ERROR: return 11;
    case SpdyErrorCode::INTERNAL_ERROR: return 16;
    case SpdyErrorCode::FLOW_CONTROL_ERROR: return 17;
    case SpdyErrorCode::SETTINGS_TIMEOUT: return 32;
    case SpdyErrorCode::STREAM_CLOSED: return 12;
    case SpdyErrorCode::FRAME_SIZE_ERROR: return 21;
    case SpdyErrorCode::REFUSED_STREAM: return 13;
    case SpdyErrorCode::CANCEL: return 15;
    case SpdyErrorCode::COMPRESSION_ERROR: return 42;
    case SpdyErrorCode::CONNECT_ERROR: return 33;
    case SpdyErrorCode::ENHANCE_YOUR_CALM: return 34;
    case SpdyErrorCode::INADEQUATE_SECURITY: return 35;
    case SpdyErrorCode::HTTP_1_1_REQUIRED: return 36;
  }
  CHECK(false);
  return 0;
}

std::string CodeText(uint32_t code) {
  return std::to_string(code) + " (" + ErrorCodeToString(code) + ")";
}

std::string SettingText(uint16_t id) {
  return std::to_string(id) + " (" + SettingsIdToString(id) + ")";
}

bool ParseStatusCode(const std::string& text, int* status) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *status);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// The connection-status version code of TLS 1.2.
constexpr int kTls12VersionCode = 5;

base::MonotonicClockSource* ClockOrDefault(base::MonotonicClockSource* clock) {
  return clock ? clock
               : base::DefaultClocks::Get<base::MonotonicClockSource>();
}

base::MonotonicTime SaturatedAdd(base::MonotonicTime time,
                                 base::TimeDelta delta) {
  return time + delta;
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
      clock_(ClockOrDefault(params.clock)) {
  CHECK(initial_settings_.contains(SETTINGS_MAX_HEADER_LIST_SIZE));
  last_read_time_ = clock_->Now();
  last_recv_window_update_ = clock_->Now();
  net_log_.BeginEventWithStringParams(NetLogEventType::HTTP2_SESSION, "host",
                                      params.host_port);
}

SpdySession::~SpdySession() {
  CHECK(!in_io_loop_);
  // Users hold plain pointers to their streams: tell them before the
  // streams go, or they would reach freed memory later.
  while (!active_streams_.empty()) {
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
  // The per-initiator split of sessions to the maker's search hosts has
  // no host to count here.
}

bool SpdySession::MayShareWith(TlsHostSecurityPolicy* transport_security_state,
                               const SSLInfo& ssl_info,
                               std::string_view /*old_hostname*/,
                               std::string_view new_hostname) {
  // Bits 16-23 are informational; any other bit is an error.
  if (ssl_info.cert_status & 0xFF00FFFFu) return false;
  // Connections that sent a client certificate are never shared: the
  // other host did not ask for that identity.
  if (ssl_info.client_cert_sent) return false;
  if (!ssl_info.cert || !ssl_info.cert->MatchesHostname(new_hostname))
    return false;
  if (transport_security_state &&
      transport_security_state->VerifyPinnedKeys(
          new_hostname, ssl_info.is_issued_by_known_root,
          ssl_info.public_key_hashes) == PinValidity::kViolated) {
    return false;
  }
  return true;
}

bool SpdySession::VerifyDomainAuthentication(std::string_view host) const {
  if (availability_state_ == STATE_DRAINING) return false;
  SSLInfo ssl_info;
  if (!GetSSLInfo(&ssl_info)) return true;  // A plain connection.
  return MayShareWith(transport_security_state_, ssl_info,
                      spdy_session_key_.host_port_pair().host(), host);
}

bool SpdySession::HasAcceptableTransportSecurity() const {
  SSLInfo ssl_info;
  CHECK(GetSSLInfo(&ssl_info));
  if (SSLConnectionStatusToVersion(ssl_info.connection_status) <
      kTls12VersionCode) {
    return false;
  }
  return IsTlsCipherSuiteAllowedByHttp2(
      static_cast<uint16_t>(ssl_info.connection_status & 0xFFFF));
}

bool SpdySession::GetSSLInfo(SSLInfo* ssl_info) const {
  return socket_ && socket_->GetTlsInfo(ssl_info);
}

int SpdySession::GetPeerAddress(IPEndPoint* address) const {
  return socket_ ? socket_->GetPeerAddress(address) : ERR_SOCKET_NOT_CONNECTED;
}

int SpdySession::GetLocalAddress(IPEndPoint* address) const {
  return socket_ ? socket_->GetLocalAddress(address)
                 : ERR_SOCKET_NOT_CONNECTED;
}

int SpdySession::NegotiatedProtocol() const {
  return socket_ ? socket_->NegotiatedProtocol() : 0;
}

void SpdySession::InitWithSocket(std::unique_ptr<StreamSocket> socket,
                                 SpdySessionOwner* owner) {
  CHECK(socket);
  socket_ = std::move(socket);
  InitializeInternal(owner);
}

void SpdySession::InitWithSocketHandle(
    std::unique_ptr<StreamSocketHandle> handle, SpdySessionOwner* owner) {
  CHECK(handle && handle->socket());
  socket_ = handle->TakeSocket();
  socket_handle_ = std::move(handle);
  InitializeInternal(owner);
}

void SpdySession::InitializeInternal(SpdySessionOwner* owner) {
  CHECK(!in_io_loop_);
  session_send_window_size_ = kDefaultInitialWindowSize;
  session_recv_window_size_ = kDefaultInitialWindowSize;
  buffered_spdy_framer_ = std::make_unique<SpdyFramerAdapter>(
      initial_settings_.at(SETTINGS_MAX_HEADER_LIST_SIZE), net_log_, clock_);
  buffered_spdy_framer_->SetVisitor(this);
  buffered_spdy_framer_->SetDebugVisitor(this);
  buffered_spdy_framer_->UpdateHeaderDecoderTableSize(max_header_table_size_);
  net_log_.AddEventReferencingSource(NetLogEventType::HTTP2_SESSION_INITIALIZED,
                                     socket_->GetNetLog().source());
  if (send_initial_data_) SendInitialData();
  owner_ = owner;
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
    // Identifiers of the form 0x?a?a are reserved for exactly this.
    uint16_t id = static_cast<uint16_t>(0x0a0a +
                                        0x1000 * base::RandIntInRange(0, 15) +
                                        0x10 * base::RandIntInRange(0, 15));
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
  auto frame = std::make_unique<std::string>(kHttp2ConnectionPreface);
  frame->append(*buffered_spdy_framer_->CreateSettings(settings));
  if (session_recv_window_size_ < session_max_recv_window_size_) {
    int32_t delta = session_max_recv_window_size_ - session_recv_window_size_;
    session_recv_window_size_ = session_max_recv_window_size_;
    last_recv_window_update_ = clock_->Now();
    session_unacked_recv_window_bytes_ += delta;
    net_log_.AddEventWithIntParams(
        NetLogEventType::HTTP2_SESSION_SEND_WINDOW_UPDATE, "delta",
        session_unacked_recv_window_bytes_);
    frame->append(*buffered_spdy_framer_->CreateWindowUpdate(
        0, static_cast<uint32_t>(session_unacked_recv_window_bytes_)));
    session_unacked_recv_window_bytes_ = 0;
  }
  EnqueueSessionWrite(NetRequestPriority::HIGHEST, SpdyFrameType::SETTINGS,
                      std::move(frame));
}

NetError SpdySession::ApplyAlpsData() {
  std::optional<std::string> alps_data = socket_->NegotiatedAppSettings();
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
    if (serialized.empty() || serialized != entry.origin) {
      invalid_seen = true;
      continue;
    }
    valid_seen = true;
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
  base::RecordHistogramExactLinear("Net.SpdySession.AlpsAcceptChEntries",
                                   (valid_seen ? 1 : 0) + (invalid_seen ? 2 : 0),
                                   4);
  return OK;
}

std::string_view SpdySession::GetAcceptChViaAlps(
    const url::SchemeHostPortTuple& origin) const {
  auto found = accept_ch_entries_received_via_alps_.find(origin);
  bool has = found != accept_ch_entries_received_via_alps_.end();
  base::RecordHistogramBoolean("Net.SpdySession.AcceptChForOrigin", has);
  return has ? std::string_view(found->second) : std::string_view();
}

bool SpdySession::OriginLess::operator()(
    const url::SchemeHostPortTuple& a,
    const url::SchemeHostPortTuple& b) const {
  return std::make_tuple(a.scheme(), a.host(), a.port()) <
         std::make_tuple(b.scheme(), b.host(), b.port());
}

bool SpdySession::IsReused() const {
  // A session that owns its socket was made from a connection that was
  // already set up for it.
  return buffered_spdy_framer_->frames_received() > 0 || socket_ != nullptr;
}

// Read loop.

void SpdySession::PumpReadLoop(ReadState expected_read_state, int result) {
  CHECK(!in_io_loop_);
  if (IsDraining()) return;
  ReadLoop(expected_read_state, result);
}

int SpdySession::ReadLoop(ReadState expected_read_state, int result) {
  CHECK(!in_io_loop_);
  CHECK(read_state_ == expected_read_state);
  in_io_loop_ = true;
  int bytes_read_without_yielding = 0;
  const base::MonotonicTime yield_after =
      SaturatedAdd(clock_->Now(), kYieldAfterDuration);
  while (true) {
    if (read_state_ == READ_STATE_DO_READ) {
      CHECK(result == OK);
      result = DoSocketRead();
    } else {
      if (result > 0) bytes_read_without_yielding += result;
      result = OnSocketReadDone(result);
    }
    if (result == ERR_IO_PENDING || IsDraining()) break;
    if (read_state_ == READ_STATE_DO_READ &&
        (bytes_read_without_yielding > kYieldAfterBytesRead ||
         clock_->Now() > yield_after)) {
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE,
          base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                              READ_STATE_DO_READ, OK));
      result = ERR_IO_PENDING;
      break;
    }
  }
  CHECK(in_io_loop_);
  in_io_loop_ = false;
  return result;
}

int SpdySession::DoSocketRead() {
  CHECK(in_io_loop_);
  CHECK(socket_);
  read_state_ = READ_STATE_DO_READ_COMPLETE;
  read_buffer_ = SizedNetBuffer::Create(kReadBufferSize);
  int rv = socket_->ReadWhenReady(
      read_buffer_.get(), kReadBufferSize,
      base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                          READ_STATE_DO_READ));
  if (rv == ERR_IO_PENDING) {
    read_buffer_ = nullptr;
    read_state_ = READ_STATE_DO_READ;
    return rv;
  }
  if (rv == ERR_READ_IF_READY_NOT_IMPLEMENTED) {
    return socket_->Read(
        read_buffer_.get(), kReadBufferSize,
        base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                            READ_STATE_DO_READ_COMPLETE));
  }
  return rv;
}

int SpdySession::OnSocketReadDone(int result) {
  CHECK(in_io_loop_);
  if (result == 0) {
    DrainSession(ERR_CONNECTION_CLOSED, "Connection closed");
    return ERR_CONNECTION_CLOSED;
  }
  if (result < 0) {
    char description[64];
    snprintf(description, sizeof(description),
             "Error %d reading from socket.", -result);
    DrainSession(static_cast<NetError>(result), description);
    return result;
  }
  CHECK(result <= kReadBufferSize);
  last_read_time_ = clock_->Now();
  const char* data = read_buffer_->data();
  size_t remaining = static_cast<size_t>(result);
  while (remaining > 0) {
    size_t consumed = buffered_spdy_framer_->ProcessInput(data, remaining);
    CHECK(consumed <= remaining);
    data += consumed;
    remaining -= consumed;
    if (IsDraining()) return ERR_CONNECTION_CLOSED;
  }
  read_buffer_ = nullptr;
  read_state_ = READ_STATE_DO_READ;
  return OK;
}

// Write loop.

void SpdySession::MaybePostWriteLoop() {
  if (write_state_ != WRITE_STATE_IDLE) return;
  CHECK(!in_flight_write_);
  write_state_ = WRITE_STATE_DO_WRITE;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SpdySession::PumpWriteLoop,
                                     GetWeakHandle(), WRITE_STATE_DO_WRITE,
                                     static_cast<int>(OK)));
}

void SpdySession::PumpWriteLoop(WriteState expected_write_state, int result) {
  CHECK(!in_io_loop_);
  CHECK(write_state_ == expected_write_state);
  in_io_loop_ = true;
  while (true) {
    if (write_state_ == WRITE_STATE_DO_WRITE) {
      result = DoWrite();
    } else {
      CHECK(write_state_ == WRITE_STATE_DO_WRITE_COMPLETE);
      result = OnSocketWriteDone(result);
    }
    if (result == ERR_IO_PENDING || write_state_ == WRITE_STATE_IDLE) break;
  }
  in_io_loop_ = false;
  if (IsDraining() && !in_flight_write_ && write_queue_.IsEmpty() && owner_) {
    owner_->RemoveUnavailableSession(GetWeakHandle());  // Destroys this.
  }
}

int SpdySession::DoWrite() {
  CHECK(in_io_loop_);
  if (!in_flight_write_) {
    uint8_t frame_type = 0;
    std::unique_ptr<SpdyBufferProducer> producer;
    base::WeakHandle<SpdyStream> stream;
    TrafficAnnotation annotation;
    if (!write_queue_.Dequeue(&frame_type, &producer, &stream, &annotation)) {
      write_state_ = WRITE_STATE_IDLE;
      return ERR_IO_PENDING;
    }
    // A stream takes its id as its HEADERS frame goes out, so ids reach
    // the wire in increasing order whatever order streams were made in.
    if (frame_type == static_cast<uint8_t>(SpdyFrameType::HEADERS)) {
      if (!stream) return OK;  // Its stream is gone: nothing to send.
      ActivateCreatedStream(stream.get());
    }
    in_flight_write_ = producer->ProduceBuffer();
    CHECK(in_flight_write_);
    in_flight_write_frame_type_ = frame_type;
    in_flight_write_frame_size_ = in_flight_write_->GetRemainingSize();
    in_flight_write_stream_ = std::move(stream);
    in_flight_write_traffic_annotation_ = annotation;
  }
  write_state_ = WRITE_STATE_DO_WRITE_COMPLETE;
  NetBufferRef<NetBuffer> view = in_flight_write_->GetIOBufferForRemainingData();
  return socket_->Write(
      view.get(), view->size(),
      base::BindSingleUse(&SpdySession::PumpWriteLoop, GetWeakHandle(),
                          WRITE_STATE_DO_WRITE_COMPLETE),
      in_flight_write_traffic_annotation_);
}

void SpdySession::ResetInFlightWrite() {
  in_flight_write_.reset();
  in_flight_write_frame_type_ = 0;
  in_flight_write_frame_size_ = 0;
  in_flight_write_stream_.reset();
  in_flight_write_traffic_annotation_ = {};
}

int SpdySession::OnSocketWriteDone(int result) {
  CHECK(in_io_loop_);
  CHECK(result != 0);
  if (result < 0) {
    ResetInFlightWrite();
    write_state_ = WRITE_STATE_DO_WRITE;
    DrainSession(static_cast<NetError>(result), "Write error");
    return OK;
  }
  size_t written = static_cast<size_t>(result);
  CHECK(written <= in_flight_write_->GetRemainingSize());
  in_flight_write_->Consume(written);
  if (SpdyStream* stream = in_flight_write_stream_.get()) {
    stream->AddRawSentBytes(written);
  }
  write_state_ = WRITE_STATE_DO_WRITE;
  if (in_flight_write_->GetRemainingSize() > 0) return OK;
  base::WeakHandle<SpdyStream> stream = in_flight_write_stream_;
  const uint8_t frame_type = in_flight_write_frame_type_;
  const size_t frame_size = in_flight_write_frame_size_;
  ResetInFlightWrite();
  // The stream may close itself here, which never touches the session's
  // own state beyond its stream maps.
  if (stream) stream->OnFrameWriteComplete(frame_type, frame_size);
  return OK;
}

// Queueing writes.

void SpdySession::EnqueueWrite(NetRequestPriority priority,
                               uint8_t frame_type,
                               std::unique_ptr<SpdyBufferProducer> producer,
                               base::WeakHandle<SpdyStream> stream,
                               TrafficAnnotation traffic_annotation) {
  if (IsDraining()) return;
  write_queue_.Enqueue(priority, frame_type, std::move(producer),
                       std::move(stream), traffic_annotation);
  MaybePostWriteLoop();
}

void SpdySession::EnqueueSessionWrite(NetRequestPriority priority,
                                      SpdyFrameType type,
                                      std::unique_ptr<std::string> frame) {
  if (write_queue_.num_queued_capped_frames() >
      session_max_queued_capped_frames_) {
    // No GOAWAY: it would be one more frame past the cap.
    DoDrainSessionAsync(ERR_CONNECTION_CLOSED,
                        "Exceeded max queued capped frames");
    return;
  }
  auto buffer = std::make_unique<SpdyBuffer>(std::move(frame));
  EnqueueWrite(priority, static_cast<uint8_t>(type),
               std::make_unique<SimpleBufferProducer>(std::move(buffer)), {},
               TrafficAnnotation{});
  if (type == SpdyFrameType::SETTINGS && greased_http2_frame_) {
    EnqueueGreasedSessionFrame(priority);
  }
}

void SpdySession::EnqueueGreasedSessionFrame(NetRequestPriority priority) {
  const GreasedHttp2Frame& grease = *greased_http2_frame_;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", 0);
    params.SetInt("type", grease.type);
    params.SetInt("flags", grease.flags);
    params.SetInt("length", static_cast<int32_t>(grease.payload.size()));
    params.SetStringView("priority", NetRequestPriorityToString(priority));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_SEND_GREASED_FRAME, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  // Without a stream the frame is ready now: it goes on stream 0.
  auto buffer = std::make_unique<SpdyBuffer>(buffered_spdy_framer_->SerializeFrame(
      SpdyUnknownIR{0, grease.type, grease.flags, grease.payload}));
  EnqueueWrite(priority, grease.type,
               std::make_unique<SimpleBufferProducer>(std::move(buffer)), {},
               TrafficAnnotation{});
}

void SpdySession::EnqueueResetStreamFrame(uint32_t stream_id,
                                          NetRequestPriority priority,
                                          SpdyErrorCode error_code,
                                          const std::string& description) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("error_code",
                     CodeText(static_cast<uint32_t>(error_code)));
    params.SetString("description", description);
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_SEND_RST_STREAM, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  EnqueueSessionWrite(priority, SpdyFrameType::RST_STREAM,
                      buffered_spdy_framer_->CreateRstStream(stream_id,
                                                             error_code));
  RecordProtocolErrorHistogram(MapRstStreamStatusToProtocolError(error_code));
}

void SpdySession::WritePingFrame(uint64_t unique_id, bool is_ack) {
  EnqueueSessionWrite(NetRequestPriority::HIGHEST, SpdyFrameType::PING,
                      buffered_spdy_framer_->CreatePingFrame(unique_id,
                                                             is_ack));
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("unique_id", std::to_string(unique_id));
    params.SetCString("type", "sent");
    params.SetBool("is_ack", is_ack);
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_PING,
                                 net_log_.source(), NetLogEventPhase::NONE,
                                 std::move(params));
  }
  if (!is_ack) {
    ping_in_flight_ = true;
    ++next_ping_id_;
    PlanToCheckPingStatus();
    last_ping_sent_time_ = clock_->Now();
  }
}

void SpdySession::SendPrefacePingIfNeeded() {
  if (ping_in_flight_ || check_ping_status_pending_ ||
      !enable_ping_based_connection_checking_) {
    return;
  }
  if (last_read_time_ + connection_at_risk_of_loss_time_ < clock_->Now()) {
    WritePingFrame(next_ping_id_, /*is_ack=*/false);
  }
}

void SpdySession::PlanToCheckPingStatus() {
  if (check_ping_status_pending_) return;
  check_ping_status_pending_ = true;
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&SpdySession::CheckPingStatus, GetWeakHandle(),
                          clock_->Now()),
      hung_interval_);
}

void SpdySession::CheckPingStatus(base::MonotonicTime last_check_time) {
  CHECK(!in_io_loop_);
  if (!ping_in_flight_) {
    check_ping_status_pending_ = false;
    return;
  }
  base::MonotonicTime now = clock_->Now();
  // Dead when nothing came for the hung interval, or nothing at all since
  // the last check.
  if (now > last_read_time_ + hung_interval_ ||
      last_read_time_ < last_check_time) {
    check_ping_status_pending_ = false;
    DrainSession(ERR_HTTP2_PING_FAILED, "Failed ping.");
    return;
  }
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&SpdySession::CheckPingStatus, GetWeakHandle(),
                          now),
      last_read_time_ + hung_interval_ - now);
}

void SpdySession::EnableBrokenConnectionDetection(
    base::TimeDelta heartbeat_interval) {
  if (broken_connection_detection_requests_++ > 0) return;
  heartbeat_interval_ = heartbeat_interval;
  heartbeat_timer_.Start(
      FROM_HERE, heartbeat_interval_,
      base::BindSingleUse(&SpdySession::MaybeCheckConnectionStatus,
                          GetWeakHandle()));
}

void SpdySession::DisableBrokenConnectionDetection() {
  CHECK(broken_connection_detection_requests_ > 0);
  if (--broken_connection_detection_requests_ > 0) return;
  heartbeat_timer_.Stop();
}

void SpdySession::MaybeCheckConnectionStatus() {
  // No platform here reports the default network as asleep, so the check
  // always runs.
  CheckConnectionStatus();
}

void SpdySession::CheckConnectionStatus() {
  SendPrefacePingIfNeeded();
  heartbeat_timer_.Start(
      FROM_HERE, heartbeat_interval_,
      base::BindSingleUse(&SpdySession::MaybeCheckConnectionStatus,
                          GetWeakHandle()));
}

// Availability.

void SpdySession::MakeUnavailable(NetError error) {
  if (availability_state_ != STATE_AVAILABLE) return;
  availability_state_ = STATE_GOING_AWAY;
  error_on_unavailable_ = error;
  if (owner_) owner_->MakeSessionUnavailable(GetWeakHandle());
}

int SpdySession::ConfirmHandshake(NetCompletionCallback callback) {
  if (IsGoingAway()) return ERR_FAILED;
  if (IsDraining()) return ERR_CONNECTION_CLOSED;
  if (!in_confirm_handshake_) {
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
    auto it = active_streams_.upper_bound(last_good_stream_id);
    if (it == active_streams_.end()) break;
    LogStreamAbandoned(*it->second, status);
    ++streams_abandoned_;
    CloseActiveStreamEntry(it->first, status);
  }
  while (!created_streams_.empty()) {
    auto it = created_streams_.begin();
    LogStreamAbandoned(*it->second, status);
    std::unique_ptr<SpdyStream> stream = std::move(it->second);
    created_streams_.erase(it);
    DeleteStream(std::move(stream), status);
  }
  write_queue_.RemovePendingWritesForStreamsAfter(last_good_stream_id);
  MaybeFinishGoingAway();
}

void SpdySession::MaybeFinishGoingAway() {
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
  if (IsDraining()) return;
  MakeUnavailable(error);
  drain_description_ = std::string(description);
  if (force_send_go_away || !SkipsGoAway(error)) {
    SpdyGoAwayIR go_away;
    go_away.last_good_stream_id = 0;
    go_away.error_code =
        static_cast<uint32_t>(MapNetErrorToGoAwayStatus(error));
    go_away.debug_data = std::string(description);
    EnqueueSessionWrite(NetRequestPriority::HIGHEST, SpdyFrameType::GOAWAY,
                        buffered_spdy_framer_->SerializeFrame(go_away));
  }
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
  base::RecordHistogramSparse("Net.SpdySession.ClosedOnError", -error);
  if (error != OK) StartGoingAway(0, error);
  MaybePostWriteLoop();
}

void SpdySession::DoDrainSessionAsync(NetError error,
                                      std::string description) {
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
}

// Received frames.

void SpdySession::OnError(Http2DecoderError error) {
  RecordProtocolErrorHistogram(MapFramerErrorToProtocolError(error));
  char description[128];
  snprintf(description, sizeof(description), "Framer error: %d (%s).",
           static_cast<int>(error), Http2DecoderErrorToString(error));
  DrainSession(MapFramerErrorToNetError(error), description);
}

void SpdySession::OnStreamError(uint32_t stream_id,
                                const std::string& description) {
  if (IsStreamActive(stream_id)) {
    ResetStream(stream_id, ERR_HTTP2_PROTOCOL_ERROR, description);
    return;
  }
  EnqueueResetStreamFrame(stream_id, NetRequestPriority::IDLE,
                          SpdyErrorCode::PROTOCOL_ERROR, description);
}

void SpdySession::OnHeaders(uint32_t stream_id, bool, int, uint32_t, bool,
                            bool fin, Http2HeaderBlock headers,
                            base::MonotonicTime recv_first_byte_time) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP2_SESSION_RECV_HEADERS, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
          base::DictValue params = HttpHeaderBlockNetLogParams(headers, mode);
          params.SetBool("fin", fin);
          params.SetInt("stream_id", static_cast<int32_t>(stream_id));
          return params;
        });
  }
  SpdyStream* stream = GetActiveStream(stream_id);
  if (!stream) {
    LOG(WARNING) << "Received HEADERS for invalid stream " << stream_id;
    last_compressed_frame_len_ = 0;
    return;
  }
  stream->AddRawReceivedBytes(last_compressed_frame_len_);
  last_compressed_frame_len_ = 0;
  // End of stream comes through OnStreamEnd, so `fin` is not used here.
  stream->OnHeadersReceived(headers, recv_first_byte_time);
}

void SpdySession::OnDataFrameHeader(uint32_t stream_id, size_t length,
                                    bool fin) {
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    stream->AddRawReceivedBytes(kFrameHeaderSize);
  }
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id));
  params.SetInt("size", static_cast<int32_t>(length));
  params.SetBool("fin", fin);
  net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_RECV_DATA,
                               net_log_.source(), NetLogEventPhase::NONE,
                               std::move(params));
}

void SpdySession::OnStreamFrameData(uint32_t stream_id, const char* data,
                                    size_t length) {
  if (length == 0) return;
  CHECK(length <= static_cast<size_t>(kReadBufferSize));
  auto buffer = std::make_unique<SpdyBuffer>(data, length);
  DecreaseRecvWindowSize(static_cast<int32_t>(length));
  buffer->AddConsumeCallback(base::BindReusable(
      &SpdySession::OnReadBufferConsumed, GetWeakHandle()));
  // Without a stream to take it, destroying it gives the bytes back to the
  // session window at once.
  SpdyStream* stream = GetActiveStream(stream_id);
  if (!stream) return;
  stream->AddRawReceivedBytes(length);
  stream->OnDataReceived(std::move(buffer));
}

void SpdySession::OnStreamEnd(uint32_t stream_id) {
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    stream->OnDataReceived(nullptr);
  }
}

void SpdySession::OnStreamPadding(uint32_t stream_id, size_t length) {
  DecreaseRecvWindowSize(static_cast<int32_t>(length));
  IncreaseRecvWindowSize(static_cast<int32_t>(length));
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    stream->OnPaddingConsumed(length);
  }
}

void SpdySession::OnSettings() {
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_RECV_SETTINGS);
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_SEND_SETTINGS_ACK);
  EnqueueSessionWrite(
      NetRequestPriority::HIGHEST, SpdyFrameType::SETTINGS,
      buffered_spdy_framer_->SerializeFrame(SpdySettingsIR{{}, true}));
}

void SpdySession::OnSetting(uint16_t id, uint32_t value) {
  HandleSetting(id, value);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("id", SettingText(id));
    params.SetString("value", std::to_string(value));
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_RECV_SETTING,
                                 net_log_.source(), NetLogEventPhase::NONE,
                                 std::move(params));
  }
}

void SpdySession::OnSettingsAck() {
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_RECV_SETTINGS_ACK);
}

void SpdySession::OnSettingsEnd() { settings_frame_received_ = true; }

void SpdySession::HandleSetting(uint16_t id, uint32_t value) {
  switch (id) {
    case SETTINGS_HEADER_TABLE_SIZE:
      buffered_spdy_framer_->UpdateHeaderEncoderTableSize(value);
      return;
    case SETTINGS_MAX_CONCURRENT_STREAMS:
      max_concurrent_streams_ =
          std::min(static_cast<size_t>(value), kMaxConcurrentStreamLimit);
      ProcessPendingStreamRequests();
      return;
    case SETTINGS_INITIAL_WINDOW_SIZE:
      if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        net_log_.AddEventWithInt64Params(
            NetLogEventType::HTTP2_SESSION_INITIAL_WINDOW_SIZE_OUT_OF_RANGE,
            "initial_window_size", value);
        return;
      }
      net_log_.AddEventWithInt64Params(
          NetLogEventType::HTTP2_SESSION_UPDATE_STREAMS_SEND_WINDOW_SIZE,
          "delta_window_size",
          static_cast<int64_t>(value) - stream_initial_send_window_size_);
      {
        const int32_t delta = static_cast<int32_t>(
            static_cast<int64_t>(value) - stream_initial_send_window_size_);
        stream_initial_send_window_size_ = static_cast<int32_t>(value);
        UpdateStreamsSendWindowSize(delta);
      }
      return;
    case SETTINGS_ENABLE_CONNECT_PROTOCOL:
      if (value > 1 || (value == 0 && support_websocket_)) {
        DrainSession(
            ERR_HTTP2_PROTOCOL_ERROR,
            "Invalid value for spdy::SETTINGS_ENABLE_CONNECT_PROTOCOL.");
        return;
      }
      if (value == 1) support_websocket_ = true;
      return;
    case SETTINGS_DEPRECATE_HTTP2_PRIORITIES:
      if (value > 1) {
        DrainSession(
            ERR_HTTP2_PROTOCOL_ERROR,
            "Invalid value for spdy::SETTINGS_DEPRECATE_HTTP2_PRIORITIES.");
        return;
      }
      if (!settings_frame_received_) {
        if (value == 1) deprecate_http2_priorities_ = true;
        return;
      }
      if ((value == 1) != deprecate_http2_priorities_) {
        DrainSession(ERR_HTTP2_PROTOCOL_ERROR,
                     "spdy::SETTINGS_DEPRECATE_HTTP2_PRIORITIES value changed "
                     "after first SETTINGS frame.");
      }
      return;
    default:
      return;
  }
}

void SpdySession::OnPing(uint64_t unique_id, bool is_ack) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("unique_id", std::to_string(unique_id));
    params.SetCString("type", "received");
    params.SetBool("is_ack", is_ack);
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_PING,
                                 net_log_.source(), NetLogEventPhase::NONE,
                                 std::move(params));
  }
  if (!is_ack) {
    WritePingFrame(unique_id, /*is_ack=*/true);
    return;
  }
  if (!ping_in_flight_) {
    RecordProtocolErrorHistogram(22);
    DrainSession(ERR_HTTP2_PROTOCOL_ERROR, "Unexpected PING ACK.");
    return;
  }
  // Only the acknowledgement of the PING in flight counts: a peer echoing
  // an id we never sent proves nothing about the connection.
  if (unique_id != next_ping_id_ - 1) return;
  ping_in_flight_ = false;
}

void SpdySession::OnRstStream(uint32_t stream_id, uint32_t error_code) {
  base::RecordHistogramSparse("Net.SpdySession.RstStreamReceived",
                              static_cast<int32_t>(error_code));
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("error_code", CodeText(error_code));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_RECV_RST_STREAM, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  SpdyStream* stream = GetActiveStream(stream_id);
  if (!stream) return;
  CHECK(stream->stream_id() == stream_id);
  const auto code = static_cast<SpdyErrorCode>(error_code);
  if (stream->IsHalfClosedRemote()) {
    // The response is complete; a reset now only stops the upload.
    if (code == SpdyErrorCode::NO_ERROR) {
      CloseActiveStreamEntry(stream_id, OK);
      return;
    }
    if (code == SpdyErrorCode::STREAM_CLOSED ||
        code == SpdyErrorCode::CANCEL) {
      int status = 0;
      const std::string* value = stream->response_headers().Find(":status");
      if (value && ParseStatusCode(*value, &status) && status >= 300) {
        CloseActiveStreamEntry(stream_id, OK);
        return;
      }
    }
  }
  switch (code) {
    case SpdyErrorCode::NO_ERROR:
      CloseActiveStreamEntry(stream_id,
                             ERR_HTTP2_RST_STREAM_NO_ERROR_RECEIVED);
      return;
    case SpdyErrorCode::REFUSED_STREAM:
      CloseActiveStreamEntry(stream_id, ERR_HTTP2_SERVER_REFUSED_STREAM);
      return;
    case SpdyErrorCode::HTTP_1_1_REQUIRED:
      LogStreamError(*stream, ERR_HTTP_1_1_REQUIRED,
                     "Closing session because server reset stream with "
                     "ERR_HTTP_1_1_REQUIRED.");
      DrainSession(ERR_HTTP_1_1_REQUIRED, "HTTP_1_1_REQUIRED for stream.");
      return;
    default:
      RecordProtocolErrorHistogram(23);
      LogStreamError(*stream, ERR_HTTP2_PROTOCOL_ERROR, "Server reset stream.");
      CloseActiveStreamEntry(stream_id, ERR_HTTP2_PROTOCOL_ERROR);
      return;
  }
}

void SpdySession::OnGoAway(uint32_t last_accepted_stream_id,
                           uint32_t error_code, std::string_view debug_data) {
  base::RecordHistogramSparse("Net.SpdySession.GoAwayReceived",
                              static_cast<int32_t>(error_code));
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP2_SESSION_RECV_GOAWAY, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
          base::DictValue params;
          params.SetInt("last_accepted_stream_id",
                        static_cast<int32_t>(last_accepted_stream_id));
          params.SetInt("active_streams",
                        static_cast<int32_t>(active_streams_.size()));
          params.SetString("error_code", CodeText(error_code));
          params.SetString("debug_data",
                           ElideGoAwayDebugDataForNetLog(mode, debug_data));
          return params;
        });
  }
  goaway_record_ = {error_code, std::string(debug_data)};
  const bool http11_required =
      error_code == static_cast<uint32_t>(SpdyErrorCode::HTTP_1_1_REQUIRED);
  NetError status = error_code == 0 ? ERR_HTTP2_SERVER_REFUSED_STREAM
                                    : ERR_HTTP2_PROTOCOL_ERROR;
  MakeUnavailable(http11_required ? ERR_HTTP_1_1_REQUIRED : status);
  if (http11_required) {
    DrainSession(ERR_HTTP_1_1_REQUIRED, "HTTP_1_1_REQUIRED for stream.");
  } else {
    StartGoingAway(last_accepted_stream_id, status);
  }
  MaybeFinishGoingAway();
}

void SpdySession::OnWindowUpdate(uint32_t stream_id, uint32_t delta) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("delta", std::to_string(delta));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_RECV_WINDOW_UPDATE, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  if (stream_id != 0) {
    OnStreamWindowUpdate(stream_id, delta);
    return;
  }
  if (delta < 1) {
    RecordProtocolErrorHistogram(27);
    DrainSession(ERR_HTTP2_PROTOCOL_ERROR,
                 "Received WINDOW_UPDATE with an invalid delta_window_size " +
                     std::to_string(delta));
    return;
  }
  IncreaseSendWindowSize(static_cast<int32_t>(delta));
}

void SpdySession::OnPushPromise(uint32_t, uint32_t, Http2HeaderBlock) {
  DrainSession(ERR_HTTP2_PROTOCOL_ERROR, "PUSH_PROMISE received");
}

void SpdySession::OnAltSvc(uint32_t stream_id, std::string_view origin,
                           std::string_view value) {
  if (!http_server_properties_) return;
  std::optional<url::SchemeHostPortTuple> target =
      stream_id == 0 ? ConnectionAltSvcTarget(origin)
                     : StreamAltSvcTarget(stream_id, origin);
  if (!target) return;
  // A value that does not parse tells nothing; "clear" forgets.
  std::optional<std::vector<AltSvcEntry>> entries = ParseAltSvcHeader(value);
  if (!entries) return;
  http_server_properties_->SetAlternativeServices(
      *target, spdy_session_key_.network_anonymization_key(),
      ProcessAlternativeServices(*entries, http2_enabled_, quic_enabled_,
                                 supported_quic_versions_));
}

std::optional<url::SchemeHostPortTuple> SpdySession::ConnectionAltSvcTarget(
    std::string_view origin) const {
  // On stream 0 the frame names its origin, which only a server that
  // could itself serve that origin over this connection may speak for.
  if (origin.empty()) return std::nullopt;
  const url::CanonicalURL url(origin);
  if (!url.is_valid() || !url.HasScheme("https") ||
      url.HostWithoutBracketsView().empty()) {
    return std::nullopt;
  }
  SSLInfo ssl_info;
  if (!GetSSLInfo(&ssl_info) ||
      !MayShareWith(transport_security_state_, ssl_info,
                    spdy_session_key_.host_port_pair().host(),
                    url.HostWithoutBracketsView())) {
    return std::nullopt;
  }
  return url::SchemeHostPortTuple(url);
}

std::optional<url::SchemeHostPortTuple> SpdySession::StreamAltSvcTarget(
    uint32_t stream_id, std::string_view origin) const {
  // On a stream the frame speaks for the stream's own origin and names
  // none.
  if (!origin.empty()) return std::nullopt;
  auto it = active_streams_.find(stream_id);
  if (it == active_streams_.end()) return std::nullopt;
  const url::CanonicalURL& url = it->second->url();
  if (!url.HasScheme("https")) return std::nullopt;
  return url::SchemeHostPortTuple(url);
}

bool SpdySession::OnUnknownFrame(uint32_t stream_id, uint8_t) {
  // Unknown frames are ignored on the connection and on streams this side
  // has opened; on any other stream they are a protocol error.
  return stream_id == 0 ||
         (stream_id % 2 == 1 && stream_id <= stream_hi_water_mark_);
}

void SpdySession::OnSendCompressedFrame(uint32_t, uint8_t type,
                                        size_t payload_length,
                                        size_t frame_length) {
  if (type != static_cast<uint8_t>(SpdyFrameType::HEADERS) ||
      payload_length == 0) {
    return;
  }
  size_t compressed = frame_length - kFrameHeaderSize;
  base::RecordHistogramPercentage(
      "Net.SpdyHeadersCompressionPercentage",
      static_cast<int32_t>(100 - (100 * compressed) / payload_length));
}

void SpdySession::OnReceiveCompressedFrame(uint32_t, uint8_t,
                                           size_t frame_length) {
  last_compressed_frame_len_ = frame_length;
}

// Flow control.

void SpdySession::IncreaseSendWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  if (delta > std::numeric_limits<int32_t>::max() - session_send_window_size_) {
    RecordProtocolErrorHistogram(27);
    DrainSession(ERR_HTTP2_PROTOCOL_ERROR,
                 "Received WINDOW_UPDATE [delta: " + std::to_string(delta) +
                     "] for session overflows session_send_window_size_ "
                     "[current: " +
                     std::to_string(session_send_window_size_) + "]");
    return;
  }
  session_send_window_size_ += delta;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("delta", delta);
    params.SetInt("window_size", session_send_window_size_);
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_UPDATE_SEND_WINDOW, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  ResumeSendStalledStreams();
}

void SpdySession::DecreaseRecvWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  int32_t available =
      session_recv_window_size_ - session_unacked_recv_window_bytes_;
  if (delta > available) {
    RecordProtocolErrorHistogram(28);
    DrainSession(ERR_HTTP2_FLOW_CONTROL_ERROR,
                 "delta_window_size is " + std::to_string(delta) +
                     " in DecreaseRecvWindowSize, which is larger than the "
                     "receive window size of " +
                     std::to_string(available));
    return;
  }
  session_recv_window_size_ -= delta;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("delta", -delta);
    params.SetInt("window_size", session_recv_window_size_);
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_UPDATE_RECV_WINDOW, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
}

void SpdySession::IncreaseRecvWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  session_recv_window_size_ += delta;
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("delta", delta);
    params.SetInt("window_size", session_recv_window_size_);
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_UPDATE_RECV_WINDOW, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  session_unacked_recv_window_bytes_ += delta;
  base::MonotonicTime now = clock_->Now();
  if (session_unacked_recv_window_bytes_ > session_max_recv_window_size_ / 2 ||
      now - last_recv_window_update_ >= time_to_buffer_small_window_updates_) {
    last_recv_window_update_ = now;
    SendWindowUpdateFrame(
        0, static_cast<uint32_t>(session_unacked_recv_window_bytes_),
        NetRequestPriority::HIGHEST);
    session_unacked_recv_window_bytes_ = 0;
  }
}

void SpdySession::OnReadBufferConsumed(size_t consume_size,
                                       SpdyBuffer::ConsumeSource) {
  CHECK(consume_size >= 1);
  IncreaseRecvWindowSize(static_cast<int32_t>(consume_size));
}

void SpdySession::SendWindowUpdateFrame(uint32_t stream_id, uint32_t delta,
                                        NetRequestPriority priority) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("delta", std::to_string(delta));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_SEND_WINDOW_UPDATE, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  EnqueueSessionWrite(priority, SpdyFrameType::WINDOW_UPDATE,
                      buffered_spdy_framer_->CreateWindowUpdate(stream_id,
                                                                delta));
}

}  // namespace net

namespace net {

// Stream requests.

SpdyStreamRequest::SpdyStreamRequest() = default;

SpdyStreamRequest::~SpdyStreamRequest() { Cancel(); }

int SpdyStreamRequest::Start(SpdyStreamType type,
                             base::WeakHandle<SpdySession> session,
                             const url::CanonicalURL& url,
                             bool can_send_early,
                             NetRequestPriority priority,
                             SourcedNetLog net_log,
                             NetCompletionCallback callback,
                             TrafficAnnotation traffic_annotation,
                             bool detect_broken_connection,
                             base::TimeDelta heartbeat_interval) {
  CHECK(session);
  CHECK(!session_);
  CHECK(!stream_);
  CHECK(!callback_);
  type_ = type;
  session_ = session;
  url_ = url;
  priority_ = priority;
  net_log_ = std::move(net_log);
  callback_ = std::move(callback);
  traffic_annotation_ = traffic_annotation;
  detect_broken_connection_ = detect_broken_connection;
  heartbeat_interval_ = heartbeat_interval;
  if (!can_send_early) {
    const int rv = session->ConfirmHandshake(base::BindSingleUse(
        &SpdyStreamRequest::OnHandshakeConfirmed, weak_factory_.GetWeakHandle()));
    if (rv != OK) return rv;
  }
  base::WeakHandle<SpdyStream> stream;
  int rv = session->TryCreateStream(weak_factory_.GetWeakHandle(), &stream);
  if (rv != OK) return rv;
  Reset();
  stream_ = std::move(stream);
  return OK;
}

void SpdyStreamRequest::OnHandshakeConfirmed(int rv) {
  if (!session_) return;
  if (rv != OK) {
    OnRequestCompleteFailure(rv);
    return;
  }
  confirm_handshake_end_ = base::MonotonicNow();
  base::WeakHandle<SpdyStream> stream;
  rv = session_->TryCreateStream(weak_factory_.GetWeakHandle(), &stream);
  if (rv == OK) {
    OnRequestCompleteSuccess(std::move(stream));
  } else if (rv != ERR_IO_PENDING) {
    OnRequestCompleteFailure(rv);
  }
}

base::WeakHandle<SpdyStream> SpdyStreamRequest::TakeStream() {
  base::WeakHandle<SpdyStream> stream = std::move(stream_);
  stream_.reset();
  Reset();
  return stream;
}

void SpdyStreamRequest::Cancel() {
  // The session may be gone with its queues; then there is nothing to do.
  if (session_) session_->CancelStreamRequest(this);
  // A completion already posted holds a handle, not a queue entry: kill
  // it, or it would create a stream for nobody.
  weak_factory_.InvalidateAll();
  // A stream created for a request nobody takes is closed at once.
  if (stream_) stream_->Close();
  stream_.reset();
  Reset();
}

void SpdyStreamRequest::OnRequestCompleteSuccess(
    base::WeakHandle<SpdyStream> stream) {
  NetCompletionCallback callback = std::move(callback_);
  Reset();
  stream_ = std::move(stream);
  std::move(callback).Run(OK);
}

void SpdyStreamRequest::OnRequestCompleteFailure(int rv) {
  NetCompletionCallback callback = std::move(callback_);
  Reset();
  std::move(callback).Run(rv);
}

void SpdyStreamRequest::Reset() {
  type_ = SPDY_BIDIRECTIONAL_STREAM;
  session_.reset();
  url_ = url::CanonicalURL();
  priority_ = NetRequestPriority::THROTTLED;
  net_log_ = SourcedNetLog();
  callback_ = NetCompletionCallback();
  traffic_annotation_ = {};
}

int SpdySession::TryCreateStream(
    const base::WeakHandle<SpdyStreamRequest>& request,
    base::WeakHandle<SpdyStream>* stream) {
  CHECK(request);
  if (availability_state_ == STATE_GOING_AWAY) return ERR_FAILED;
  if (availability_state_ == STATE_DRAINING) return ERR_CONNECTION_CLOSED;
  if (active_streams_.size() + created_streams_.size() <
      max_concurrent_streams_) {
    const bool connected = socket_ && socket_->IsConnected();
    base::RecordHistogramBoolean(
        "Net.SpdySession.CreateStreamWithSocketConnected", connected);
    if (!connected) {
      DoDrainSessionAsync(
          ERR_CONNECTION_CLOSED,
          "Tried to create SPDY stream for a closed socket connection.");
      return ERR_CONNECTION_CLOSED;
    }
    auto new_stream = std::make_unique<SpdyStream>(
        request->type_, GetWeakHandle(), request->url_, request->priority_,
        stream_initial_send_window_size_, stream_max_recv_window_size_,
        request->net_log_, request->traffic_annotation_,
        request->detect_broken_connection_);
    *stream = new_stream->GetWeakHandle();
    SpdyStream* raw = new_stream.get();
    CHECK(raw->stream_id() == 0);
    CHECK(created_streams_.emplace(raw, std::move(new_stream)).second);
    if (request->detect_broken_connection_) {
      EnableBrokenConnectionDetection(request->heartbeat_interval_);
    }
    return OK;
  }
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("num_active_streams",
                  static_cast<int32_t>(active_streams_.size()));
    params.SetInt("num_created_streams",
                  static_cast<int32_t>(created_streams_.size()));
    params.SetInt("max_concurrent_streams",
                  static_cast<int32_t>(max_concurrent_streams_));
    params.SetString("url", request->url_.spec());
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_STALLED_MAX_STREAMS, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  const int index = static_cast<int>(request->priority_);
  CHECK(index >= 0 && index < 6);
  pending_create_stream_queues_[index].push_back({request, clock_->Now()});
  return ERR_IO_PENDING;
}

void SpdySession::CancelStreamRequest(const SpdyStreamRequest* request) {
  const int index = static_cast<int>(request->priority_);
  CHECK(index >= 0 && index < 6);
  auto& queue = pending_create_stream_queues_[index];
  auto it = std::find_if(queue.begin(), queue.end(),
                         [&](const PendingStreamRequest& entry) {
                           return entry.request.get() == request;
                         });
  if (it != queue.end()) queue.erase(it);
}

size_t SpdySession::pending_create_stream_queue_size(
    NetRequestPriority priority) const {
  return pending_create_stream_queues_[static_cast<int>(priority)].size();
}

base::WeakHandle<SpdyStreamRequest> SpdySession::NextPendingRequest() {
  for (int i = 5; i >= 0; --i) {
    auto& queue = pending_create_stream_queues_[i];
    if (queue.empty()) continue;
    PendingStreamRequest entry = std::move(queue.front());
    queue.pop_front();
    CHECK(entry.request);
    entry.request->time_waited_ = clock_->Now() - entry.queued_at;
    return entry.request;
  }
  return {};
}

void SpdySession::ProcessPendingStreamRequests() {
  const size_t in_use = active_streams_.size() + created_streams_.size();
  if (max_concurrent_streams_ <= in_use) return;
  for (size_t i = max_concurrent_streams_ - in_use; i > 0; --i) {
    base::WeakHandle<SpdyStreamRequest> request = NextPendingRequest();
    if (!request) break;
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&SpdySession::CompletePendingRequest,
                                       GetWeakHandle(), std::move(request)));
  }
}

void SpdySession::CompletePendingRequest(
    base::WeakHandle<SpdyStreamRequest> request) {
  if (!request) return;
  base::WeakHandle<SpdyStream> stream;
  int rv = TryCreateStream(request, &stream);
  if (rv == ERR_IO_PENDING) return;  // Queued again behind its peers.
  if (rv == OK) {
    request->OnRequestCompleteSuccess(std::move(stream));
  } else {
    request->OnRequestCompleteFailure(rv);
  }
}

// Stream lifetime.

SpdyStream* SpdySession::GetActiveStream(uint32_t stream_id) const {
  auto it = active_streams_.find(stream_id);
  return it == active_streams_.end() ? nullptr : it->second.get();
}

bool SpdySession::IsStreamActive(uint32_t stream_id) const {
  return active_streams_.count(stream_id) != 0;
}

void SpdySession::ActivateCreatedStream(SpdyStream* stream) {
  auto it = created_streams_.find(stream);
  CHECK(it != created_streams_.end());
  CHECK(stream_hi_water_mark_ <= kMaxStreamId);
  std::unique_ptr<SpdyStream> owned = std::move(it->second);
  created_streams_.erase(it);
  const uint32_t id = stream_hi_water_mark_;
  stream_hi_water_mark_ += 2;
  owned->set_stream_id(id);
  CHECK(active_streams_.emplace(id, std::move(owned)).second);
  if (stream_hi_water_mark_ > kMaxStreamId) {
    // The stream that took the last id goes on; nothing new may start.
    MakeUnavailable(ERR_HTTP2_PROTOCOL_ERROR);
    StartGoingAway(kMaxStreamId, ERR_HTTP2_PROTOCOL_ERROR);
  }
}

void SpdySession::CloseActiveStream(uint32_t stream_id, int status) {
  CHECK(IsStreamActive(stream_id));
  CloseActiveStreamEntry(stream_id, status);
}

void SpdySession::CloseActiveStreamEntry(uint32_t stream_id, int status) {
  auto it = active_streams_.find(stream_id);
  std::unique_ptr<SpdyStream> stream = std::move(it->second);
  active_streams_.erase(it);
  priority_dependencies_.OnStreamDestruction(stream_id);
  DeleteStream(std::move(stream), status);
  if (is_active()) return;
  if (availability_state_ == STATE_GOING_AWAY) {
    DrainSession(OK, "Finished going away");
  }
}

void SpdySession::CloseCreatedStream(const base::WeakHandle<SpdyStream>& stream,
                                     int status) {
  CHECK(stream);
  auto it = created_streams_.find(stream.get());
  CHECK(it != created_streams_.end());
  std::unique_ptr<SpdyStream> owned = std::move(it->second);
  created_streams_.erase(it);
  DeleteStream(std::move(owned), status);
}

void SpdySession::DeleteStream(std::unique_ptr<SpdyStream> stream,
                               int status) {
  if (in_flight_write_stream_.get() == stream.get()) {
    // The write still completes; only the stream no longer hears of it.
    in_flight_write_stream_.reset();
  }
  write_queue_.RemovePendingWritesForStream(stream.get());
  if (stream->detect_broken_connection()) DisableBrokenConnectionDetection();
  stream->OnClose(status);
  if (IsAvailable()) ProcessPendingStreamRequests();
}

void SpdySession::ResetStream(uint32_t stream_id, NetError error,
                              const std::string& description) {
  SpdyStream* stream = GetActiveStream(stream_id);
  CHECK(stream);
  SpdyErrorCode code = SpdyErrorCode::PROTOCOL_ERROR;
  switch (error) {
    case ERR_FAILED: code = SpdyErrorCode::INTERNAL_ERROR; break;
    case ERR_ABORTED: code = SpdyErrorCode::CANCEL; break;
    case ERR_HTTP2_FLOW_CONTROL_ERROR:
      code = SpdyErrorCode::FLOW_CONTROL_ERROR;
      break;
    case ERR_TIMED_OUT: code = SpdyErrorCode::REFUSED_STREAM; break;
    case ERR_HTTP2_STREAM_CLOSED: code = SpdyErrorCode::STREAM_CLOSED; break;
    default: break;
  }
  EnqueueResetStreamFrame(stream_id, stream->priority(), code, description);
  if (IsStreamActive(stream_id)) CloseActiveStreamEntry(stream_id, error);
}

void SpdySession::OnStreamWindowUpdate(uint32_t stream_id, uint32_t delta) {
  SpdyStream* stream = GetActiveStream(stream_id);
  if (!stream) {
    LOG(WARNING) << "Received WINDOW_UPDATE for invalid stream "
                 << stream_id;
    return;
  }
  if (delta < 1) {
    ResetStream(stream_id, ERR_HTTP2_FLOW_CONTROL_ERROR,
                "Received WINDOW_UPDATE with an invalid delta_window_size.");
    return;
  }
  stream->IncreaseSendWindowSize(static_cast<int32_t>(delta));
}

void SpdySession::LogStreamAbandoned(const SpdyStream& stream,
                                     NetError status) {
  LogStreamError(stream, status, "Abandoned.");
}

void SpdySession::LogStreamError(const SpdyStream& stream, NetError error,
                                 const char* description) {
  if (!stream.net_log().IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream.stream_id()));
  params.SetInt("net_error", error);
  params.SetCString("description", description);
  stream.net_log().net_log()->AddEntryNow(
      NetLogEventType::HTTP2_STREAM_ERROR, stream.net_log().source(),
      NetLogEventPhase::NONE, std::move(params));
}

// Frames of streams.

void SpdySession::EnqueueStreamWrite(
    const base::WeakHandle<SpdyStream>& stream, SpdyFrameType frame_type,
    std::unique_ptr<SpdyBufferProducer> producer) {
  CHECK(stream);
  EnqueueWrite(stream->priority(), static_cast<uint8_t>(frame_type),
               std::move(producer), stream, stream->traffic_annotation());
}

std::unique_ptr<std::string> SpdySession::CreateHeaders(
    uint32_t stream_id, NetRequestPriority priority, bool fin,
    Http2HeaderBlock headers, NetLogSource source_dependency) {
  CHECK(IsStreamActive(stream_id));
  SendPrefacePingIfNeeded();
  const SpdyPriority spdy_priority =
      static_cast<SpdyPriority>(5 - static_cast<int>(priority));
  SpdyHeadersIR ir;
  ir.stream_id = stream_id;
  ir.fin = fin;
  ir.has_priority = true;
  priority_dependencies_.OnStreamCreation(stream_id, spdy_priority,
                                          &ir.parent_stream_id, &ir.weight,
                                          &ir.exclusive);
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP2_SESSION_SEND_HEADERS, net_log_.source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
          base::DictValue params = HttpHeaderBlockNetLogParams(headers, mode);
          params.SetBool("fin", fin);
          params.SetInt("stream_id", static_cast<int32_t>(stream_id));
          params.SetBool("has_priority", true);
          params.SetInt("parent_stream_id",
                        static_cast<int32_t>(ir.parent_stream_id));
          params.SetInt("weight", ir.weight);
          params.SetBool("exclusive", ir.exclusive);
          if (source_dependency.IsValid()) {
            params.SetInt("source_dependency",
                          static_cast<int32_t>(source_dependency.id));
          }
          return params;
        });
  }
  ir.header_block = std::move(headers);
  ++streams_initiated_count_;
  return buffered_spdy_framer_->SerializeFrame(ir);
}

std::unique_ptr<SpdyBuffer> SpdySession::CreateDataBuffer(
    uint32_t stream_id, const char* data, size_t length, bool fin,
    size_t* effective_length, bool* end_stream) {
  if (IsDraining()) return nullptr;
  SpdyStream* stream = GetActiveStream(stream_id);
  CHECK(stream);
  size_t effective = std::min<size_t>(length, 16384 - kFrameHeaderSize);
  base::RecordHistogramExactLinear(
      "Net.SpdyFrameStreamAndSessionFlowControlState",
      2 * (session_send_window_size_ == 0) + (stream->send_window_size() <= 0),
      4);
  if (stream->send_window_size() <= 0) {
    stream->set_send_stalled_by_flow_control(true);
    QueueSendStalledStream(*stream);
    net_log_.AddEventWithIntParams(
        NetLogEventType::HTTP2_SESSION_STREAM_STALLED_BY_STREAM_SEND_WINDOW,
        "stream_id", static_cast<int>(stream_id));
    return nullptr;
  }
  effective = std::min(effective,
                       static_cast<size_t>(stream->send_window_size()));
  if (session_send_window_size_ == 0) {
    stream->set_send_stalled_by_flow_control(true);
    QueueSendStalledStream(*stream);
    net_log_.AddEventWithIntParams(
        NetLogEventType::HTTP2_SESSION_STREAM_STALLED_BY_SESSION_SEND_WINDOW,
        "stream_id", static_cast<int>(stream_id));
    return nullptr;
  }
  effective = std::min(effective,
                       static_cast<size_t>(session_send_window_size_));
  // END_STREAM only goes with the last byte.
  if (effective < length) fin = false;
  if (effective > 0) SendPrefacePingIfNeeded();
  auto buffer = std::make_unique<SpdyBuffer>(
      buffered_spdy_framer_->CreateDataFrame(stream_id, data, effective,
                                             fin ? 1 : 0));
  if (effective > 0) {
    session_send_window_size_ -= static_cast<int32_t>(effective);
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetInt("delta", -static_cast<int32_t>(effective));
      params.SetInt("window_size", session_send_window_size_);
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::HTTP2_SESSION_UPDATE_SEND_WINDOW,
          net_log_.source(), NetLogEventPhase::NONE, std::move(params));
    }
    buffer->AddConsumeCallback(base::BindReusable(
        &SpdySession::OnWriteBufferConsumed, GetWeakHandle(), effective));
  }
  *effective_length = effective;
  *end_stream = fin;
  return buffer;
}

void SpdySession::LogSendData(uint32_t stream_id, size_t size, bool fin) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id));
  params.SetInt("size", static_cast<int32_t>(size));
  params.SetBool("fin", fin);
  net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_SEND_DATA,
                                  net_log_.source(), NetLogEventPhase::NONE,
                                  std::move(params));
}

void SpdySession::EnqueueGreasedFrame(
    const base::WeakHandle<SpdyStream>& stream) {
  if (IsDraining() || !greased_http2_frame_ || !stream) return;
  const GreasedHttp2Frame& grease = *greased_http2_frame_;
  auto buffer = std::make_unique<SpdyBuffer>(
      buffered_spdy_framer_->SerializeFrame(SpdyUnknownIR{
          stream->stream_id(), grease.type, grease.flags, grease.payload}));
  EnqueueWrite(stream->priority(), grease.type,
               std::make_unique<SimpleBufferProducer>(std::move(buffer)),
               stream, stream->traffic_annotation());
}

void SpdySession::OnWriteBufferConsumed(size_t frame_payload_size,
                                        size_t consume_size,
                                        SpdyBuffer::ConsumeSource source) {
  // Payload dropped unsent never reached the peer's window.
  if (source != SpdyBuffer::DISCARD) return;
  size_t restored = std::min(frame_payload_size, consume_size);
  if (restored > 0) IncreaseSendWindowSize(static_cast<int32_t>(restored));
}

void SpdySession::SendStreamWindowUpdate(uint32_t stream_id, uint32_t delta) {
  SpdyStream* stream = GetActiveStream(stream_id);
  CHECK(stream);
  SendWindowUpdateFrame(stream_id, delta, stream->priority());
}

void SpdySession::UpdateStreamPriority(SpdyStream* stream,
                                       NetRequestPriority old_priority,
                                       NetRequestPriority new_priority) {
  write_queue_.ChangePriorityOfWritesForStream(stream, old_priority,
                                               new_priority);
  if (deprecate_http2_priorities_ || stream->stream_id() == 0 ||
      base::IsFeatureEnabled(kAvoidH2Reprioritization)) {
    return;
  }
  for (const auto& update : priority_dependencies_.OnStreamUpdate(
           stream->stream_id(),
           static_cast<SpdyPriority>(5 - static_cast<int>(new_priority)))) {
    EnqueuePriorityFrame(update.id, update.parent_stream_id, update.weight,
                         update.exclusive);
  }
}

void SpdySession::EnqueuePriorityFrame(uint32_t stream_id,
                                       uint32_t dependency_id, int weight,
                                       bool exclusive) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int>(stream_id));
    params.SetInt("parent_stream_id", static_cast<int>(dependency_id));
    params.SetInt("weight", weight);
    params.SetBool("exclusive", exclusive);
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_STREAM_SEND_PRIORITY, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  // Ahead of everything, and not counted against the capped-frame limit.
  auto buffer = std::make_unique<SpdyBuffer>(buffered_spdy_framer_->CreatePriority(
      stream_id, dependency_id, weight, exclusive));
  EnqueueWrite(NetRequestPriority::HIGHEST,
               static_cast<uint8_t>(SpdyFrameType::PRIORITY),
               std::make_unique<SimpleBufferProducer>(std::move(buffer)), {},
               TrafficAnnotation{});
}

void SpdySession::UpdateStreamsSendWindowSize(int32_t delta) {
  for (auto& [id, stream] : active_streams_) {
    if (!stream->AdjustSendWindowSize(delta)) {
      DoDrainSessionAsync(
          ERR_HTTP2_FLOW_CONTROL_ERROR,
          "New spdy::SETTINGS_INITIAL_WINDOW_SIZE value overflows "
          "flow control window of stream " +
              std::to_string(id) + ".");
      return;
    }
  }
  for (auto& [raw, stream] : created_streams_) {
    if (!stream->AdjustSendWindowSize(delta)) {
      DoDrainSessionAsync(
          ERR_HTTP2_FLOW_CONTROL_ERROR,
          "New spdy::SETTINGS_INITIAL_WINDOW_SIZE value overflows "
          "flow control window of stream " +
              std::to_string(raw->stream_id()) + ".");
      return;
    }
  }
}

void SpdySession::QueueSendStalledStream(const SpdyStream& stream) {
  const int index = static_cast<int>(stream.priority());
  CHECK(index >= 0 && index < 6);
  stream_send_unstall_queue_[index].push_back(stream.stream_id());
}

void SpdySession::ResumeSendStalledStreams() {
  std::vector<SpdyStream*> requeue;
  while (session_send_window_size_ != 0) {
    uint32_t id = 0;
    for (int i = 5; i >= 0 && id == 0; --i) {
      if (stream_send_unstall_queue_[i].empty()) continue;
      id = stream_send_unstall_queue_[i].front();
      stream_send_unstall_queue_[i].pop_front();
    }
    if (id == 0) break;
    SpdyStream* stream = GetActiveStream(id);
    if (!stream) continue;
    if (stream->PossiblyResumeIfSendStalled() == SpdyStream::Requeue) {
      requeue.push_back(stream);
    }
  }
  for (SpdyStream* stream : requeue) QueueSendStalledStream(*stream);
}

}  // namespace net
