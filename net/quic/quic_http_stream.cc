/*
 * Carries one HTTP request and its response over one QUIC stream. Callers register the request,
 * then initialize the stream, send the request, read the headers and read the body. Obtaining the
 * stream and sending run as steps of DoLoop, while the response is read by separate methods
 * outside the loop. These operations share a single callback slot, so one must finish before the
 * next begins. When the stream is let go, its counters and errors are copied into members, and the
 * final status is computed once and then kept, so both can still be asked for afterwards.
 */
#include "net/quic/quic_http_stream.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/http_connection_info.h"
#include "net/spdy/spdy_http_utils.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

// Load flag: the request's stream never moves to a cellular network.
constexpr int32_t kLoadDisableConnectionMigrationToCellular = 0x1000;

// QUIC stream errors a stream is reset with.
constexpr QuicRstStreamErrorCode kStreamErrorProcessing =
    static_cast<QuicRstStreamErrorCode>(1);

}  // namespace

// Version 0 maps to the unknown protocol, but a version without a case stops the process at the
// CHECK. A newly supported version therefore needs a case here before a response can arrive over
// it; the return after the CHECK just completes the function.
int32_t ConnectionInfoFromQuicVersion(QuicVersion version) {
  // Transport versions: 46, draft 29 (73), RFC 9000 (80), version 2's
  // draft 8 (82) and the value reserved for negotiation (999).
  switch (version) {
    case 0:
      return connection_protocol::kQuicUnknownVersion;
    case 46:
      return connection_protocol::kQuic46;
    case 73:
      return connection_protocol::kQuicDraft29;
    case kQuicVersionRfcV1:
      return connection_protocol::kQuicRfcV1;
    case 82:
      return connection_protocol::kQuic2Draft8;
    case 999:
      return connection_protocol::kQuic999;
  }
  CHECK(false) << "no connection protocol for QUIC version " << version;
  return 0;
}

// Extends the header parameters, already filtered for the capture mode, with the priority and
// stream id. The priority is a variant of two kinds; std::get in the else branch would throw if a
// third kind were added and not handled.
base::DictValue QuicRequestNetLogParams(QuicStreamId stream_id,
                                        const Http2HeaderBlock& headers,
                                        NetLogCaptureMode mode,
                                        const QuicStreamPriority& priority) {
  base::DictValue dict = HttpHeaderBlockNetLogParams(headers, mode);
  if (const auto* http = std::get_if<HttpStreamPriority>(&priority)) {
    dict.SetString("quic_priority_type", "http");
    dict.SetInt("quic_priority_urgency", http->urgency);
    dict.SetBool("quic_priority_incremental", http->incremental);
  } else {
    const auto& web_transport = std::get<WebTransportStreamPriority>(priority);
    dict.SetString("quic_priority_type", "web_transport");
    dict.SetInt("web_transport_session_id",
                static_cast<int32_t>(web_transport.session_id));
    // A double holds whole numbers exactly up to 2^53, a far wider range than the int used for the
    // session id.
    dict.SetDouble("web_transport_send_group_number",
                   static_cast<double>(web_transport.send_group_number));
    dict.SetDouble("web_transport_send_order",
                   static_cast<double>(web_transport.send_order));
  }
  dict.SetInt("quic_stream_id", static_cast<int32_t>(stream_id));
  return dict;
}

// Reverses the scale: request priorities grow with importance, whereas urgency 0 is the most
// urgent. HIGHEST gives 0, and a priority two steps below it gives 2.
int QuicPriorityFor(NetRequestPriority priority) {
  return static_cast<int>(NetRequestPriority::HIGHEST) -
         static_cast<int>(priority);
}

// The handle is moved into the base class first, so it has to be read back through session(); the
// parameter is already empty by then. The cast relies on the base returning that same handle.
QuicHttpStream::QuicHttpStream(std::unique_ptr<QuicClientSession::Handle> session,
                               std::set<std::string> dns_aliases)
    : MultiplexedHttpStream(std::move(session)),
      quic_session_(static_cast<QuicClientSession::Handle*>(this->session())),
      dns_aliases_(std::move(dns_aliases)) {}

