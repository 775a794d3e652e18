/*
 * Runs one HTTP/2 stream between its session and a delegate: request headers and body go out,
 * response headers, data and trailers come in, and flow control is counted both ways. Sending is
 * asynchronous: a frame is queued on the session, and OnFrameWriteComplete then moves io_state_
 * on, queues the next piece of the body or tells the delegate. Receiving follows response_state_,
 * from headers through data to trailers, and input out of that order resets the stream. Calls into
 * the session can destroy the stream, so code that goes on after such a call first checks a weak
 * handle to itself.
 */
#include "net/spdy/spdy_stream.h"

#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "net/spdy/spdy_log_util.h"
#include "net/spdy/spdy_session.h"

namespace net {

namespace {

// Upper bound that OnFrameWriteComplete checks for the payload of a written DATA frame. The
// splitting itself happens in the session's CreateDataBuffer, so the two have to agree.
constexpr size_t kMaxDataPayload = 16384;

// The ":status" value as an integer; false when absent or not a number.
bool ParseStatus(const Http2HeaderBlock& headers, int* status,
                 std::string* error) {
  const std::string* value = headers.Find(":status");
  if (!value) {
    *error = "Response headers do not include :status.";
    return false;
  }
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, *status);
  // Comparing ptr with end rejects trailing characters: for "20x" from_chars succeeds with 20 but
  // stops at the "x". A number too large for an int fails through ec.
  if (ec != std::errc() || ptr != end || value->empty()) {
    *error = "Cannot parse :status.";
    return false;
  }
  return true;
}

}  // namespace

// The receive window starts full, at its maximum. The session is held weakly and may go away
// first, which is why many methods test session_ before using it.
SpdyStream::SpdyStream(SpdyStreamType type,
                       base::WeakHandle<SpdySession> session,
                       url::CanonicalURL url, NetRequestPriority priority,
                       int32_t initial_send_window_size,
                       int32_t max_recv_window_size, SourcedNetLog net_log,
                       TrafficAnnotation traffic_annotation,
                       bool detect_broken_connection)
    : type_(type),
      url_(std::move(url)),
      priority_(priority),
      send_window_size_(initial_send_window_size),
      max_recv_window_size_(max_recv_window_size),
      recv_window_size_(max_recv_window_size),
      session_(std::move(session)),
      net_log_(std::move(net_log)),
      traffic_annotation_(traffic_annotation),
      detect_broken_connection_(detect_broken_connection) {
  CHECK(type_ == SPDY_BIDIRECTIONAL_STREAM ||
        type_ == SPDY_REQUEST_RESPONSE_STREAM);
  CHECK(static_cast<int>(priority_) >= 0 && static_cast<int>(priority_) <= 5);
  // Starts the interval after which IncreaseRecvWindowSize sends even a small window update.
  last_recv_window_update_ = Now();
}

// Makes a stream without a session: Now() gives a null time, and the connection queries below give
// their fallback values.
SpdyStream::SpdyStream(NetRequestPriority priority)
    : SpdyStream(SPDY_REQUEST_RESPONSE_STREAM, {}, url::CanonicalURL(),
                 priority, 65535, 65535, SourcedNetLog(), {}, false) {}

SpdyStream::~SpdyStream() {
  // A write callback may not destroy the stream it runs on.
  CHECK(!write_handler_guard_);
}

base::MonotonicTime SpdyStream::Now() const {
  return session_ ? session_->clock()->Now() : base::MonotonicTime();
}

// The delegate can be set just once, and before the request headers are written, since
// OnFrameWriteComplete requires one as soon as they are.
void SpdyStream::SetDelegate(Delegate* delegate) {
  CHECK(!delegate_);
  CHECK(delegate);
  CHECK(io_state_ == STATE_IDLE || io_state_ == STATE_RESERVED_REMOTE);
  delegate_ = delegate;
}

// The delegate is cleared before the cancel, so an OnClose that results from it finds nobody to
// call.
void SpdyStream::DetachDelegate() {
  delegate_ = nullptr;
  if (!IsClosed()) CancelWithError(ERR_ABORTED);
}

