// SpdySession: the write loop, the frames it queues, PING and broken-
// connection checks, and flow control of the session and its streams.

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

// Keeps a stream's place in the dependency tree when its priority changes.
constinit const base::Feature kAvoidH2Reprioritization{
    "AvoidH2Reprioritization", base::FeatureState::FEATURE_DISABLED_BY_DEFAULT};

// Makes the greased frame when the write queue hands it out, so that it
// carries the stream id of that moment: a stream whose HEADERS were still
// queued when the frame was queued has an id by then. Stream 0 when the
// frame belongs to no stream or its stream is gone.
class GreasedBufferProducer : public SpdyBufferProducer {
 public:
  // Keeps raw pointers to the frame and the framer. Both callers pass what the session holds in
  // greased_http2_frame_ and buffered_spdy_framer_, so neither may be reset or replaced while a
  // producer is still queued.
  GreasedBufferProducer(base::WeakHandle<SpdyStream> stream,
                        const GreasedHttp2Frame* greased_frame,
                        SpdyFramerAdapter* framer)
      : stream_(std::move(stream)),
        greased_frame_(greased_frame),
        framer_(framer) {}

  std::unique_ptr<SpdyBuffer> ProduceBuffer() override {
    const uint32_t stream_id = stream_ ? stream_->stream_id() : 0;
    return std::make_unique<SpdyBuffer>(framer_->SerializeFrame(
        SpdyUnknownIR{stream_id, greased_frame_->type, greased_frame_->flags,
                      greased_frame_->payload}));
  }

 private:
  const base::WeakHandle<SpdyStream> stream_;
  const GreasedHttp2Frame* const greased_frame_;
  SpdyFramerAdapter* const framer_;
};

}  // namespace

namespace {

// The detail recorded for an RST_STREAM this side sends.
int MapRstStreamStatusToProtocolError(SpdyErrorCode code) {
  // These are histogram buckets, not wire codes: CANCEL, for example, is recorded as 15. They
  // share one histogram with the literal values 27 and 28 recorded by the flow control code below,
  // so a new bucket must not reuse either. The switch has no default, so a value outside the
  // enumerators falls through to the CHECK.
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

}  // namespace

// Write loop.

void SpdySession::MaybePostWriteLoop() {
  // The state leaves IDLE here, before the posted task runs, so several frames queued in the same
  // task post only one loop. Frames queued while a loop runs or a socket write is pending need no
  // post either: that loop picks them up.
  if (write_state_ != WRITE_STATE_IDLE) return;
  CHECK(!in_flight_frame_);
  write_state_ = WRITE_STATE_DO_WRITE;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SpdySession::PumpWriteLoop,
                                     GetWeakHandle(), WRITE_STATE_DO_WRITE,
                                     static_cast<int>(OK)));
}

// Entered from the posted task with DO_WRITE and OK, or from the socket's completion callback with
// DO_WRITE_COMPLETE and the byte count or error. Each step's return value becomes the next step's
// input: if the socket takes 50 bytes synchronously, DoWrite returns 50 and the next pass hands 50
// to OnSocketWriteDone.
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
    // ERR_IO_PENDING arises in two ways: the socket will call back later, with the state left at
    // DO_WRITE_COMPLETE, or the queue was empty and the state is IDLE, in which case the next
    // EnqueueWrite posts a new loop.
    if (result == ERR_IO_PENDING || write_state_ == WRITE_STATE_IDLE) break;
  }
  in_io_loop_ = false;
  // A draining session is given up only after its last frame has left. This has to stay the final
  // step, after in_io_loop_ is cleared, because no member may be touched once the owner has
  // removed the session.
  if (IsDraining() && !in_flight_frame_ && write_queue_.IsEmpty() &&
      owner_) {
    owner_->RemoveUnavailableSession(GetWeakHandle());  // Destroys this.
  }
}

