// SpdySession: the read loop and the frames it receives.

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
#include "base/source_location.h"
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

// Accepts the text only if the whole of it is a number that fits an int. "404" gives 404; "40x"
// stops at the x, so ptr falls short of end and the result is false. Use *status only after a true
// result, because "40x" has already stored 40 there.
bool ParseStatusCode(const std::string& text, int* status) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *status);
  return !text.empty() && ec == std::errc() && ptr == end;
}

base::MonotonicTime SaturatedAdd(base::MonotonicTime time,
                                 base::TimeDelta delta) {
  return time + delta;
}

}  // namespace

// Read loop.

void SpdySession::PumpReadLoop(ReadState expected_read_state, int result) {
  // Socket callbacks and the posted continuation enter here, so it must never run from inside the
  // loop itself.
  CHECK(!in_io_loop_);
  // A callback can arrive after the session began to drain. Leaving here keeps ReadLoop from
  // checking the read state of, or reading more for, a session that is closing.
  if (IsDraining()) return;
  // The loop's errors close the session inside it; a posted pump has no caller
  // to tell.
  (void)ReadLoop(expected_read_state, result);
}

// Alternates between two states: DO_READ asks the socket for bytes, DO_READ_COMPLETE feeds them to
// the framer. The variable result carries the byte count or error from one to the other. The loop
// ends when a read is pending, the session is draining, or it has run long enough and posts its
// own continuation.
int SpdySession::ReadLoop(ReadState expected_read_state, int result) {
  CHECK(!in_io_loop_);
  // The state was bound into the callback when it was created. A mismatch means that something
  // else moved the loop on in the meantime.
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
      // Counted before the next line replaces the byte count with OK or an error.
      if (result > 0) bytes_read_without_yielding += result;
      result = OnSocketReadDone(result);
    }
    // This test comes before the yield test because a pending read already has a callback that
    // will resume the loop; posting a task as well would resume it twice.
    if (result == ERR_IO_PENDING || IsDraining()) break;
    // Yields only in DO_READ, when the last bytes are fully processed. In the other state a read
    // result is still in hand and would be lost. Either limit is enough: too many bytes, or too
    // much time.
    if (read_state_ == READ_STATE_DO_READ &&
        (bytes_read_without_yielding > kYieldAfterBytesRead ||
         clock_->Now() > yield_after)) {
      // Posted under the read loop's name, which task traces know the
      // continuation by, not under this function's.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          base::SourceLocation("DoReadLoop", __FILE__, __LINE__),
          base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                              READ_STATE_DO_READ, OK));
      // To the caller a yield looks like a pending read: more will happen later. The read state
      // stays at DO_READ, which is what the posted task expects to find.
      result = ERR_IO_PENDING;
      break;
    }
  }
  CHECK(in_io_loop_);
  // Cleared on the way out of every exit from the loop, since the next PumpReadLoop would
  // otherwise fail its first CHECK.
  in_io_loop_ = false;
  return result;
}

// Tries ReadWhenReady first, and falls back to Read if the socket does not implement it. The two
// differ in what their callback means: the first resumes the loop to read again, the second
// delivers the result of a finished read. Each therefore binds a different read state.
int SpdySession::DoSocketRead() {
  CHECK(in_io_loop_);
  CHECK(socket_);
  // Set in advance for a read that finishes at once; the pending case below takes it back.
  read_state_ = READ_STATE_DO_READ_COMPLETE;
  read_buffer_ = SizedNetBuffer::Create(kReadBufferSize);
  int rv = socket_->ReadWhenReady(
      read_buffer_.get(), kReadBufferSize,
      base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                          READ_STATE_DO_READ));
  if (rv == ERR_IO_PENDING) {
    // The buffer is dropped while waiting, and the state goes back to DO_READ to match the state
    // bound into the callback. When the callback runs, the loop makes a new buffer and reads
    // again.
    read_buffer_ = nullptr;
    read_state_ = READ_STATE_DO_READ;
    return rv;
  }
  if (rv == ERR_READ_IF_READY_NOT_IMPLEMENTED) {
    // Here the buffer must stay alive while the read is pending, as the bytes will be written into
    // it. The state stays at DO_READ_COMPLETE for the same reason: the callback's result is the
    // byte count itself.
    return socket_->Read(
        read_buffer_.get(), kReadBufferSize,
        base::BindSingleUse(&SpdySession::PumpReadLoop, GetWeakHandle(),
                            READ_STATE_DO_READ_COMPLETE));
  }
  return rv;
}