// Destruction inside DoLoop would leave the running loop working on freed members, hence the
// CHECK. Close then cancels a stream that is still held.
QuicHttpStream::~QuicHttpStream() {
  CHECK(!in_loop_) << "a stream is not destroyed from inside its loop";
  Close(false);
}

// Keeps the pointer without copying the request, so the request must stay alive until
// ReadResponseBody drops the pointer. SendRequest dereferences it unchecked, which makes this call
// a precondition there.
void QuicHttpStream::RegisterRequest(const HttpRequestInfo* request_info) {
  request_info_ = request_info;
}

// Obtains the stream and sends nothing of the request yet. The loop runs kRequestStream and
// kRequestStreamComplete, then stops because the latter sets no further state. The callback is
// stored just for ERR_IO_PENDING; any other result is returned directly and the callback is not
// run.
int QuicHttpStream::InitializeStream(bool can_send_early,
                                     NetRequestPriority priority,
                                     const SourcedNetLog& net_log,
                                     NetCompletionCallback callback) {
  CHECK(!callback_) << "one operation at a time";
  if (!quic_session_->IsConnected()) return GetResponseStatus();
  stream_net_log_ = net_log;
  stream_net_log_.AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_REQUEST_BOUND_TO_QUIC_SESSION,
      quic_session_->net_log().source());
  stream_net_log_.AddEventWithIntParams(
      NetLogEventType::QUIC_CONNECTION_MIGRATION_MODE, "connection_migration_mode",
      quic_session_->session()->MigrationMode());
  can_send_early_ = can_send_early;
  request_time_ = base::WallClockNow();
  priority_ = priority;
  SaveSSLInfo();
  next_state_ = State::kRequestStream;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return MapStreamError(rv);
}

// Usable once per object, since the body and response pointers it checks stay set. The response
// must outlive the reading of the headers, which fills it in later through response_info_.
int QuicHttpStream::SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback) {
  CHECK(!request_body_stream_ && !response_info_ && !callback_);
  CHECK(callback && response) << "a request needs a response to fill";
  if (!stream_ || !quic_session_->IsConnected()) return GetResponseStatus();
  RequestToHttp2Headers(*request_info_, priority_, request_headers,
                        &request_headers_);
  request_body_stream_ = request_info_->upload_data_stream.get();
  if (request_body_stream_) {
    // The buffer fits the body but is held between the two limits, so an empty body still gets
    // kMinBodyChunk bytes, and one larger than kMaxBodyChunk is sent in several rounds of reading
    // and writing.
    const uint64_t size = request_body_stream_->size();
    const int chunk = static_cast<int>(std::clamp<uint64_t>(
        size, kMinBodyChunk, kMaxBodyChunk));
    raw_body_buffer_ = SizedNetBuffer::Create(chunk);
    body_bytes_pending_ = 0;
  }
  response_info_ = response;
  if (const int rv = quic_session_->GetPeerAddress(&response->remote_endpoint);
      rv != OK) {
    return rv;
  }
  next_state_ = State::kSetRequestPriority;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  // Callers expect OK or an error, so a positive byte count is not passed on.
  return rv > 0 ? OK : MapStreamError(rv);
}