int SpdySession::DoWrite() {
  CHECK(in_io_loop_);
  // A frame that was only partly written is still in flight here and is continued before anything
  // else is dequeued. Bytes of two frames therefore never mix on the wire, even when a more urgent
  // frame has been queued meanwhile.
  if (!in_flight_frame_) {
    if (!TakeNextWrite()) {
      write_state_ = WRITE_STATE_IDLE;
      return ERR_IO_PENDING;
    }
    // The frame taken belonged to a stream that is gone: look again.
    if (!in_flight_frame_) return OK;
  }
  // Set before the call to Write because the completion callback checks for this state, and a
  // synchronous result is routed by it on the next pass of the loop.
  write_state_ = WRITE_STATE_DO_WRITE_COMPLETE;
  return socket_->Write(
      in_flight_bytes_.get(), in_flight_bytes_->size(),
      base::BindSingleUse(&SpdySession::PumpWriteLoop, GetWeakHandle(),
                          WRITE_STATE_DO_WRITE_COMPLETE),
      in_flight_write_traffic_annotation_);
}

// Returns false only when the queue is empty. True does not promise a frame: when the stream of a
// HEADERS entry is gone, in_flight_frame_ stays empty and DoWrite goes round again.
bool SpdySession::TakeNextWrite() {
  uint8_t frame_type = 0;
  std::unique_ptr<SpdyBufferProducer> producer;
  base::WeakHandle<SpdyStream> stream;
  TrafficAnnotation annotation;
  if (!write_queue_.Dequeue(&frame_type, &producer, &stream, &annotation))
    return false;
  // A stream takes its id as its HEADERS frame goes out, so ids reach the
  // wire in increasing order whatever order streams were made in.
  if (frame_type == static_cast<uint8_t>(SpdyFrameType::HEADERS)) {
    if (!stream) return true;  // Its stream is gone: nothing to send.
    // Has to come before ProduceBuffer, since CreateHeaders requires an active stream and writes
    // the id into the frame.
    ActivateCreatedStream(stream.get());
  }
  std::unique_ptr<SpdyBuffer> buffer = producer->ProduceBuffer();
  CHECK(buffer);
  // Read before the buffer is moved into the record below. It is the size of the whole frame and
  // is later reported to the stream, by which time the buffer has been consumed down to nothing.
  const size_t size = buffer->GetRemainingSize();
  NetBufferRef<NetBuffer> bytes = buffer->GetIOBufferForRemainingData();
  // Two cursors now run over the same frame: in_flight_bytes_ is what the socket reads from, and
  // the SpdyBuffer keeps the accounting and its consume callbacks. OnSocketWriteDone must advance
  // both by the same amount.
  in_flight_bytes_ =
      ConsumableNetBuffer::Create(std::move(bytes), static_cast<int>(size));
  in_flight_write_traffic_annotation_ = annotation;
  in_flight_frame_ =
      InFlightFrame{std::move(buffer), frame_type, size, std::move(stream)};
  return true;
}

void SpdySession::ResetInFlightWrite() {
  in_flight_frame_.reset();
  in_flight_bytes_ = nullptr;
  in_flight_write_traffic_annotation_ = {};
}