// Only queues the request and always returns ERR_IO_PENDING; the delegate's OnHeadersSent reports
// the write. The frame is built later, in ProduceHeadersFrame, so the headers are kept in
// request_headers_ until then. With NO_MORE_DATA_TO_SEND the request has no body, and a later
// SendData would fail its first check.
int SpdyStream::SendRequestHeaders(Http2HeaderBlock headers,
                                   SpdySendStatus status) {
  CHECK(pending_send_status_ == MORE_DATA_TO_SEND);
  CHECK(!request_headers_valid_);
  CHECK(!pending_send_data_);
  CHECK(io_state_ == STATE_IDLE);
  // Logging has to come before the move below, which leaves `headers` without its contents.
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP_TRANSACTION_HTTP2_SEND_REQUEST_HEADERS,
        net_log_.source(), NetLogEventPhase::NONE,
        [&](NetLogCaptureMode mode) {
          return HttpHeaderBlockNetLogParams(headers, mode);
        });
  }
  request_headers_valid_ = true;
  request_headers_ = std::move(headers);
  pending_send_status_ = status;
  session_->EnqueueStreamWrite(
      GetWeakHandle(), SpdyFrameType::HEADERS,
      std::make_unique<HeadersBufferProducer>(GetWeakHandle()));
  return ERR_IO_PENDING;
}

// Takes one buffer at a time: the next call is allowed once OnFrameWriteComplete has dropped
// pending_send_data_, which it does before OnDataSent, so the delegate can send more from inside
// that callback. A length of zero is accepted only together with NO_MORE_DATA_TO_SEND, as
// QueueNextDataFrame checks.
void SpdyStream::SendData(NetBuffer* data, int length, SpdySendStatus status) {
  CHECK(pending_send_status_ == MORE_DATA_TO_SEND);
  CHECK(io_state_ == STATE_OPEN || io_state_ == STATE_HALF_CLOSED_REMOTE);
  CHECK(!pending_send_data_);
  CHECK(length >= 0);
  pending_send_data_ = NetBufferRef<NetBuffer>(data);
  pending_send_length_ = static_cast<size_t>(length);
  pending_send_offset_ = 0;
  pending_send_status_ = status;
  QueueNextDataFrame();
}

void SpdyStream::Close() {
  if (IsClosed()) return;
  // A stream id of zero means the stream is not active yet, so the session has to find it by its
  // handle rather than by id.
  if (stream_id_ != 0) {
    session_->CloseActiveStream(stream_id_, OK);
  } else {
    session_->CloseCreatedStream(GetWeakHandle(), OK);
  }
}

void SpdyStream::CancelWithError(NetError error) {
  if (IsClosed()) return;
  if (stream_id_ != 0) {
    session_->ResetStream(stream_id_, error, std::string());
  } else {
    session_->CloseCreatedStream(GetWeakHandle(), error);
  }
}

void SpdyStream::SetPriority(NetRequestPriority priority) {
  if (priority == priority_) return;
  // The session is told before priority_ changes, so during this call the stream still reports the
  // old value and both values are passed along.
  session_->UpdateStreamPriority(this, priority_, priority);
  priority_ = priority;
}

// Called through HeadersBufferProducer when the session wants the frame, by which time the stream
// must have its id. Reading priority_ this late means a SetPriority made while the request was
// queued still counts. The headers are moved out, so this works once per request.
std::unique_ptr<std::string> SpdyStream::ProduceHeadersFrame() {
  CHECK(io_state_ == STATE_IDLE);
  CHECK(request_headers_valid_);
  CHECK(stream_id_ != 0);
  NetLogSource source =
      delegate_ ? delegate_->SourceDependency() : NetLogSource();
  auto frame = session_->CreateHeaders(
      stream_id_, priority_, pending_send_status_ == NO_MORE_DATA_TO_SEND,
      std::move(request_headers_), source);
  request_headers_ = Http2HeaderBlock();
  request_headers_valid_ = false;
  send_time_ = Now();
  return frame;
}

std::unique_ptr<SpdyBuffer> HeadersBufferProducer::ProduceBuffer() {
  // The producer holds only a weak handle, so a queued HEADERS write must be dropped before its
  // stream is destroyed.
  CHECK(stream_);
  return std::make_unique<SpdyBuffer>(stream_->ProduceHeadersFrame());
}

// Receiving.

void SpdyStream::LogStreamError(NetError error,
                                const std::string& description) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id_));
  params.SetString("net_error", NetErrorToShortName(error));
  params.SetString("description", description);
  net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_STREAM_ERROR,
                                  net_log_.source(), NetLogEventPhase::NONE,
                                  std::move(params));
}