// A result of zero means that the peer closed the connection, a negative one is a network error,
// and both drain the session. A positive one is the number of bytes waiting in read_buffer_.
int SpdySession::OnSocketReadDone(int result) {
  CHECK(in_io_loop_);
  if (result == 0) {
    DrainSession(ERR_CONNECTION_CLOSED, "Connection closed");
    return ERR_CONNECTION_CLOSED;
  }
  if (result < 0) {
    char description[64];
    // Network errors are negative, so the sign is flipped for the text: -101 is shown as 101.
    snprintf(description, sizeof(description),
             "Error %d reading from socket.", -result);
    DrainSession(static_cast<NetError>(result), description);
    return result;
  }
  CHECK(result <= kReadBufferSize);
  last_read_time_ = clock_->Now();
  const char* data = read_buffer_->data();
  size_t remaining = static_cast<size_t>(result);
  // The framer may take less than it is offered, so the rest is offered again: of 100 bytes with
  // 60 consumed, the next pass offers 40. The loop relies on each pass either consuming something
  // or draining the session; otherwise it would not end.
  while (remaining > 0) {
    size_t consumed = buffered_spdy_framer_->ProcessInput(data, remaining);
    CHECK(consumed <= remaining);
    data += consumed;
    remaining -= consumed;
    // The frame handlers below run during ProcessInput and can drain the session, after which the
    // remaining bytes must not be parsed.
    if (IsDraining()) return ERR_CONNECTION_CLOSED;
  }
  read_buffer_ = nullptr;
  // Back to DO_READ, the state in which ReadLoop may yield or start the next read.
  read_state_ = READ_STATE_DO_READ;
  return OK;
}


// Received frames.

void SpdySession::OnError(Http2DecoderError error) {
  CHECK(in_io_loop_);
  // One decoder error is mapped twice: to a protocol error for the histogram here, and to the
  // network error that the session closes with below.
  RecordProtocolErrorHistogram(MapFramerErrorToProtocolError(error));
  char description[128];
  snprintf(description, sizeof(description), "Framer error: %d (%s).",
           static_cast<int>(error), Http2DecoderErrorToString(error));
  DrainSession(MapFramerErrorToNetError(error), description);
}

void SpdySession::OnStreamError(uint32_t stream_id,
                                const std::string& description) {
  CHECK(in_io_loop_);
  if (IsStreamActive(stream_id)) {
    ResetStream(stream_id, ERR_HTTP2_PROTOCOL_ERROR, description);
    return;
  }
  // With no active stream there is nothing to close locally, but the peer is still told with a
  // reset frame. It goes out at IDLE priority, there being no stream to take a priority from.
  EnqueueResetStreamFrame(stream_id, NetRequestPriority::IDLE,
                          SpdyErrorCode::PROTOCOL_ERROR, description);
}

void SpdySession::OnHeaders(uint32_t stream_id, bool, int, uint32_t, bool,
                            bool fin, Http2HeaderBlock headers,
                            base::MonotonicTime recv_first_byte_time) {
  CHECK(in_io_loop_);
  if (net_log_.IsCapturing()) {
    // The entry reads the headers, so it has to come before they are moved into the stream at the
    // end.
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
    // Cleared on this path too, or the size of this frame would be left over for a later one.
    last_compressed_frame_len_ = 0;
    return;
  }
  // The length was stored by OnReceiveCompressedFrame. The stream is charged with the compressed
  // frame's size, not the size of the decoded headers.
  stream->AddRawReceivedBytes(last_compressed_frame_len_);
  last_compressed_frame_len_ = 0;
  // End of stream comes through OnStreamEnd, so `fin` is not used here.
  stream->OnHeadersReceived(std::move(headers), base::WallClockNow(),
                            recv_first_byte_time);
}

void SpdySession::OnDataFrameHeader(uint32_t stream_id, size_t length,
                                    bool fin) {
  CHECK(in_io_loop_);
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    // Only the frame header is counted here; the payload is added in OnStreamFrameData as its
    // pieces arrive.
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
  CHECK(in_io_loop_);
  // An empty piece is dropped here. The end of a stream is signalled separately, by OnStreamEnd.
  if (length == 0) return;
  CHECK(length <= static_cast<size_t>(kReadBufferSize));
  auto buffer = std::make_unique<SpdyBuffer>(data, length);
  // The session window is charged before the buffer can be consumed or destroyed, because its
  // callback gives the bytes back. It is charged for unknown streams as well, since the peer
  // counts those bytes against the connection.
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
  CHECK(in_io_loop_);
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    // A null buffer tells the stream that no more data will come.
    stream->OnDataReceived(nullptr);
  }
}