// Runs steps until one waits, ends or reaches kOpen, feeding the result of each step into the
// next. A request without a body passes kSetRequestPriority, kSendHeaders and
// kSendHeadersComplete, then stops at kOpen with OK. A step that waits has already set the state
// that takes its result, so OnIOComplete can resume there.
int QuicHttpStream::DoLoop(int rv) {
  CHECK(!in_loop_) << "the stream's loop is not re-entered";
  in_loop_ = true;
  // Held for the whole loop so that what successive steps write, such as headers and the first
  // body chunk, can share packets.
  std::unique_ptr<QuicPacketBundler> bundler = quic_session_->CreatePacketBundler();
  do {
    // The state is cleared before the step runs, so a step that fails and sets nothing ends the
    // loop by itself.
    const State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kRequestStream:
        CHECK_EQ(rv, OK);
        next_state_ = State::kRequestStreamComplete;
        // The first argument is the inverse of can_send_early_. Without a registered request the
        // annotation is 0.
        rv = quic_session_->RequestStream(
            !can_send_early_,
            base::BindSingleUse(&QuicHttpStream::OnIOComplete,
                                weak_factory_.GetWeakHandle()),
            request_info_ ? request_info_->traffic_annotation_hash : 0);
        break;
      case State::kRequestStreamComplete:
        rv = DoRequestStreamComplete(rv);
        break;
      case State::kSetRequestPriority:
        CHECK_EQ(rv, OK);
        DoSetRequestPriority();
        break;
      case State::kSendHeaders:
        CHECK_EQ(rv, OK);
        rv = DoSendHeaders();
        break;
      case State::kSendHeadersComplete:
        // On a failed write the state stays kNone, so the loop ends and returns the error.
        if (rv < 0) break;
        next_state_ = request_body_stream_ ? State::kReadRequestBody : State::kOpen;
        rv = OK;
        break;
      case State::kReadRequestBody:
        CHECK_EQ(rv, OK);
        rv = DoReadRequestBody();
        break;
      case State::kReadRequestBodyComplete:
        rv = DoReadRequestBodyComplete(rv);
        break;
      case State::kSendBody:
        CHECK_EQ(rv, OK);
        rv = DoSendBody();
        break;
      case State::kSendBodyComplete:
        rv = DoSendBodyComplete(rv);
        break;
      case State::kOpen:
      case State::kNone:
        CHECK(false) << "no step for this state";
    }
  } while (next_state_ != State::kNone && next_state_ != State::kOpen &&
           rv != ERR_IO_PENDING);
  in_loop_ = false;
  return rv;
}

// A failure is stored in session_error_ before the status is computed, because GetResponseStatus
// keeps its first answer. The caller gets that error, or ERR_QUIC_HANDSHAKE_FAILED if the 1-RTT
// keys are not available.
int QuicHttpStream::DoRequestStreamComplete(int rv) {
  if (rv != OK) {
    session_error_ = rv;
    return GetResponseStatus();
  }
  stream_ = quic_session_->ReleaseStream();
  stream_limit_pending_delay_ = quic_session_->stream_limit_pending_delay();
  // A granted stream may already have closed by the time it is picked up, so success of the
  // request alone is not enough.
  if (!stream_ || !stream_->IsOpen()) {
    session_error_ = ERR_CONNECTION_CLOSED;
    return GetResponseStatus();
  }
  if (request_info_ &&
      (request_info_->load_flags & kLoadDisableConnectionMigrationToCellular)) {
    stream_->DisableMigrationToCellular();
  }
  return OK;
}

// Shared by the stream and the log entry, so both show the same priority. Without a registered
// request the incremental flag is false.
HttpStreamPriority QuicHttpStream::StreamPriority() const {
  return {QuicPriorityFor(priority_),
          request_info_ && request_info_->priority_incremental};
}

void QuicHttpStream::DoSetRequestPriority() {
  // Set before the headers are written, so that the first bytes already go out with this priority.
  stream_->SetPriority(StreamPriority());
  next_state_ = State::kSendHeaders;
}

int QuicHttpStream::DoSendHeaders() {
  // The log entry and the headers callback must come before WriteHeaders, which takes the header
  // block away by move.
  if (stream_net_log_.IsCapturing()) {
    const QuicStreamId stream_id = stream_->StreamId();
    const HttpStreamPriority priority = StreamPriority();
    stream_net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP_TRANSACTION_QUIC_SEND_REQUEST_HEADERS,
        stream_net_log_.source(), NetLogEventPhase::NONE,
        [&](NetLogCaptureMode mode) {
          return QuicRequestNetLogParams(stream_id, request_headers_, mode,
                                         priority);
        });
  }
  DispatchRequestHeadersCallback(request_headers_);
  next_state_ = State::kSendHeadersComplete;
  // The end of the stream is sent with the headers just when there is no body; otherwise the last
  // body write carries it.
  const int rv = stream_->WriteHeaders(std::move(request_headers_),
                                       /*fin=*/request_body_stream_ == nullptr);
  // A moved-from block has an unspecified content, so it is replaced by an empty one.
  request_headers_ = Http2HeaderBlock();
  if (rv > 0) headers_bytes_sent_ += rv;
  return rv;
}