// Logs first, because ResetStream may destroy this stream. For the same reason callers return
// right after this call.
void SpdyStream::ResetWithError(NetError error,
                                const std::string& description) {
  LogStreamError(error, description);
  session_->ResetStream(stream_id_, error, description);
}

// Handles each header block by the state of the response. Informational blocks leave the state at
// READY_FOR_HEADERS, so several can precede the final one; the next block after the final one is
// taken as trailers, and one more after that is an error.
void SpdyStream::OnHeadersReceived(Http2HeaderBlock headers,
                                   base::WallTime response_time,
                                   base::MonotonicTime recv_first_byte_time) {
  switch (response_state_) {
    case READY_FOR_HEADERS: {
      int status = 0;
      std::string error;
      if (!ParseStatus(headers, &status, &error)) {
        ResetWithError(ERR_HTTP2_PROTOCOL_ERROR, error);
        return;
      }
      static base::HistogramHandle net_spdy_response_code_histogram;
      base::RecordHistogramSparse(net_spdy_response_code_histogram,
                                  "Net.SpdyResponseCode", status);
      const bool informational = status >= 100 && status <= 199;
      // Both times keep the first value they get. For a 103 followed by a 200, the first is the
      // time of the 103 and the second that of the 200.
      if (recv_first_byte_time_.IsNull()) {
        recv_first_byte_time_ = recv_first_byte_time;
      }
      if (!informational && non_informational_first_byte_time_.IsNull()) {
        non_informational_first_byte_time_ = recv_first_byte_time;
      }
      // A 101 is not skipped like the other 1xx codes but goes on as the final response headers.
      // Of the skipped ones only 103 reaches the delegate.
      if (informational && status != 101) {
        if (status == 103) ProcessEarlyHints(headers);
        return;
      }
      response_state_ = READY_FOR_DATA_OR_TRAILERS;
      // STATE_IDLE lasts until the HEADERS frame has been written, so a response in that state
      // answers a request the peer cannot have read in full.
      if (io_state_ == STATE_IDLE) {
        ResetWithError(ERR_HTTP2_PROTOCOL_ERROR,
                       "Response received before request sent.");
        return;
      }
      response_time_ = response_time;
      SaveResponseHeaders(std::move(headers));
      return;
    }
    case READY_FOR_DATA_OR_TRAILERS:
      response_state_ = TRAILERS_RECEIVED;
      if (delegate_) delegate_->OnTrailers(headers);
      return;
    case TRAILERS_RECEIVED:
      ResetWithError(ERR_HTTP2_PROTOCOL_ERROR,
                     "Header block received after trailers.");
      return;
  }
}

void SpdyStream::SaveResponseHeaders(Http2HeaderBlock headers) {
  // HTTP/2 frames the body itself and forbids this header, so the response is refused before the
  // delegate sees it.
  if (headers.Contains("transfer-encoding")) {
    session_->ResetStream(stream_id_, ERR_HTTP2_PROTOCOL_ERROR,
                          "Received transfer-encoding header");
    return;
  }
  response_headers_ = std::move(headers);
  if (delegate_) delegate_->OnHeadersReceived(response_headers_);
}

void SpdyStream::ProcessEarlyHints(const Http2HeaderBlock& headers) {
  // The time of the first 103 is kept even if the checks below then reset the stream.
  if (first_early_hints_time_.IsNull()) first_early_hints_time_ = Now();
  if (headers.Contains("transfer-encoding")) {
    ResetWithError(ERR_HTTP2_PROTOCOL_ERROR,
                   "Received transfer-encoding header");
    return;
  }
  if (type_ != SPDY_REQUEST_RESPONSE_STREAM || io_state_ == STATE_IDLE) {
    ResetWithError(ERR_HTTP2_PROTOCOL_ERROR,
                   "Early Hints received before request sent.");
    return;
  }
  CHECK(delegate_);
  delegate_->OnEarlyHintsReceived(headers);
}