// Takes a byte count or an error. It returns OK in both cases so that the loop goes on to the next
// write or settles in IDLE through DoWrite.
int SpdySession::OnSocketWriteDone(int result) {
  CHECK(in_io_loop_);
  CHECK(result != 0);
  if (result < 0) {
    ResetInFlightWrite();
    // If the state stayed at DO_WRITE_COMPLETE, the next pass would call this method again with
    // OK, which is 0 and fails the CHECK above. The error itself is reported through DrainSession
    // and not through the loop.
    write_state_ = WRITE_STATE_DO_WRITE;
    DrainSession(static_cast<NetError>(result), "Write error");
    return OK;
  }
  CHECK(in_flight_frame_);
  const size_t written = static_cast<size_t>(result);
  CHECK(written <= static_cast<size_t>(in_flight_bytes_->size()));
  in_flight_bytes_->Consume(result);
  write_state_ = WRITE_STATE_DO_WRITE;
  InFlightFrame& frame = *in_flight_frame_;
  frame.buffer->Consume(written);
  if (SpdyStream* stream = frame.stream.get()) stream->AddRawSentBytes(written);
  // After a short write the frame stays in flight: of 100 bytes with 60 written, 40 remain and the
  // next DoWrite sends them. The stream's raw byte count grows with each part, but
  // OnFrameWriteComplete runs once, after the last part.
  if (frame.buffer->GetRemainingSize() > 0) return OK;
  // A stream may close itself here, which touches nothing of the session
  // but its stream maps and the in-flight frame's stream handle.
  if (SpdyStream* stream = frame.stream.get())
    stream->OnFrameWriteComplete(frame.frame_type, frame.frame_size);
  // Comes after the stream callback because `frame` refers into in_flight_frame_, which this
  // clears.
  ResetInFlightWrite();
  return OK;
}

// Queueing writes.

void SpdySession::EnqueueWrite(NetRequestPriority priority,
                               uint8_t frame_type,
                               std::unique_ptr<SpdyBufferProducer> producer,
                               base::WeakHandle<SpdyStream> stream,
                               TrafficAnnotation traffic_annotation) {
  // Once draining has begun, new frames are dropped without notice to the caller. A frame that
  // must still reach the peer has to be queued before IsDraining() turns true.
  if (IsDraining()) return;
  write_queue_.Enqueue(priority, frame_type, std::move(producer),
                       std::move(stream), traffic_annotation);
  MaybePostWriteLoop();
}

void SpdySession::EnqueueSessionWrite(NetRequestPriority priority,
                                      SpdyFrameType type,
                                      std::unique_ptr<std::string> frame) {
  // The test runs before the new frame is added, and a count equal to the limit still passes: with
  // a limit of 10, a count of 10 lets the frame in, while 11 drops it and drains the session.
  if (write_queue_.num_queued_capped_frames() >
      session_max_queued_capped_frames_) {
    LOG(WARNING)
        << "Draining session due to exceeding max queued capped frames";
    // No GOAWAY: it would be one more frame past the cap.
    DoDrainSessionAsync(ERR_CONNECTION_CLOSED,
                        "Exceeded max queued capped frames");
    return;
  }
  auto buffer = std::make_unique<SpdyBuffer>(std::move(frame));
  EnqueueWrite(priority, static_cast<uint8_t>(type),
               std::make_unique<SimpleBufferProducer>(std::move(buffer)), {},
               kSpdySessionCommandsTrafficAnnotation);
  // Each SETTINGS frame is followed by a greased one at the same priority. It goes straight to
  // EnqueueWrite, so the cap above is not tested a second time.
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
  // The empty stream handle makes the producer use stream 0, and leaves the queue entry tied to no
  // stream.
  EnqueueWrite(priority, grease.type,
               std::make_unique<GreasedBufferProducer>(
                   base::WeakHandle<SpdyStream>(), &grease,
                   buffered_spdy_framer_.get()),
               {}, kSpdySessionCommandsTrafficAnnotation);
}

void SpdySession::EnqueueResetStreamFrame(uint32_t stream_id,
                                          NetRequestPriority priority,
                                          SpdyErrorCode error_code,
                                          const std::string& description) {
  // The description goes only to the log; the frame carries just the stream id and the error code.
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("error_code",
                     ErrorCodeText(static_cast<uint32_t>(error_code)));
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
  // This only queues the frame. The ping time recorded below is therefore the time of queueing,
  // not the time the bytes left.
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
  // An ack answers the peer's ping and expects no reply, so it must not touch the ping tracking.
  // Only a ping of our own uses up an id and starts the status check.
  if (!is_ack) {
    ping_in_flight_ = true;
    ++next_ping_id_;
    PlanToCheckPingStatus();
    last_ping_sent_time_ = clock_->Now();
  }
}