// A read that finishes at once lets the loop go straight on; a pending one comes back through
// OnIOComplete.
int QuicHttpStream::DoReadRequestBody() {
  next_state_ = State::kReadRequestBodyComplete;
  return request_body_stream_->Read(
      raw_body_buffer_.get(), raw_body_buffer_->size(),
      base::BindSingleUse(&QuicHttpStream::OnIOComplete,
                          weak_factory_.GetWeakHandle()));
}

// If the body cannot be read, the request can never be completed, so the stream is reset towards
// the peer before it is released. Otherwise the byte count becomes the pending amount, and the
// offset returns to 0 because each read fills the buffer from its start.
int QuicHttpStream::DoReadRequestBodyComplete(int rv) {
  if (rv < 0) {
    stream_->Reset(kStreamErrorProcessing);
    ResetStream();
    return rv;
  }
  body_bytes_pending_ = rv;
  body_bytes_offset_ = 0;
  next_state_ = State::kSendBody;
  return OK;
}

int QuicHttpStream::DoSendBody() {
  if (!stream_) return ERR_UNEXPECTED;
  const bool eof = request_body_stream_->IsEOF();
  // With no bytes and no end there is nothing to write. At the end, however, a write of 0 bytes
  // still takes place, because it carries the end of the stream.
  if (!eof && body_bytes_pending_ == 0) {
    next_state_ = State::kOpen;
    return OK;
  }
  next_state_ = State::kSendBodyComplete;
  // The view points into raw_body_buffer_, which is not refilled until this write has completed
  // and the loop has returned to kReadRequestBody.
  return stream_->WriteStreamData(
      std::string_view(raw_body_buffer_->data() + body_bytes_offset_,
                       static_cast<size_t>(body_bytes_pending_)),
      eof,
      base::BindSingleUse(&QuicHttpStream::OnIOComplete,
                          weak_factory_.GetWeakHandle()));
}

// Chooses between another round and kOpen. With a 16-byte buffer, for example, a 40-byte body
// takes writes of 16, 16 and 8 bytes if each read fills the buffer, and the last one finds the
// end.
int QuicHttpStream::DoSendBodyComplete(int rv) {
  if (rv < 0) return rv;
  body_bytes_offset_ += body_bytes_pending_;
  body_bytes_pending_ = 0;
  next_state_ = request_body_stream_->IsEOF() ? State::kOpen
                                              : State::kReadRequestBody;
  return OK;
}

// Common completion for the stream request, the body reads and the body writes. The caller hears
// back once, when the loop no longer waits.
void QuicHttpStream::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  if (rv != ERR_IO_PENDING && callback_) DoCallback(rv);
}