// A null buffer stands for the end of the peer's data. It is checked against the response state
// like data, then closes the remote side.
void SpdyStream::OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) {
  if (response_state_ == READY_FOR_HEADERS) {
    ResetWithError(ERR_HTTP2_PROTOCOL_ERROR, "DATA received before headers.");
    return;
  }
  // A null buffer passes here, since the stream normally ends after its trailers.
  if (response_state_ == TRAILERS_RECEIVED && buffer) {
    ResetWithError(ERR_HTTP2_PROTOCOL_ERROR, "DATA received after trailers.");
    return;
  }
  if (io_state_ == STATE_HALF_CLOSED_REMOTE) {
    ResetWithError(ERR_HTTP2_STREAM_CLOSED,
                   "DATA received on half-closed (remove) stream.");
    return;
  }
  CHECK(!IsClosed());
  const size_t length = buffer ? buffer->GetRemainingSize() : 0;
  recv_bytes_ += static_cast<uint32_t>(length);
  recv_last_byte_time_ = Now();
  if (!buffer) {
    // If this side is still sending, the stream stays half open and the delegate gets a null
    // buffer as the end mark. If this side had finished, the stream closes with OK and no null
    // buffer is passed on.
    if (io_state_ == STATE_OPEN) {
      io_state_ = STATE_HALF_CLOSED_REMOTE;
      if (delegate_) delegate_->OnDataReceived(nullptr);
      return;
    }
    CHECK(io_state_ == STATE_HALF_CLOSED_LOCAL);
    io_state_ = STATE_CLOSED;
    session_->CloseActiveStream(stream_id_, OK);  // Destroys this.
    return;
  }
  // A peer that overruns the window gets the stream reset inside DecreaseRecvWindowSize, which may
  // destroy this object; nothing below may touch it then.
  base::WeakHandle<SpdyStream> self = GetWeakHandle();
  DecreaseRecvWindowSize(static_cast<int32_t>(length));
  if (!self) return;
  // The window grows back as the bytes are consumed, not as they arrive, so a slow reader holds
  // the peer back. The callback is attached before the delegate gets the buffer, and its weak
  // handle lets the buffer outlive the stream.
  buffer->AddConsumeCallback(base::BindReusable(
      [](base::WeakHandle<SpdyStream> stream, size_t consumed,
         SpdyBuffer::ConsumeSource) {
        if (stream) stream->IncreaseRecvWindowSize(
            static_cast<int32_t>(consumed));
      },
      GetWeakHandle()));
  if (delegate_) delegate_->OnDataReceived(std::move(buffer));
}

// Padding counts against flow control but has no reader to consume it, so it is taken from the
// window and given back at once.
void SpdyStream::OnPaddingConsumed(size_t length) {
  base::WeakHandle<SpdyStream> self = GetWeakHandle();
  DecreaseRecvWindowSize(static_cast<int32_t>(length));
  if (self) IncreaseRecvWindowSize(static_cast<int32_t>(length));
}

void SpdyStream::UpdateRecvWindowLog(int32_t delta) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id_));
  params.SetInt("delta", delta);
  params.SetInt("window_size", recv_window_size_);
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::HTTP2_STREAM_UPDATE_RECV_WINDOW, net_log_.source(),
      NetLogEventPhase::NONE, std::move(params));
}

void SpdyStream::UpdateSendWindowLog(int32_t delta) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id_));
  params.SetInt("delta", delta);
  params.SetInt("window_size", send_window_size_);
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::HTTP2_STREAM_UPDATE_SEND_WINDOW, net_log_.source(),
      NetLogEventPhase::NONE, std::move(params));
}

void SpdyStream::DecreaseRecvWindowSize(int32_t delta) {
  // recv_window_size_ already includes consumed bytes the peer has not been told about, so they
  // are subtracted to get what it may really send. With a window of 65535 and 20000 unacknowledged
  // bytes, 45535 more are allowed and 45536 reset the stream.
  if (delta > recv_window_size_ - unacked_recv_window_bytes_) {
    session_->ResetStream(
        stream_id_, ERR_HTTP2_FLOW_CONTROL_ERROR,
        "delta_window_size is " + std::to_string(delta) +
            " in DecreaseRecvWindowSize, which is larger than the receive "
            "window size of " +
            std::to_string(recv_window_size_));
    return;
  }
  recv_window_size_ -= delta;
  UpdateRecvWindowLog(-delta);
}