void SpdySession::SendPrefacePingIfNeeded() {
  // A ping that was answered can still have its check scheduled. Waiting for
  // check_ping_status_pending_ to clear as well keeps pings and checks in step, with one round at
  // a time.
  if (ping_in_flight_ || check_ping_status_pending_ ||
      !enable_ping_based_connection_checking_) {
    return;
  }
  // Pings only when the connection has been silent longer than the threshold. With a threshold of
  // 10 seconds, a last read 12 seconds ago sends a ping, and one exactly 10 seconds ago does not.
  if (last_read_time_ + connection_at_risk_of_loss_time_ < clock_->Now()) {
    WritePingFrame(next_ping_id_, /*is_ack=*/false);
  }
}

void SpdySession::PlanToCheckPingStatus() {
  // At most one chain of checks is alive. The flag stays set while CheckPingStatus reposts itself
  // and is cleared on both paths that end the chain.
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
  // The ping is no longer outstanding, so the chain ends here and SendPrefacePingIfNeeded may
  // start a new round.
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
  // Something was read since the last check, so look again when that read turns hung_interval_
  // old. With an interval of 10 seconds, a check planned at 0 and a read at 4, the check at 10
  // passes and waits 4 + 10 - 10 = 4 seconds. At 14, if nothing more came, the read at 4 is older
  // than the check at 10 and the session drains. The delay cannot be negative, because the test
  // above already rejected a later `now`.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&SpdySession::CheckPingStatus, GetWeakHandle(),
                          now),
      last_read_time_ + hung_interval_ - now);
}

void SpdySession::EnableBrokenConnectionDetection(
    base::TimeDelta heartbeat_interval) {
  // Requests are counted. Only the one that raises the count from zero starts the timer and sets
  // the interval; an interval passed while detection is already on is ignored.
  if (broken_connection_detection_requests_++ > 0) return;
  heartbeat_interval_ = heartbeat_interval;
  heartbeat_timer_.Start(
      FROM_HERE, heartbeat_interval_,
      base::BindSingleUse(&SpdySession::MaybeCheckConnectionStatus,
                          GetWeakHandle()));
}

void SpdySession::DisableBrokenConnectionDetection() {
  // Each call must pair with an earlier Enable call. The timer runs until the last requester has
  // left.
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
  // A heartbeat does not always send a ping: the same conditions apply as before a request, so a
  // connection that was read from recently stays quiet. The timer is given a single-use callback,
  // so it is started anew each time.
  SendPrefacePingIfNeeded();
  heartbeat_timer_.Start(
      FROM_HERE, heartbeat_interval_,
      base::BindSingleUse(&SpdySession::MaybeCheckConnectionStatus,
                          GetWeakHandle()));
}


// Flow control.

void SpdySession::IncreaseSendWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  // Compares by subtraction because adding first could overflow the signed value. With a window of
  // 2147483600 a delta of 47 just fits, and 48 drains the session. The subtraction itself stays in
  // range as long as the window is not negative, and CreateDataBuffer never takes more than the
  // window holds.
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
  // Streams that stalled on an empty session window can now send, so this must follow the
  // increase.
  ResumeSendStalledStreams();
}

void SpdySession::DecreaseRecvWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  // Bytes already consumed here but not yet announced do not belong to the peer's window. With a
  // window of 100, 40 bytes arrive and are consumed: the window is back at 100 with 40
  // unannounced, so the peer may send 60 and a delta of 61 is a violation.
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
  LogRecvWindowUpdate(-delta);
}