void SpdySession::OnStreamPadding(uint32_t stream_id, size_t length) {
  CHECK(in_io_loop_);
  // Padding counts against flow control although no reader will ever consume it. The charge is
  // therefore returned at once: 100 bytes of padding take 100 from the session window and put 100
  // back.
  DecreaseRecvWindowSize(static_cast<int32_t>(length));
  IncreaseRecvWindowSize(static_cast<int32_t>(length));
  if (SpdyStream* stream = GetActiveStream(stream_id)) {
    stream->OnPaddingConsumed(length);
  }
}

void SpdySession::OnSettings() {
  CHECK(in_io_loop_);
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_RECV_SETTINGS);
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_SEND_SETTINGS_ACK);
  // OnSettingsEnd sets this flag, so the counts are recorded once per session, at the start of the
  // first SETTINGS frame.
  if (!settings_frame_received_) {
    // How much the session was asked to carry before the server's first
    // SETTINGS told it its limits.
    size_t pending = 0;
    for (const auto& queue : pending_create_stream_queues_)
      pending += queue.size();
    const int32_t created = static_cast<int32_t>(created_streams_.size());
    const int32_t active = static_cast<int32_t>(active_streams_.size());
    base::RecordHistogramCounts1000(
        "Net.SpdySession.OnSettings.CreatedStreamCount2", created);
    base::RecordHistogramCounts1000(
        "Net.SpdySession.OnSettings.ActiveStreamCount2", active);
    base::RecordHistogramCounts1000(
        "Net.SpdySession.OnSettings.CreatedAndActiveStreamCount2",
        created + active);
    base::RecordHistogramCounts1000(
        "Net.SpdySession.OnSettings.PendingStreamCount2",
        static_cast<int32_t>(pending));
  }
  // The acknowledgement carries an empty list of settings and the ACK flag. It is queued here,
  // before OnSetting delivers the frame's values one by one.
  EnqueueSessionWrite(
      NetRequestPriority::HIGHEST, SpdyFrameType::SETTINGS,
      buffered_spdy_framer_->SerializeFrame(SpdySettingsIR{{}, true}));
}

void SpdySession::OnSetting(uint16_t id, uint32_t value) {
  CHECK(in_io_loop_);
  HandleSetting(id, value);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("id", SettingText(id));
    // Logged as text because a setting can be as large as 4294967295, which a signed 32-bit
    // integer would show as -1.
    params.SetString("value", std::to_string(value));
    net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP2_SESSION_RECV_SETTING,
                                 net_log_.source(), NetLogEventPhase::NONE,
                                 std::move(params));
  }
}

void SpdySession::OnSettingsAck() {
  CHECK(in_io_loop_);
  net_log_.AddEntry(NetLogEventType::HTTP2_SESSION_RECV_SETTINGS_ACK);
}

void SpdySession::OnSettingsEnd() {
  CHECK(in_io_loop_);
  // Set after the values have been handled, so HandleSetting still sees false for each setting in
  // the first frame.
  settings_frame_received_ = true;
}