void SpdyStream::IncreaseRecvWindowSize(int32_t delta) {
  // A stream that is no longer active needs no window update, though its buffers may still be
  // consumed later.
  if (!session_ || !session_->IsStreamActive(stream_id_)) return;
  recv_window_size_ += delta;
  UpdateRecvWindowLog(delta);
  unacked_recv_window_bytes_ += delta;
  base::MonotonicTime now = Now();
  // Consumed bytes are gathered so that not every read costs a WINDOW_UPDATE. With a maximum of
  // 65535 one is sent once more than 32767 bytes have gathered, or sooner if the session's
  // buffering time has passed since the last one.
  if (unacked_recv_window_bytes_ > max_recv_window_size_ / 2 ||
      now - last_recv_window_update_ >=
          session_->time_to_buffer_small_window_updates()) {
    last_recv_window_update_ = now;
    base::WeakHandle<SpdyStream> self = GetWeakHandle();
    session_->SendStreamWindowUpdate(
        stream_id_, static_cast<uint32_t>(unacked_recv_window_bytes_));
    // Sending may destroy the stream, so the count is cleared only if it is still there.
    if (self) unacked_recv_window_bytes_ = 0;
  }
}

// Sending.

bool SpdyStream::GetLoadTimingInfo(LoadTimingRecord* record) const {
  // The id is zero before the stream is active and again after OnClose, so timing has to be
  // fetched between the two. The session fills the record first, then the stream adds its own
  // times.
  if (stream_id_ == 0 || !session_) return false;
  if (!session_->GetLoadTimingInfo(stream_id_, record)) return false;
  record->receive_headers_start = recv_first_byte_time_;
  record->receive_non_informational_headers_start =
      non_informational_first_byte_time_;
  record->first_early_hints_time = first_early_hints_time_;
  return true;
}

// This and the next four queries still work after the session is gone, returning an error, false
// or zero.
int SpdyStream::GetPeerAddress(IPEndPoint* address) const {
  return session_ ? session_->GetPeerAddress(address) : ERR_SOCKET_NOT_CONNECTED;
}

int SpdyStream::GetLocalAddress(IPEndPoint* address) const {
  return session_ ? session_->GetLocalAddress(address)
                  : ERR_SOCKET_NOT_CONNECTED;
}

bool SpdyStream::GetSSLInfo(SSLInfo* ssl_info) const {
  return session_ && session_->GetSSLInfo(ssl_info);
}

int SpdyStream::GetNegotiatedProtocol() const {
  return session_ ? session_->GetNegotiatedProtocol() : 0;
}

bool SpdyStream::WasEverUsed() const {
  return session_ && session_->WasEverUsed();
}

// Returns false only when the window would overflow, and then leaves it unchanged. A negative
// delta is applied without a lower limit, so the window can drop below zero; sending then waits
// until it is positive again.
bool SpdyStream::AdjustSendWindowSize(int32_t delta) {
  if (IsClosed()) return true;
  if (delta > 0 &&
      send_window_size_ > std::numeric_limits<int32_t>::max() - delta) {
    return false;
  }
  send_window_size_ += delta;
  UpdateSendWindowLog(delta);
  PossiblyResumeIfSendStalled();
  return true;
}

void SpdyStream::IncreaseSendWindowSize(int32_t delta) {
  if (AdjustSendWindowSize(delta)) return;
  char description[160];
  snprintf(description, sizeof(description),
           "Received WINDOW_UPDATE [delta: %d] for stream %d overflows "
           "send_window_size_ [current: %d]",
           delta, static_cast<int>(stream_id_), send_window_size_);
  session_->ResetStream(stream_id_, ERR_HTTP2_FLOW_CONTROL_ERROR,
                        description);
}

// Requeue means the stream is still blocked, by the session's window or its own, and needs another
// try later. DoNotRequeue means it was not stalled, can no longer send, or has just been resumed.
SpdyStream::ShouldRequeueStream SpdyStream::PossiblyResumeIfSendStalled() {
  if (IsLocallyClosed() || !send_stalled_by_flow_control_) {
    return DoNotRequeue;
  }
  if (session_->IsSendStalled() || send_window_size_ <= 0) return Requeue;
  net_log_.AddEventWithIntParams(
      NetLogEventType::HTTP2_STREAM_FLOW_CONTROL_UNSTALLED, "stream_id",
      static_cast<int>(stream_id_));
  // Cleared before queueing, so that a new stall marked during that call is not wiped out.
  send_stalled_by_flow_control_ = false;
  QueueNextDataFrame();
  return DoNotRequeue;
}