void SpdySession::IncreaseRecvWindowSize(int32_t delta) {
  CHECK(delta >= 1);
  session_recv_window_size_ += delta;
  LogRecvWindowUpdate(delta);
  session_unacked_recv_window_bytes_ += delta;
  base::MonotonicTime now = clock_->Now();
  // Small amounts are collected to save WINDOW_UPDATE frames. With a maximum of 100, 50
  // unannounced bytes wait and 51 are sent, unless enough time has passed since the last update.
  // The time is looked at only when data is consumed; no timer flushes a remainder.
  if (session_unacked_recv_window_bytes_ > session_max_recv_window_size_ / 2 ||
      now - last_recv_window_update_ >= time_to_buffer_small_window_updates_) {
    last_recv_window_update_ = now;
    // Stream 0 stands for the whole connection. The frame announces everything collected so far,
    // which is why the counter then restarts from zero.
    SendWindowUpdateFrame(
        0, static_cast<uint32_t>(session_unacked_recv_window_bytes_),
        NetRequestPriority::HIGHEST);
    session_unacked_recv_window_bytes_ = 0;
  }
}

void SpdySession::OnReadBufferConsumed(size_t consume_size,
                                       SpdyBuffer::ConsumeSource) {
  CHECK(consume_size >= 1);
  // The consume source is ignored: the peer's window was charged when the data arrived, so
  // discarded bytes must be given back just like those that were read.
  IncreaseRecvWindowSize(static_cast<int32_t>(consume_size));
}

void SpdySession::LogRecvWindowUpdate(int32_t delta) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("delta", delta);
  params.SetInt("window_size", session_recv_window_size_);
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::HTTP2_SESSION_UPDATE_RECV_WINDOW, net_log_.source(),
      NetLogEventPhase::NONE, std::move(params));
}

void SpdySession::LogSendWindowUpdate(uint32_t stream_id, uint32_t delta) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream_id));
  params.SetString("delta", std::to_string(delta));
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::HTTP2_SESSION_SEND_WINDOW_UPDATE, net_log_.source(),
      NetLogEventPhase::NONE, std::move(params));
}

void SpdySession::SendWindowUpdateFrame(uint32_t stream_id, uint32_t delta,
                                        NetRequestPriority priority) {
  LogSendWindowUpdate(stream_id, delta);
  EnqueueSessionWrite(priority, SpdyFrameType::WINDOW_UPDATE,
                      buffered_spdy_framer_->CreateWindowUpdate(stream_id,
                                                                delta));
}


// Frames of streams.

void SpdySession::EnqueueStreamWrite(
    const base::WeakHandle<SpdyStream>& stream, SpdyFrameType frame_type,
    std::unique_ptr<SpdyBufferProducer> producer) {
  // The handle must be live, since priority and annotation are read from the stream now. A later
  // priority change reaches the queued frame through UpdateStreamPriority.
  CHECK(stream);
  EnqueueWrite(stream->priority(), static_cast<uint8_t>(frame_type),
               std::move(producer), stream, stream->traffic_annotation());
}

std::unique_ptr<std::string> SpdySession::CreateHeaders(
    uint32_t stream_id, NetRequestPriority priority, bool fin,
    Http2HeaderBlock headers, NetLogSource source_dependency) {
  CHECK(IsStreamActive(stream_id));
  SendPrefacePingIfNeeded();
  // The two scales run in opposite directions: request priority 5, the most urgent, becomes
  // SpdyPriority 0, and 0 becomes 5. UpdateStreamPriority has to use the same mapping.
  const SpdyPriority spdy_priority =
      static_cast<SpdyPriority>(5 - static_cast<int>(priority));
  SpdyHeadersIR ir;
  ir.stream_id = stream_id;
  ir.fin = fin;
  ir.has_priority = true;
  // Enters the stream in the dependency tree and fills in the parent, weight and exclusive flag.
  // The log entry below reads those fields, so it has to come later.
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
          if (source_dependency.IsValid()) source_dependency.AddToParams(params);
          return params;
        });
  }
  // Only after logging, since the move leaves nothing in `headers` for the log to read.
  ir.header_block = std::move(headers);
  ++streams_initiated_count_;
  // The block moves into the frame record: building it from `ir` would
  // copy every header.
  return buffered_spdy_framer_->SerializeFrame(SpdyFrameIR(std::move(ir)));
}