void SpdySession::HandleSetting(uint16_t id, uint32_t value) {
  switch (id) {
    case SETTINGS_HEADER_TABLE_SIZE:
      buffered_spdy_framer_->UpdateHeaderEncoderTableSize(value);
      return;
    case SETTINGS_MAX_CONCURRENT_STREAMS:
      // The peer's limit is capped by the session's own. A higher limit may make room for requests
      // that are waiting, so the queues are looked at straight away.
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
      {
        // Streams already open are adjusted by the difference, not reset to the new value, because
        // they may have used part of their window. Going from 65535 to 16384 gives -49151. Both
        // values lie between 0 and 2147483647, so the difference fits 32 bits.
        const int32_t delta = static_cast<int32_t>(
            static_cast<int64_t>(value) - stream_initial_send_window_size_);
        stream_initial_send_window_size_ = static_cast<int32_t>(value);
        UpdateStreamsSendWindowSize(delta);
        // Logged once the streams took the change, so a window overflow's
        // close comes first.
        net_log_.AddEventWithInt64Params(
            NetLogEventType::HTTP2_SESSION_UPDATE_STREAMS_SEND_WINDOW_SIZE,
            "delta_window_size", delta);
      }
      return;
    case SETTINGS_ENABLE_CONNECT_PROTOCOL:
      // Once the peer has turned this on it cannot take it back: 0 after 1 drains the session,
      // while 0 before any 1 changes nothing.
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
      // The first SETTINGS frame fixes this choice, and later frames may only repeat it. If the
      // first frame left it out, a later 0 is accepted and a later 1 drains the session.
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
  CHECK(in_io_loop_);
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
    // The id is echoed unchanged so that the peer can match the answer to its own PING.
    WritePingFrame(unique_id, /*is_ack=*/true);
    return;
  }
  if (!ping_in_flight_) {
    RecordProtocolErrorHistogram(22);
    DrainSession(ERR_HTTP2_PROTOCOL_ERROR, "Unexpected PING ACK.");
    return;
  }
  // Only one PING is ever in flight, so any acknowledgement ends it, even
  // one whose id the peer got wrong: the peer answered, and the liveness
  // check only asks that the connection still delivers frames.
  ping_in_flight_ = false;
}

void SpdySession::OnRstStream(uint32_t stream_id, uint32_t error_code) {
  CHECK(in_io_loop_);
  // A sparse histogram suits a code that the peer may set to any 32-bit number.
  base::RecordHistogramSparse("Net.SpdySession.RstStreamReceived",
                              static_cast<int32_t>(error_code));
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("error_code", ErrorCodeText(error_code));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_RECV_RST_STREAM, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  SpdyStream* stream = GetActiveStream(stream_id);
  // The stream may have closed on this side before the reset arrived, so there is nothing left to
  // end.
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
      // A finished response with status 300 or above stands even if the upload was cut off. With
      // "413" the stream closes with OK and the caller keeps the response. With "200", or a status
      // that is missing or does not parse, control falls through to the switch below and the
      // stream fails.
      if (value && ParseStatusCode(*value, &status) && status >= 300) {
        CloseActiveStreamEntry(stream_id, OK);
        return;
      }
    }
  }
  switch (code) {
    // The complete response was dealt with above, so here the response was cut short. Even
    // NO_ERROR is then reported to the stream as an error.
    case SpdyErrorCode::NO_ERROR:
      CloseActiveStreamEntry(stream_id,
                             ERR_HTTP2_RST_STREAM_NO_ERROR_RECEIVED);
      return;
    case SpdyErrorCode::REFUSED_STREAM:
      CloseActiveStreamEntry(stream_id, ERR_HTTP2_SERVER_REFUSED_STREAM);
      return;
    case SpdyErrorCode::HTTP_1_1_REQUIRED:
      // Logged first, while the stream is still there to log; draining the session may end it.
      LogStreamError(*stream, ERR_HTTP_1_1_REQUIRED,
                     "Closing session because server reset stream with "
                     "ERR_HTTP_1_1_REQUIRED.");
      DrainSession(ERR_HTTP_1_1_REQUIRED, "HTTP_1_1_REQUIRED for stream.");
      return;
    // Takes the codes that have no case of their own, including numbers the enum does not name,
    // and fails this stream while leaving the session open.
    default:
      RecordProtocolErrorHistogram(23);
      LogStreamError(*stream, ERR_HTTP2_PROTOCOL_ERROR, "Server reset stream.");
      CloseActiveStreamEntry(stream_id, ERR_HTTP2_PROTOCOL_ERROR);
      return;
  }
}

void SpdySession::OnGoAway(uint32_t last_accepted_stream_id,
                           uint32_t error_code, std::string_view debug_data) {
  CHECK(in_io_loop_);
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
          params.SetString("error_code", ErrorCodeText(error_code));
          params.SetString("debug_data",
                           ElideGoAwayDebugDataForNetLog(mode, debug_data));
          return params;
        });
  }
  // The debug data is copied, since the argument is only a view. GetInfoAsValue later reports this
  // record.
  goaway_record_ = {error_code, std::string(debug_data)};
  const bool http11_required =
      error_code == static_cast<uint32_t>(SpdyErrorCode::HTTP_1_1_REQUIRED);
  // Code 0 is an orderly shutdown, so the streams it cuts off are reported as refused by the
  // server; other codes count as protocol errors. HTTP_1_1_REQUIRED is handled apart, because it
  // drains the whole session.
  NetError status = error_code == 0 ? ERR_HTTP2_SERVER_REFUSED_STREAM
                                    : ERR_HTTP2_PROTOCOL_ERROR;
  MakeUnavailable(http11_required ? ERR_HTTP_1_1_REQUIRED : status);
  if (http11_required) {
    DrainSession(ERR_HTTP_1_1_REQUIRED, "HTTP_1_1_REQUIRED for stream.");
  } else {
    StartGoingAway(last_accepted_stream_id, status);
  }
  // If no stream is left open, no later stream close will come along to finish the shutdown, so it
  // is tried here as well.
  MaybeFinishGoingAway();
}