// Queues one DATA frame from the unsent rest of the body. pending_send_offset_ does not move here
// but when the frame has been written, so a second call before that would send the same bytes
// again.
void SpdyStream::QueueNextDataFrame() {
  CHECK(io_state_ == STATE_OPEN || io_state_ == STATE_HALF_CLOSED_REMOTE);
  CHECK(stream_id_ != 0);
  CHECK(pending_send_data_);
  const size_t remaining = pending_send_length_ - pending_send_offset_;
  // Only the final frame may be empty.
  CHECK(remaining > 0 || pending_send_status_ == NO_MORE_DATA_TO_SEND);
  size_t effective = 0;
  bool end_stream = false;
  std::unique_ptr<SpdyBuffer> buffer = session_->CreateDataBuffer(
      stream_id_, pending_send_data_->data() + pending_send_offset_,
      remaining, pending_send_status_ == NO_MORE_DATA_TO_SEND, &effective,
      &end_stream);
  if (!buffer) return;  // Stalled: the session resumes the stream later.
  // The buffer holds the frame header too, and only the payload counts for flow control. An empty
  // final frame has a payload of zero and leaves the window alone.
  const size_t payload = buffer->GetRemainingSize() - kFrameHeaderSize;
  if (payload > 0) {
    if (!IsClosed()) {
      // The window is charged when the frame is queued, not when it is written. The consume
      // callback below undoes this for bytes that are discarded unsent.
      send_window_size_ -= static_cast<int32_t>(payload);
      UpdateSendWindowLog(-static_cast<int32_t>(payload));
    }
    buffer->AddConsumeCallback(base::BindReusable(
        [](base::WeakHandle<SpdyStream> stream, size_t payload_size,
           size_t consumed, SpdyBuffer::ConsumeSource source) {
          if (stream) {
            stream->OnWriteBufferConsumed(payload_size, consumed, source);
          }
        },
        GetWeakHandle(), payload));
  }
  // The extra frame is queued ahead of the DATA frame, and only if both the session and the
  // delegate agree.
  if (session_->GreasedFramesEnabled() && delegate_ &&
      delegate_->CanGreaseFrameType()) {
    session_->EnqueueGreasedFrame(GetWeakHandle());
  }
  session_->LogSendData(stream_id_, effective, end_stream);
  session_->EnqueueStreamWrite(
      GetWeakHandle(), SpdyFrameType::DATA,
      std::make_unique<SimpleBufferProducer>(std::move(buffer)));
}

void SpdyStream::OnWriteBufferConsumed(size_t frame_payload_size,
                                       size_t consume_size,
                                       SpdyBuffer::ConsumeSource source) {
  // Bytes dropped unsent were never seen by the peer: take them back, but
  // only while the stream still sends. A stream being closed drops its
  // queued frames before it hears of the close; its window no longer
  // matters, and an overflow there could not be answered with a reset.
  if (source != SpdyBuffer::DISCARD) return;
  if (!session_ || !session_->IsStreamActive(stream_id_)) return;
  // The discarded bytes can include the frame header, which was never charged. With a payload of
  // 100 and a 9-byte header, dropping all 109 bytes restores 100; dropping the last 30 of a partly
  // written frame restores 30.
  size_t restored = std::min(frame_payload_size, consume_size);
  if (restored > 0) IncreaseSendWindowSize(static_cast<int32_t>(restored));
}