// May be called again after an informational response to get the final headers. Once the final
// ones are in, a repeated call returns OK without counting their bytes or processing them twice.
int QuicHttpStream::ReadResponseHeaders(NetCompletionCallback callback) {
  CHECK(!callback_ && callback);
  if (!stream_) return GetResponseStatus();
  const int rv = stream_->ReadInitialHeaders(
      &response_header_block_,
      base::BindSingleUse(&QuicHttpStream::OnReadResponseHeadersComplete,
                          weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  if (rv < 0) return MapStreamError(rv);
  if (response_headers_received_) return OK;
  headers_bytes_received_ += rv;
  return ProcessResponseHeaders();
}

// Does for a late result what ReadResponseHeaders does for an immediate one; zero and errors skip
// processing and go to the callback as they are.
void QuicHttpStream::OnReadResponseHeadersComplete(int rv) {
  if (rv > 0) {
    headers_bytes_received_ += rv;
    rv = ProcessResponseHeaders();
  }
  if (rv != ERR_IO_PENDING && callback_) DoCallback(rv);
}

int QuicHttpStream::ProcessResponseHeaders() {
  const NetError converted =
      Http2HeadersToResponse(response_header_block_, response_info_);
  static base::HistogramHandle success_histogram;
  base::RecordHistogramBoolean(success_histogram,
                               "Net.QuicHttpStream.ProcessResponseHeaderSuccess",
                               converted == OK);
  if (converted != OK) return ERR_QUIC_PROTOCOL_ERROR;
  // An early-hints response leaves response_headers_received_ false, so the caller can read again.
  // Its bytes leave the count: after 60 bytes of hints and 140 of final headers the total is 140.
  if (response_info_->headers->response_code() == 103) {
    // The final headers follow.
    headers_bytes_received_ = 0;
    return OK;
  }
  response_info_->connection_info =
      ConnectionInfoFromQuicVersion(quic_session_->GetQuicVersion());
  response_info_->was_alpn_negotiated = true;
  response_info_->alpn_negotiated_protocol =
      std::string(ConnectionProtocolName(response_info_->connection_info));
  response_info_->response_time = base::WallClockNow();
  response_info_->original_response_time = response_info_->response_time;
  response_info_->request_time = request_time_;
  response_headers_received_ = true;
  // Copied now because load timing may be asked for after the stream has been released.
  connect_timing_ = quic_session_->GetConnectTiming();
  // Posted, not called, so that reading trailers starts after the caller has the result of the
  // headers.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&QuicHttpStream::ReadTrailingHeaders,
                                     weak_factory_.GetWeakHandle()));
  // The response can already be complete here, for instance with no body. session_error_ has to be
  // OK before GetResponseStatus fixes the status, and both come before the stream is told that its
  // end was read, so a later connection error does not replace the success.
  if (stream_->IsDoneReading()) {
    session_error_ = OK;
    GetResponseStatus();
    stream_->OnFinRead();
  }
  return OK;
}

void QuicHttpStream::ReadTrailingHeaders() {
  // The stream may have been released between posting this task and running it.
  if (!stream_) return;
  const int rv = stream_->ReadTrailingHeaders(
      &trailing_header_block_,
      base::BindSingleUse(&QuicHttpStream::OnReadTrailingHeadersComplete,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) OnReadTrailingHeadersComplete(rv);
}

// Trailer bytes count as header bytes. If they finish the response, the status becomes OK,
// overriding an earlier one, but the stream is kept until the body is read or Close is called.
void QuicHttpStream::OnReadTrailingHeadersComplete(int rv) {
  if (rv > 0) headers_bytes_received_ += rv;
  if (stream_ && stream_->IsDoneReading()) {
    stream_->OnFinRead();
    has_response_status_ = true;
    response_status_ = OK;
  }
}

int QuicHttpStream::ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) {
  CHECK(!callback_ && callback && !user_buffer_);
  // The request is not needed past this point, and dropping the pointer lets the caller free it.
  // Methods that use it afterwards must allow for null.
  request_info_ = nullptr;
  if (!stream_) return GetResponseStatus();
  // Nothing is left to read, so this returns 0, the end of the body, and releases the stream.
  if (stream_->IsDoneReading()) return HandleReadComplete(OK);
  const int rv = stream_->ReadBody(
      buf, buf_len,
      base::BindSingleUse(&QuicHttpStream::OnReadBodyComplete,
                          weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    // Holds a reference to the buffer so that it outlives the pending read even if the caller
    // drops its own.
    user_buffer_ = NetBufferRef<NetBuffer>(buf);
    user_buffer_len_ = buf_len;
    return ERR_IO_PENDING;
  }
  if (rv < 0) return MapStreamError(rv);
  return HandleReadComplete(rv);
}

void QuicHttpStream::OnReadBodyComplete(int rv) {
  // Cleared before the callback runs, because the callback may start the next read, and
  // ReadResponseBody checks that no buffer is held.
  user_buffer_ = NetBufferRef<NetBuffer>();
  user_buffer_len_ = 0;
  rv = HandleReadComplete(rv);
  DoCallback(rv);
}

// Releases the stream as soon as the last bytes are handed over, yet returns their count
// unchanged. If a 500-byte body arrives in one read together with its end, this returns 500, and
// the next ReadResponseBody finds no stream and returns the stored OK, which is 0.
int QuicHttpStream::HandleReadComplete(int rv) {
  if (stream_ && stream_->IsDoneReading()) {
    stream_->OnFinRead();
    has_response_status_ = true;
    response_status_ = OK;
    ResetStream();
  }
  return rv;
}

// The flag is ignored. GetResponseStatus keeps an earlier status, so closing after a complete
// response still leaves OK, and ERR_ABORTED applies when no status was fixed before. A second call
// finds no stream to reset.
void QuicHttpStream::Close(bool) {
  session_error_ = ERR_ABORTED;
  GetResponseStatus();
  if (stream_) stream_->Reset(QUIC_STREAM_CANCELLED);
  ResetStream();
}

// kOpen also requires the request to have been sent in full, so an early complete response is not
// reported as complete while the body is still going out.
bool QuicHttpStream::IsResponseBodyComplete() const {
  return next_state_ == State::kOpen && (!stream_ || stream_->IsDoneReading());
}

std::optional<int32_t> QuicHttpStream::stream_traffic_annotation_for_testing()
    const {
  if (!stream_) return std::nullopt;
  return stream_->TrafficAnnotation();
}

bool QuicHttpStream::IsConnectionReused() const {
  // Once the stream is gone there is no connection this request holds.
  return stream_ && !stream_->IsFirstStream();
}

// Header bytes are counted here and added to the stream's body bytes. After release the copy made
// by ResetStream stands in for the live counter, so the total does not drop.
int64_t QuicHttpStream::GetTotalReceivedBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->BytesConsumed()) +
                       headers_bytes_received_
                 : closed_stream_received_bytes_ + headers_bytes_received_;
}