void SpdySession::OnWindowUpdate(uint32_t stream_id, uint32_t delta) {
  CHECK(in_io_loop_);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("stream_id", static_cast<int32_t>(stream_id));
    params.SetString("delta", std::to_string(delta));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP2_SESSION_RECV_WINDOW_UPDATE, net_log_.source(),
        NetLogEventPhase::NONE, std::move(params));
  }
  // Stream 0 stands for the connection as a whole; other ids concern the window of a single
  // stream.
  if (stream_id != 0) {
    OnStreamWindowUpdate(stream_id, delta);
    return;
  }
  // The delta is unsigned, so this catches just zero, which HTTP/2 forbids as an increment.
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
  CHECK(in_io_loop_);
  // The session takes no pushed streams, so a promise closes it whatever it contains.
  DrainSession(ERR_HTTP2_PROTOCOL_ERROR, "PUSH_PROMISE received");
}

void SpdySession::OnAltSvc(uint32_t stream_id, std::string_view origin,
                           std::string_view value) {
  CHECK(in_io_loop_);
  // Without a properties store there is nowhere to keep what the frame says.
  if (!http_server_properties_) return;
  std::optional<url::SchemeHostPortTuple> target =
      stream_id == 0 ? ConnectionAltSvcTarget(origin)
                     : StreamAltSvcTarget(stream_id, origin);
  if (!target) return;
  // A value that does not parse tells nothing; "clear" forgets.
  std::optional<std::vector<AltSvcEntry>> entries = ParseAltSvcHeader(value);
  if (!entries) return;
  // Filed under the session's network anonymization key, so what is learned here is kept apart
  // from what other keys have learned.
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
  // A plain connection has no SSL info and so cannot speak for an origin. This is stricter than
  // VerifyDomainAuthentication, which says yes to a plain connection.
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
  // The stream's URL is the source of the origin, so a frame for a stream that is no longer active
  // is dropped.
  auto it = active_streams_.find(stream_id);
  if (it == active_streams_.end()) return std::nullopt;
  const url::CanonicalURL& url = it->second->url();
  if (!url.HasScheme("https")) return std::nullopt;
  return url::SchemeHostPortTuple(url);
}

// With a high-water mark of 7, streams 1, 3, 5 and 7 give true, as does 0, while 2 and 9 give
// false. Just the id is compared, so a stream that has since closed still counts as opened.
bool SpdySession::OnUnknownFrame(uint32_t stream_id, uint8_t) {
  CHECK(in_io_loop_);
  // Unknown frames are ignored on the connection and on streams this side
  // has opened; on any other stream they are a protocol error.
  return stream_id == 0 ||
         (stream_id % 2 == 1 && stream_id <= stream_hi_water_mark_);
}

void SpdySession::OnSendCompressedFrame(uint32_t, uint8_t type,
                                        size_t payload_length,
                                        size_t frame_length) {
  // Only header frames are measured, and the zero test also guards the division below.
  if (type != static_cast<uint8_t>(SpdyFrameType::HEADERS) ||
      payload_length == 0) {
    return;
  }
  // The frame header is not compressed, so it is left out. The histogram records the share saved:
  // 50 compressed bytes for a payload of 200 give 100 - 5000 / 200 = 75.
  size_t compressed = frame_length - kFrameHeaderSize;
  base::RecordHistogramPercentage(
      "Net.SpdyHeadersCompressionPercentage",
      static_cast<int32_t>(100 - (100 * compressed) / payload_length));
}

void SpdySession::OnReceiveCompressedFrame(uint32_t, uint8_t,
                                           size_t frame_length) {
  // Held for OnHeaders, which charges it to the stream and clears it. This must therefore run
  // before OnHeaders for the same frame.
  last_compressed_frame_len_ = frame_length;
}

}  // namespace net