// Moves the send side on after a whole frame has been written; frame types other than HEADERS and
// DATA are ignored. The delegate hears once per SendRequestHeaders or SendData, not once per
// frame.
void SpdyStream::OnFrameWriteComplete(uint8_t frame_type, size_t frame_size) {
  if (frame_type == static_cast<uint8_t>(SpdyFrameType::HEADERS)) {
    CHECK(io_state_ == STATE_IDLE);
    CHECK(stream_id_ != 0);
    io_state_ = STATE_OPEN;
  } else if (frame_type == static_cast<uint8_t>(SpdyFrameType::DATA)) {
    CHECK(io_state_ == STATE_OPEN || io_state_ == STATE_HALF_CLOSED_REMOTE);
    CHECK(frame_size >= kFrameHeaderSize);
    const size_t payload = frame_size - kFrameHeaderSize;
    CHECK(payload <= kMaxDataPayload);
    // A body of 40000 bytes sent in full frames passes offsets 16384, 32768 and 40000; the first
    // two queue another frame, the last goes on to the delegate.
    pending_send_offset_ += payload;
    CHECK(pending_send_offset_ <= pending_send_length_);
    if (pending_send_offset_ < pending_send_length_) {
      QueueNextDataFrame();
      return;
    }
    pending_send_data_ = NetBufferRef<NetBuffer>();
  } else {
    return;
  }
  // The last frame sent ended this side of the stream. A request without a body thus goes from
  // idle through open to half-closed within one call.
  if (pending_send_status_ == NO_MORE_DATA_TO_SEND) {
    if (io_state_ == STATE_OPEN) {
      io_state_ = STATE_HALF_CLOSED_LOCAL;
    } else {
      CHECK(io_state_ == STATE_HALF_CLOSED_REMOTE);
      io_state_ = STATE_CLOSED;
    }
  }
  CHECK(delegate_);
  // The delegate may send more data from the callback but must not destroy the stream: the
  // destructor checks the guard, and the handle is checked afterwards. A close that is due
  // therefore waits until the callback has returned.
  base::WeakHandle<SpdyStream> self = GetWeakHandle();
  write_handler_guard_ = true;
  if (frame_type == static_cast<uint8_t>(SpdyFrameType::HEADERS)) {
    delegate_->OnHeadersSent();
  } else {
    delegate_->OnDataSent();
  }
  CHECK(self);
  write_handler_guard_ = false;
  if (io_state_ == STATE_CLOSED) {
    session_->CloseActiveStream(stream_id_, OK);  // Destroys this.
  }
}

void SpdyStream::OnClose(int status) {
  io_state_ = STATE_CLOSED;
  // The session turns a reset without an error into OK when the response
  // was complete. Reaching here, the response was cut short: passing that
  // on as a clean end would hand the user a truncated body as whole.
  if (status == ERR_HTTP2_RST_STREAM_NO_ERROR_RECEIVED) {
    status = ERR_HTTP2_PROTOCOL_ERROR;
  }
  // The state is already closed and delegate_ is cleared before the call, so a Close or
  // CancelWithError from the callback does nothing and no later event reaches the delegate. The id
  // is reset only afterwards, so the callback can still use it.
  Delegate* delegate = delegate_;
  delegate_ = nullptr;
  if (delegate) delegate->OnClose(status);
  stream_id_ = 0;
}

void SpdyStream::AddRawReceivedBytes(size_t bytes) {
  // Checks the room left before adding, so the signed total cannot overflow.
  CHECK(bytes <= static_cast<size_t>(std::numeric_limits<int64_t>::max() -
                                     raw_received_bytes_));
  raw_received_bytes_ += static_cast<int64_t>(bytes);
}

void SpdyStream::AddRawSentBytes(size_t bytes) {
  CHECK(bytes <= static_cast<size_t>(std::numeric_limits<int64_t>::max() -
                                     raw_sent_bytes_));
  raw_sent_bytes_ += static_cast<int64_t>(bytes);
}

base::DictValue SpdyStream::GetInfoAsValue() const {
  base::DictValue info;
  info.SetInt("stream_id", static_cast<int32_t>(stream_id_));
  info.SetString("io_state", DescribeState(io_state_));
  info.SetBool("send_stalled_by_flow_control", send_stalled_by_flow_control_);
  info.SetInt("pending_send_status", static_cast<int32_t>(pending_send_status_));
  return info;
}

// A state without a case here is shown by number, in hex and decimal: 77 gives "Unknown state
// 0x0000004D (77)".
std::string SpdyStream::DescribeState(int state) {
  const char* name = nullptr;
  switch (state) {
    case STATE_IDLE: name = "STATE_IDLE"; break;
    case STATE_OPEN: name = "STATE_OPEN"; break;
    case STATE_HALF_CLOSED_LOCAL: name = "STATE_HALF_CLOSED_LOCAL"; break;
    case STATE_CLOSED: name = "STATE_CLOSED"; break;
    default: break;
  }
  char text[64];
  if (name) {
    snprintf(text, sizeof(text), "%s (0x%08X)", name,
             static_cast<unsigned>(state));
  } else {
    snprintf(text, sizeof(text), "Unknown state 0x%08X (%u)",
             static_cast<unsigned>(state), static_cast<unsigned>(state));
  }
  return text;
}

}  // namespace net