std::unique_ptr<SpdyBuffer> SpdySession::CreateDataBuffer(
    uint32_t stream_id, const char* data, size_t length, bool fin,
    size_t* effective_length, bool* end_stream) {
  // A null return means no frame was made and leaves both output parameters untouched, so the
  // caller must test the buffer before reading them. Apart from draining, null means that the
  // stream was marked as stalled and its id queued for ResumeSendStalledStreams.
  if (IsDraining()) return nullptr;
  SpdyStream* stream = GetActiveStream(stream_id);
  CHECK(stream);
  // Limits the payload so that the frame, header included, is at most 16384 bytes.
  size_t effective = std::min<size_t>(length, 16384 - kFrameHeaderSize);
  // The sample has two bits: 0 when neither window blocks, 1 for the stream's alone, 2 for the
  // session's alone and 3 for both. It is taken before the early returns so that stalls are
  // counted too.
  base::RecordHistogramExactLinear(
      "Net.SpdyFrameStreamAndSessionFlowControlState",
      2 * (session_send_window_size_ == 0) + (stream->send_window_size() <= 0),
      4);
  // A stream's window can be below zero, because a SETTINGS change may shrink it after data was
  // sent; UpdateStreamsSendWindowSize applies that delta. The session window is not changed by
  // SETTINGS, so it is compared with zero only.
  if (stream->send_window_size() <= 0) {
    stream->set_send_stalled_by_flow_control(true);
    QueueSendStalledStream(*stream);
    net_log_.AddEventWithIntParams(
        NetLogEventType::HTTP2_SESSION_STREAM_STALLED_BY_STREAM_SEND_WINDOW,
        "stream_id", static_cast<int>(stream_id));
    return nullptr;
  }
  // From here the length is cut to the smaller window: 5000 bytes with a stream window of 3000 and
  // a session window of 2000 give 2000, and END_STREAM is withheld. The caller learns this through
  // effective_length and has to send the rest in later frames.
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
    // The session window is charged when the frame is built, not when it is written, so data
    // waiting in the queue already counts. The stream's window is only read in this method.
    session_send_window_size_ -= static_cast<int32_t>(effective);
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetInt("delta", -static_cast<int32_t>(effective));
      params.SetInt("window_size", session_send_window_size_);
      net_log_.net_log()->AddEntryNow(
          NetLogEventType::HTTP2_SESSION_UPDATE_SEND_WINDOW,
          net_log_.source(), NetLogEventPhase::NONE, std::move(params));
    }
    // Returns the charge if the frame is dropped unsent. The callback is reusable because a frame
    // written in parts is consumed in several steps, and the bound value is the payload size
    // without the frame header.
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
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    // May be logged as 0 while the stream's HEADERS frame is still queued; the producer reads the
    // id again when the frame is handed out.
    params.SetInt("stream_id", static_cast<int32_t>(stream->stream_id()));
    params.SetInt("type", grease.type);
    params.SetInt("flags", grease.flags);
    params.SetInt("length", static_cast<int32_t>(grease.payload.size()));
    params.SetStringView("priority",
                         NetRequestPriorityToString(stream->priority()));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_SEND_GREASED_FRAME, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  EnqueueWrite(stream->priority(), grease.type,
               std::make_unique<GreasedBufferProducer>(
                   stream, &grease, buffered_spdy_framer_.get()),
               stream, stream->traffic_annotation());
}

void SpdySession::OnWriteBufferConsumed(size_t frame_payload_size,
                                        size_t consume_size,
                                        SpdyBuffer::ConsumeSource source) {
  // Payload dropped unsent never reached the peer's window.
  if (source != SpdyBuffer::DISCARD) return;
  // consume_size also covers the frame header, which was never charged. For a payload of 100
  // behind a 9 byte header, dropping the whole frame consumes 109 and restores 100; dropping it
  // after 60 bytes were written consumes 49 and restores 49.
  size_t restored = std::min(frame_payload_size, consume_size);
  if (restored > 0) IncreaseSendWindowSize(static_cast<int32_t>(restored));
}