int64_t QuicHttpStream::GetTotalSentBytes() const {
  return stream_ ? static_cast<int64_t>(stream_->BytesWritten()) + headers_bytes_sent_
                 : closed_stream_sent_bytes_ + headers_bytes_sent_;
}

bool QuicHttpStream::GetAlternativeService(
    AlternativeService* alternative_service) const {
  const url::SchemeHostPortTuple& destination = quic_session_->destination();
  *alternative_service = AlternativeService(
      NextProto::kProtoQUIC, destination.host(), destination.port());
  return true;
}

bool QuicHttpStream::GetLoadTimingInfo(LoadTimingRecord* load_timing) const {
  // The first stream on a connection is the one that waited for it to be set up, so it alone
  // reports connect timing; later streams report a reused socket.
  const bool first = stream_ ? stream_->IsFirstStream() : closed_is_first_stream_;
  if (stream_) {
    load_timing->socket_log_id = stream_->net_log().source().id;
    load_timing->first_early_hints_time = stream_->FirstEarlyHintsTime();
    load_timing->receive_non_informational_headers_start =
        stream_->HeadersReceivedStartTime();
    // The earliest headers of either kind count: early hints if they came, otherwise the final
    // headers.
    load_timing->receive_headers_start =
        load_timing->first_early_hints_time.IsNull()
            ? load_timing->receive_non_informational_headers_start
            : load_timing->first_early_hints_time;
  }
  load_timing->socket_reused = !first;
  if (first) load_timing->connect_timing = connect_timing_;
  return true;
}

void QuicHttpStream::FillLoadTimingDetails(
    HttpStreamInternalTiming* timing) const {
  CHECK(timing);
  // Leaves the output untouched once the stream is released, whereas GetLoadTimingInfo still fills
  // in the reuse fields.
  if (!stream_) return;
  timing->first_early_hints = stream_->FirstEarlyHintsTime();
  timing->non_informational_response_start = stream_->HeadersReceivedStartTime();
  timing->first_response_start = timing->first_early_hints.IsNull()
                                     ? timing->non_informational_response_start
                                     : timing->first_early_hints;
  timing->stream_limit_pending_delay = stream_limit_pending_delay_;
}

void QuicHttpStream::PopulateNetErrorDetails(NetErrorDetails* details) {
  details->connection_info =
      ConnectionInfoFromQuicVersion(quic_session_->GetQuicVersion());
  quic_session_->PopulateNetErrorDetails(details);
  // Runs after the session has filled the details, so an actual error on the stream replaces the
  // session's value. Without 1-RTT keys the session's value stands.
  if (quic_session_->OneRttKeysAvailable() && stream_ &&
      stream_->ConnectionError() != QUIC_NO_ERROR) {
    details->quic_connection_error = stream_->ConnectionError();
  }
}