void SpdySession::SendStreamWindowUpdate(uint32_t stream_id, uint32_t delta) {
  // Requires an active stream. The update is sent at the stream's own priority, whereas updates
  // for the session go at HIGHEST.
  SpdyStream* stream = GetActiveStream(stream_id);
  CHECK(stream);
  SendWindowUpdateFrame(stream_id, delta, stream->priority());
}

void SpdySession::UpdateStreamPriority(SpdyStream* stream,
                                       NetRequestPriority old_priority,
                                       NetRequestPriority new_priority) {
  // Frames already queued are moved in every case, even when the peer is told nothing because of
  // the conditions below.
  write_queue_.ChangePriorityOfWritesForStream(stream, old_priority,
                                               new_priority);
  // A stream with id 0 has not sent its HEADERS yet, so it is not in the dependency tree;
  // CreateHeaders enters it there with the priority it is given.
  if (deprecate_http2_priorities_ || stream->stream_id() == 0 ||
      base::IsFeatureEnabled(kAvoidH2Reprioritization)) {
    return;
  }
  // Moving one stream can change the parent of others, so a single call may send several PRIORITY
  // frames.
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
               kSpdySessionCommandsTrafficAnnotation);
}

void SpdySession::UpdateStreamsSendWindowSize(int32_t delta) {
  // The drain closes every stream at once, so no later frame of the same
  // read reaches a stream of a connection already in error. The loops stop
  // right after it: the drain empties the containers they walk.
  const auto overflowed = [this](uint32_t stream_id) {
    DrainSession(ERR_HTTP2_FLOW_CONTROL_ERROR,
                 "New spdy::SETTINGS_INITIAL_WINDOW_SIZE value overflows "
                 "flow control window of stream " +
                     std::to_string(stream_id) + ".");
  };
  // `delta` is negative when the peer lowers its initial window. Streams not yet active hold a
  // send window too, so both maps are adjusted.
  for (auto& [id, stream] : active_streams_) {
    if (!stream->AdjustSendWindowSize(delta)) {
      // The id is copied into the lambda's parameter, because the map entry it refers to is gone
      // once the drain has run.
      overflowed(id);
      return;
    }
  }
  for (auto& [raw, stream] : created_streams_) {
    if (!stream->AdjustSendWindowSize(delta)) {
      overflowed(raw->stream_id());
      return;
    }
  }
}

void SpdySession::QueueSendStalledStream(const SpdyStream& stream) {
  const int index = static_cast<int>(stream.priority());
  CHECK(index >= 0 && index < 6);
  // Stores ids rather than pointers, so a stream that closes while stalled is simply not found
  // when its turn comes. Streams of equal priority wait in the order in which they stalled.
  stream_send_unstall_queue_[index].push_back(stream.stream_id());
}

void SpdySession::ResumeSendStalledStreams() {
  std::vector<SpdyStream*> requeue;
  while (session_send_window_size_ != 0) {
    uint32_t id = 0;
    // The search starts from the most urgent queue for each stream resumed, so one that stalls
    // again at a high priority during the loop comes before less urgent ones. An id of 0 can mean
    // "none found" because active streams have nonzero ids.
    for (int i = 5; i >= 0 && id == 0; --i) {
      if (stream_send_unstall_queue_[i].empty()) continue;
      id = stream_send_unstall_queue_[i].front();
      stream_send_unstall_queue_[i].pop_front();
    }
    if (id == 0) break;
    SpdyStream* stream = GetActiveStream(id);
    if (!stream) continue;
    // Resuming may send data and use up the session window, which is why the loop tests the window
    // on each pass.
    if (stream->PossiblyResumeIfSendStalled() == SpdyStream::Requeue) {
      // Set aside until the loop is over. Put back at once, the same stream would be popped again
      // and again while the session window stays open.
      requeue.push_back(stream);
    }
  }
  for (SpdyStream* stream : requeue) QueueSendStalledStream(*stream);
}

}  // namespace net