void QuicHttpStream::SetRequestIdempotency(Idempotency idempotency) {
  // Has no effect before InitializeStream has obtained a stream or after its release.
  if (stream_) stream_->SetIdempotency(static_cast<int32_t>(idempotency));
}

// Errors come from the live stream or from the copies made at its release; the network counters
// are read from the session at the time of the call.
std::optional<QuicErrorDetails> QuicHttpStream::GetQuicErrorDetails() const {
  QuicErrorDetails details;
  details.connection_error =
      static_cast<int32_t>(stream_ ? stream_->ConnectionError() : connection_error_);
  details.stream_error =
      static_cast<int32_t>(stream_ ? stream_->StreamError() : stream_error_);
  details.connection_wire_error =
      stream_ ? stream_->ConnectionWireError() : connection_wire_error_;
  details.ietf_application_error =
      stream_ ? stream_->ApplicationError() : ietf_application_error_;
  const NetworkNotificationCounts counts = quic_session_->GetErrorCounters();
  details.network_made_default = counts.network_made_default;
  details.network_disconnected = counts.network_disconnected;
  details.network_connected = counts.network_connected;
  details.path_degrading = counts.path_degrading;
  return details;
}

std::string_view QuicHttpStream::GetAcceptChViaAlps() const {
  if (!request_info_) return {};
  return session()->GetAcceptChViaAlps(url::SchemeHostPortTuple(request_info_->url));
}

// The copies must be taken before the stream is dropped, as the getters fall back on them. The
// early return keeps a second call from touching the saved values, though the body stream is
// rewound each time one is set.
void QuicHttpStream::ResetStream() {
  if (request_body_stream_) request_body_stream_->Reset();
  if (!stream_) return;
  closed_stream_received_bytes_ = static_cast<int64_t>(stream_->BytesConsumed());
  closed_stream_sent_bytes_ = static_cast<int64_t>(stream_->BytesWritten());
  closed_is_first_stream_ = stream_->IsFirstStream();
  connection_error_ = stream_->ConnectionError();
  stream_error_ = stream_->StreamError();
  connection_wire_error_ = stream_->ConnectionWireError();
  ietf_application_error_ = stream_->ApplicationError();
  stream_.reset();
}

void QuicHttpStream::DoCallback(int rv) {
  CHECK(callback_ && !in_loop_);
  // Running the callback uses it up, so the slot is free for the next operation the caller may
  // start from inside it. The caller may also destroy this object there, so no member is touched
  // afterwards.
  std::move(callback_).Run(MapStreamError(rv));
}

// A protocol error before the 1-RTT keys exist is reported as a failed handshake; other codes pass
// unchanged.
int QuicHttpStream::MapStreamError(int rv) const {
  if (rv == ERR_QUIC_PROTOCOL_ERROR && !quic_session_->OneRttKeysAvailable())
    return ERR_QUIC_HANDSHAKE_FAILED;
  return rv;
}

// The first answer is kept, so code with a more specific cause has to set session_error_ before
// calling this.
int QuicHttpStream::GetResponseStatus() {
  if (!has_response_status_) {
    response_status_ = ComputeResponseStatus();
    has_response_status_ = true;
  }
  return response_status_;
}

// The order decides which cause is reported: missing keys first, then a recorded session error,
// with ERR_UNEXPECTED meaning none was recorded. With no response object SendRequest has not got
// far enough, which counts as a closed connection. What remains is sampled and reported as a
// protocol error.
int QuicHttpStream::ComputeResponseStatus() const {
  if (!quic_session_->OneRttKeysAvailable()) return ERR_QUIC_HANDSHAKE_FAILED;
  if (session_error_ != ERR_UNEXPECTED) return session_error_;
  if (!response_info_) return ERR_CONNECTION_CLOSED;
  base::RecordHistogramExactLinear("Net.QuicHttpStream.ResponseStatus",
                                   static_cast<int32_t>(stream_error_), 39);
  return ERR_QUIC_PROTOCOL_ERROR;
}

}  // namespace net
