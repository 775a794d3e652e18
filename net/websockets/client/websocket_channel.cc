/*
 * Drives one client WebSocket connection through its states, from the connection attempt to the
 * final drop or failure. Reads and writes each run as a loop that goes on while the stream
 * finishes at once and is resumed by a completion callback after ERR_IO_PENDING. Received frames
 * pass a header check, then a check by state and opcode, and end as an owner event, a pong or a
 * step of the closing handshake. All sending shares one queue with at most one write in flight.
 * Results of kChannelDeleted must travel up through every caller without another member being
 * touched.
 */
#include "net/websockets/client/websocket_channel.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"

namespace net {

namespace {

using State = WebSocketChannelState;

constexpr uint16_t kCloseGoingAway = 1001;
constexpr uint16_t kCloseProtocolError = 1002;
// Stands for a close frame that carried no code. It is kept as a value inside the channel;
// WebSocketChannelSendClose turns it into an empty payload and does not put it on the wire.
constexpr uint16_t kCloseNoStatusReceived = 1005;
constexpr uint16_t kCloseInternalError = 1011;
// A close payload holds at most 125 bytes, two of them the code.
constexpr size_t kMaxCloseReasonLength = 123;

// Not an ordered comparison, because kRecvClosed (4) lies between kSendClosed (3) and kCloseWait
// (5) and must answer false: there the reply to the server's close is still being sent.
bool IsSendClosedOrLater(State state) {
  return state == State::kSendClosed || state == State::kCloseWait ||
         state == State::kClosed;
}

// Codes a client may put in its close frame.
bool IsSendableCloseCode(uint16_t code) {
  // 1006 falls in the gap between the first two ranges, and 1014 to 2999 are refused as well. 1005
  // passes, but ends up as an empty payload rather than as a code.
  return (code >= 1000 && code <= 1005) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

const char* FrameKind(int opcode) {
  switch (opcode) {
    case kWebSocketOpCodeContinuation:
    case kWebSocketOpCodeText:
    case kWebSocketOpCodeBinary:
      return "Data frame";
    case kWebSocketOpCodeClose:
      return "Close";
    case kWebSocketOpCodePing:
      return "Ping";
    case kWebSocketOpCodePong:
      return "Pong";
    default:
      return "Unknown frame type";
  }
}

base::DictValue WebSocketChannelAliveParams(const url::CanonicalURL& url,
                                            WebSocketChannelState state) {
  return base::DictValue()
      .SetStringView("url", url.spec())
      .SetStringView("state", WebSocketChannelStateName(state));
}

// Callers test IsCapturing() first, so the dictionary is not built when nobody is listening.
void AddEntry(const SourcedNetLog& log, NetLogEventType type,
              NetLogEventPhase phase, base::DictValue params) {
  log.net_log()->AddEntryNow(type, log.source(), phase, std::move(params));
}

}  // namespace

const char* WebSocketChannelStateName(WebSocketChannelState state) {
  switch (state) {
    case State::kFreshlyConstructed:
      return "FRESHLY_CONSTRUCTED";
    case State::kConnecting:
      return "CONNECTING";
    case State::kConnected:
      return "CONNECTED";
    case State::kSendClosed:
      return "SEND_CLOSED";
    case State::kRecvClosed:
      return "RECV_CLOSED";
    case State::kCloseWait:
      return "CLOSE_WAIT";
    case State::kClosed:
      return "CLOSED";
  }
  // The switch has no default, which lets a compiler warn about a new enumerator without a name.
  // This line is reached only by a value outside the enum.
  return "";
}

void WebSocketChannelConnectDelegate::ConnectSucceeded(
    std::unique_ptr<WebSocketFrameStream> stream,
    std::unique_ptr<WebSocketHandshakeResponseInfo> response) {
  channel_->WebSocketChannelOnConnectSuccess(std::move(stream),
                                             std::move(response));
}

void WebSocketChannelConnectDelegate::ConnectFailed(
    const std::string& message, int net_error,
    std::optional<int> response_code) {
  channel_->WebSocketChannelOnConnectFailure(message, net_error, response_code);
}

void WebSocketChannelConnectDelegate::OpeningHandshakeStarted(
    std::unique_ptr<WebSocketHandshakeRequestInfo> request) {
  channel_->events_->OpeningHandshakeStarted(std::move(request));
}

void WebSocketChannelConnectDelegate::RequestCreated(URLRequest* request) {
  if (channel_) channel_->events_->RequestCreated(request);
}

int WebSocketChannelConnectDelegate::RequestConnected(
    URLRequest* request, const TransportInfo& info,
    NetCompletionCallback callback) {
  if (!channel_) return OK;
  return channel_->events_->RequestConnected(request, info,
                                             std::move(callback));
}

void WebSocketChannelConnectDelegate::CertificateError(
    std::unique_ptr<WebSocketSslErrorCallbacks> callbacks, int net_error,
    const SSLInfo& ssl_info, bool fatal) {
  // With nobody to ask, the request is cancelled with the same error it reported, so the attempt
  // is not left waiting for an answer.
  if (!channel_) {
    callbacks->CancelSslRequest(net_error, &ssl_info);
    return;
  }
  channel_->events_->CertificateError(std::move(callbacks),
                                      channel_->socket_url_, net_error,
                                      ssl_info, fatal);
}

int WebSocketChannelConnectDelegate::OnAuthRequired(
    const AuthChallengeDetails& challenge,
    const HttpResponseHeaders& response_headers,
    const IPEndPoint& remote_endpoint,
    base::SingleUseCallback<void(const UserCredentials*)> callback,
    std::optional<UserCredentials>* credentials) {
  // Clearing the output makes OK mean "go on without credentials", whatever the caller had stored
  // there before. The callback is dropped unused.
  if (!channel_) {
    credentials->reset();
    return OK;
  }
  return channel_->events_->OnAuthRequired(challenge, response_headers,
                                           remote_endpoint, std::move(callback),
                                           credentials);
}

WebSocketChannel::WebSocketChannel(
    std::unique_ptr<WebSocketChannelEvents> events, URLRequestContext* context,
    NetLog* net_log, WebSocketStreamFactory stream_factory)
    : events_(std::move(events)),
      context_(context),
      stream_factory_(std::move(stream_factory)),
      net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::WEBSOCKET_CHANNEL)) {
  // No request has been made yet, so this BEGIN entry shows an empty URL and the state
  // FRESHLY_CONSTRUCTED. The destructor writes the matching end.
  if (net_log_.IsCapturing()) {
    AddEntry(net_log_, NetLogEventType::WEBSOCKET_ALIVE, NetLogEventPhase::BEGIN,
             WebSocketChannelAliveParams(socket_url_, state_));
  }
}

WebSocketChannel::~WebSocketChannel() {
  // The timeout callback is bound to this object and must not run once it is gone.
  close_timer_.Stop();
  net_log_.EndEvent(NetLogEventType::WEBSOCKET_ALIVE);
}

// Records and logs the change only. It neither checks that the transition is legal nor starts any
// action, so callers keep the order of states right themselves.
void WebSocketChannel::WebSocketChannelSetState(WebSocketChannelState state) {
  const WebSocketChannelState old_state = state_;
  state_ = state;
  if (net_log_.IsCapturing()) {
    AddEntry(net_log_, NetLogEventType::WEBSOCKET_STATE_CHANGED,
             NetLogEventPhase::NONE,
             base::DictValue()
                 .SetStringView("old_state", WebSocketChannelStateName(old_state))
                 .SetStringView("new_state", WebSocketChannelStateName(state)));
  }
}

void WebSocketChannel::WebSocketChannelSendAddChannelRequest(
    WebSocketConnectParams params) {
  CHECK(params.socket_url.is_valid());
  // Makes this a one-time call, since no transition leads back to kFreshlyConstructed.
  CHECK(state_ == State::kFreshlyConstructed);
  socket_url_ = params.socket_url;
  // Must come before the factory call: the factory may report the outcome before it returns, and
  // that report moves the state on from kConnecting. Setting it afterwards would overwrite
  // kConnected or kClosed.
  WebSocketChannelSetState(State::kConnecting);
  std::unique_ptr<WebSocketStreamRequest> request = stream_factory_(
      params, context_, net_log_,
      std::make_unique<WebSocketChannelConnectDelegate>(this));
  // The attempt may have ended before the factory returned.
  if (state_ == State::kConnecting) stream_request_ = std::move(request);
}

// The stream and the state are in place before the owner hears of the connection, so it may send
// or read from inside OnAddChannelResponse.
void WebSocketChannel::WebSocketChannelOnConnectSuccess(
    std::unique_ptr<WebSocketFrameStream> stream,
    std::unique_ptr<WebSocketHandshakeResponseInfo> response) {
  stream_ = std::move(stream);
  WebSocketChannelSetState(State::kConnected);
  stream_request_.reset();
  events_->OnAddChannelResponse(std::move(response), stream_->SubProtocol(),
                                stream_->Extensions());
}

// There is no stream at this point, so the failure cannot go through DropChannel, which uses
// stream_. The event comes last because the owner may destroy the channel in it.
void WebSocketChannel::WebSocketChannelOnConnectFailure(
    const std::string& message, int net_error,
    std::optional<int> response_code) {
  WebSocketChannelSetState(State::kClosed);
  stream_request_.reset();
  events_->ChannelFailed(message, net_error, response_code);
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelSendFrame(
    bool final, int opcode, NetBufferRef<NetBuffer> buffer, size_t length) {
  // Tested before the CHECK on purpose: a channel that closed while connecting has no stream, and
  // a late frame for it must be dropped quietly rather than stop the process.
  if (IsSendClosedOrLater(state_)) return kChannelAlive;
  CHECK(stream_);
  if (opcode == kWebSocketOpCodeText ||
      (opcode == kWebSocketOpCodeContinuation && sending_text_message_)) {
    // The validator keeps its position between frames, so a character may be split. With C3 A9 as
    // the character, a non-final frame ending in C3 is accepted and the next one may start with
    // A9; a final frame ending in C3 fails the channel.
    const Utf8ValidationResult state =
        outgoing_utf8_validator_.AddBytes(buffer ? buffer->data() : nullptr,
                                          length);
    if (state == Utf8ValidationResult::kInvalid ||
        (state == Utf8ValidationResult::kValidMidCharacter && final)) {
      return WebSocketChannelFailChannel(
          "Browser sent a text frame containing invalid UTF-8", kCloseGoingAway,
          "");
    }
    // Remembers that the following continuation frames belong to a text message. Continuations of
    // a binary message find this false and are not validated.
    sending_text_message_ = !final;
  }
  return WebSocketChannelSendFrameInternal(final, opcode, std::move(buffer),
                                           length);
}

// Queues a frame without looking at state or text encoding, which is why pongs and close frames
// come here directly. While a write is in flight, new frames gather in the waiting batch: if A is
// being written and B and C arrive, both go out together in the next write.
WebSocketChannelResult WebSocketChannel::WebSocketChannelSendFrameInternal(
    bool final, int opcode, NetBufferRef<NetBuffer> buffer, size_t length) {
  auto frame = std::make_unique<WebSocketFrameRecord>(opcode);
  frame->head.final = final;
  // RFC 6455 requires a client to mask every frame it sends, and a server to close the connection
  // on an unmasked one.
  frame->head.masked = true;
  frame->head.payload_length = length;
  // A bare pointer into the buffer. The reference stored in the batch below keeps those bytes
  // alive until the write is done, and this must be read before the buffer is moved there.
  frame->payload = buffer ? buffer->data() : nullptr;
  frame->payload_size = length;
  WebSocketSendBatch* batch;
  if (data_being_sent_) {
    if (!data_to_send_next_)
      data_to_send_next_ = std::make_unique<WebSocketSendBatch>();
    batch = data_to_send_next_.get();
  } else {
    data_being_sent_ = std::make_unique<WebSocketSendBatch>();
    batch = data_being_sent_.get();
  }
  batch->frames.push_back(std::move(frame));
  if (buffer) batch->buffers.push_back(std::move(buffer));
  batch->total_bytes += length;
  // The write in flight will pick up the waiting batch when it completes; starting a second one
  // here would overlap it.
  if (batch != data_being_sent_.get()) return kChannelAlive;
  return WebSocketChannelWriteFrames();
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelWriteFrames() {
  while (true) {
    const int result = stream_->WriteFrameChunks(
        &data_being_sent_->frames,
        base::BindSingleUse(&WebSocketChannel::OnWriteComplete, this));
    if (result == ERR_IO_PENDING) return kChannelAlive;
    // Only a batch that was already waiting is written by this loop: when
    // none waited, the owner hears SendFrameDone, and a frame it sends from
    // there starts (and owns) its own write.
    const bool next_batch_waits = result >= 0 && data_to_send_next_;
    // Passing true makes the completion step only swap the batches, so a long run of immediate
    // writes stays in this loop instead of recursing.
    if (WebSocketChannelOnWriteDone(true, result) == kChannelDeleted)
      return kChannelDeleted;
    if (!next_batch_waits || !data_being_sent_) return kChannelAlive;
  }
}

void WebSocketChannel::OnWriteComplete(int result) {
  // The owner may have destroyed the channel; nothing is touched after.
  (void)WebSocketChannelOnWriteDone(false, result);
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelOnWriteDone(
    bool synchronous, int result) {
  // 1006 is the code for a connection that ended without a close frame; it is only reported to the
  // owner, not sent.
  if (result < 0) return DropChannel(false, 1006, "");
  // Releases the finished batch with its buffers and leaves the waiting slot empty. This happens
  // before SendFrameDone, so a frame sent from that event finds no write in flight and starts its
  // own.
  data_being_sent_ = std::move(data_to_send_next_);
  if (!data_being_sent_) {
    // Sent when the queue runs empty, not per frame: if B and C were queued behind A, the owner
    // hears it once, after the write of B and C. Callers keep using the channel afterwards, as the
    // answer is kChannelAlive.
    events_->SendFrameDone();
    return kChannelAlive;
  }
  return synchronous ? kChannelAlive : WebSocketChannelWriteFrames();
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelReadFrames() {
  // A pending read will carry on by itself, and a second one must not be started over the same
  // read_frames_. Before the connection succeeds there is nothing to read.
  if (is_reading_ || !stream_) return kChannelAlive;
  // The state test keeps the reply from being sent twice, as replying moves the channel to
  // kCloseWait.
  if (has_received_close_frame_ && !IsSendClosedOrLater(state_)) {
    // The answer to the server's close waited for the owner to take the
    // data frames before it.
    if (RespondToClosingHandshake() == kChannelDeleted) return kChannelDeleted;
  }
  return ReadLoop();
}

WebSocketChannelResult WebSocketChannel::ReadLoop() {
  // This is the flow control: no further read is issued while the owner still holds data, and the
  // owner resumes by calling WebSocketChannelReadFrames.
  while (!events_->PendingDataFramesExist()) {
    const int result = stream_->ReadFrameChunks(
        &read_frames_,
        base::BindSingleUse(&WebSocketChannel::OnReadComplete, this));
    if (result == ERR_IO_PENDING) {
      is_reading_ = true;
      return kChannelAlive;
    }
    if (WebSocketChannelOnReadDone(true, result) == kChannelDeleted)
      return kChannelDeleted;
  }
  return kChannelAlive;
}

void WebSocketChannel::OnReadComplete(int result) {
  // The owner may have destroyed the channel; nothing is touched after.
  (void)WebSocketChannelOnReadDone(false, result);
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelOnReadDone(
    bool synchronous, int result) {
  if (result < 0) {
    if (result == ERR_WS_PROTOCOL_ERROR) {
      return WebSocketChannelFailChannel("Invalid frame header",
                                         kCloseProtocolError,
                                         "WebSocket Protocol Error");
    }
    // Once the server's close has arrived, its code and reason are reported even if the transport
    // then fails. Only an orderly ERR_CONNECTION_CLOSED counts as clean.
    if (has_received_close_frame_) {
      return DropChannel(result == ERR_CONNECTION_CLOSED, received_close_code_,
                         received_close_reason_);
    }
    return DropChannel(false, 1006, "");
  }
  // Taken into a local because handling a frame can lead the owner to destroy the channel, and a
  // member would vanish under the loop. A moved-from container has unspecified contents, hence the
  // clear.
  WebSocketFrameRecords frames = std::move(read_frames_);
  read_frames_.clear();
  // Every frame of one read is handled, even if the first already leaves data pending with the
  // owner. A Close behind a data frame can therefore arrive early, and HandleCloseFrame holds it
  // back.
  for (const auto& frame : frames) {
    if (WebSocketChannelHandleFrame(*frame) == kChannelDeleted)
      return kChannelDeleted;
  }
  if (synchronous) return kChannelAlive;
  // Cleared only after the frames were handled, so that an owner calling
  // WebSocketChannelReadFrames from one of their events returns at once instead of starting a
  // nested read.
  is_reading_ = false;
  if (events_->PendingDataFramesExist()) return kChannelAlive;
  // Goes through the public entry rather than ReadLoop so that a close held back earlier is
  // answered before the next read.
  return WebSocketChannelReadFrames();
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelHandleFrame(
    const WebSocketFrameRecord& frame) {
  const WebSocketFrameHead& head = frame.head;
  if (head.masked) {
    return WebSocketChannelFailChannel(
        "A server must not mask any frames that it sends to the client.",
        kCloseProtocolError, "Masked frame from server");
  }
  if (head.reserved1 || head.reserved2 || head.reserved3) {
    return WebSocketChannelFailChannel(
        "One or more reserved bits are on: reserved1 = " +
            base::FormatDecimal(static_cast<int32_t>(head.reserved1)) +
            ", reserved2 = " +
            base::FormatDecimal(static_cast<int32_t>(head.reserved2)) +
            ", reserved3 = " +
            base::FormatDecimal(static_cast<int32_t>(head.reserved3)),
        kCloseProtocolError, "Invalid reserved bit");
  }
  return WebSocketChannelHandleFrameByState(
      head.opcode, head.final,
      std::string_view(frame.payload, frame.payload_size));
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelHandleFrameByState(
    int opcode, bool final, std::string_view payload) {
  // Both close frames have been exchanged, so nothing more may arrive. A ping here fails the
  // channel with "Ping received after close".
  if (state_ == State::kCloseWait) {
    return WebSocketChannelFailChannel(
        std::string(FrameKind(opcode)) + " received after close",
        kCloseProtocolError, "");
  }
  switch (opcode) {
    case kWebSocketOpCodeContinuation:
    case kWebSocketOpCodeText:
    case kWebSocketOpCodeBinary:
      return WebSocketChannelHandleDataFrame(opcode, final, payload);
    case kWebSocketOpCodePing:
      // After the client's own close no further frame may be sent, so the ping is ignored.
      if (state_ != State::kConnected) return kChannelAlive;
      // The payload is copied because the pong may wait in the queue after the received bytes are
      // gone.
      return WebSocketChannelSendFrameInternal(
          true, kWebSocketOpCodePong,
          MakeNetBuffer<StringNetBuffer>(std::string(payload)), payload.size());
    case kWebSocketOpCodePong:
      return kChannelAlive;
    case kWebSocketOpCodeClose: {
      uint16_t code = 0;
      std::string reason;
      std::string message;
      if (!WebSocketChannelParseClose(payload, &code, &reason, &message))
        return WebSocketChannelFailChannel(message, code, reason);
      return HandleCloseFrame(code, reason);
    }
    default:
      return WebSocketChannelFailChannel(
          "Unrecognized frame opcode: " + base::FormatDecimal(opcode),
          kCloseProtocolError, "Unknown opcode");
  }
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelHandleDataFrame(
    int opcode, bool final, std::string_view payload) {
  // Data is discarded without any checks once either side has sent its close.
  if (state_ != State::kConnected || has_received_close_frame_)
    return kChannelAlive;
  const bool continuation = opcode == kWebSocketOpCodeContinuation;
  if (continuation && !expecting_to_handle_continuation_) {
    return WebSocketChannelFailChannel("Received unexpected continuation frame.",
                                       kCloseProtocolError,
                                       "Unexpected continuation");
  }
  if (!continuation && expecting_to_handle_continuation_) {
    return WebSocketChannelFailChannel(
        "Received start of new message but previous message is unfinished.",
        kCloseProtocolError, "Previous data frame unfinished");
  }
  expecting_to_handle_continuation_ = !final;
  // An owner must see a message begin with its real type. For an empty non-final Text frame
  // followed by a final continuation "hi", the first is swallowed and the second is passed on as
  // Text. The type is worked out before receiving_text_message_ changes below.
  int type = opcode;
  if (continuation && !initial_frame_forwarded_) {
    // The message's earlier frames were empty and not forwarded.
    type = receiving_text_message_ ? kWebSocketOpCodeText
                                   : kWebSocketOpCodeBinary;
  }
  if (opcode == kWebSocketOpCodeText ||
      (continuation && receiving_text_message_)) {
    const Utf8ValidationResult state =
        incoming_utf8_validator_.AddBytes(payload.data(), payload.size());
    if (state == Utf8ValidationResult::kInvalid ||
        (state == Utf8ValidationResult::kValidMidCharacter && final)) {
      return WebSocketChannelFailChannel("Could not decode a text frame as UTF-8.",
                                         kCloseProtocolError,
                                         "Invalid UTF-8 in text frame");
    }
    receiving_text_message_ = !final;
  }
  // An empty frame in mid-message tells the owner nothing, but an empty final one is forwarded
  // because it marks the end of the message.
  if (!final && payload.empty()) return kChannelAlive;
  // True only while a message is partly delivered; a final frame resets it for the next message.
  initial_frame_forwarded_ = !final;
  events_->DataFrameReceived(final, type, payload);
  return kChannelAlive;
}

// Code and reason are filled in even when the payload is malformed, because the caller then fails
// the channel with exactly these values.
bool WebSocketChannel::WebSocketChannelParseClose(std::string_view payload,
                                                  uint16_t* code,
                                                  std::string* reason,
                                                  std::string* message) {
  const WebSocketClosePayload close =
      DecodeWebSocketClosePayload(payload.data(), payload.size());
  *code = close.code;
  *reason = std::string(close.reason);
  if (!close.error) return true;
  *message = *close.error;
  return false;
}

WebSocketChannelResult WebSocketChannel::HandleCloseFrame(
    uint16_t code, const std::string& reason) {
  // kConnected means the server closes first and needs a reply; kSendClosed means this is the
  // reply to the client's close and nothing more is sent.
  switch (state_) {
    case State::kConnected:
      has_received_close_frame_ = true;
      received_close_code_ = code;
      received_close_reason_ = reason;
      // Answered once the owner has taken the data frames before it.
      if (events_->PendingDataFramesExist()) return kChannelAlive;
      return RespondToClosingHandshake();
    case State::kSendClosed:
      WebSocketChannelSetState(State::kCloseWait);
      // Replaces the 60-second wait for the server's close, started in StartClosingHandshake, with
      // the 2-second wait for the transport to close.
      close_timer_.Start(
          FROM_HERE, kUnderlyingConnectionCloseTimeout,
          base::BindSingleUse(&WebSocketChannel::WebSocketChannelCloseTimeout,
                              this));
      has_received_close_frame_ = true;
      received_close_code_ = code;
      received_close_reason_ = reason;
      return kChannelAlive;
    default:
      VLOG(1) << "Got Close in unexpected state " << static_cast<int>(state_);
      return kChannelAlive;
  }
}

// Echoes the server's stored code and reason. The close joins the normal send queue, so frames
// already waiting go out ahead of it.
WebSocketChannelResult WebSocketChannel::RespondToClosingHandshake() {
  WebSocketChannelSetState(State::kRecvClosed);
  if (WebSocketChannelSendClose(received_close_code_, received_close_reason_) ==
      kChannelDeleted) {
    return kChannelDeleted;
  }
  WebSocketChannelSetState(State::kCloseWait);
  close_timer_.Start(
      FROM_HERE, kUnderlyingConnectionCloseTimeout,
      base::BindSingleUse(&WebSocketChannel::WebSocketChannelCloseTimeout, this));
  events_->ClosingHandshakeStarted();
  return kChannelAlive;
}

WebSocketChannelResult WebSocketChannel::StartClosingHandshake(
    uint16_t code, const std::string& reason) {
  if (IsSendClosedOrLater(state_)) return kChannelAlive;
  // The server closed first and its close was held back, so the reply goes out now. The owner's
  // own code and reason are not used.
  if (has_received_close_frame_) return RespondToClosingHandshake();
  // Without a stream there is no close frame to send: the attempt is abandoned and the owner is
  // told directly.
  if (state_ == State::kConnecting) {
    stream_request_.reset();
    WebSocketChannelSetState(State::kClosed);
    events_->ChannelDropped(false, 1006, "");
    return kChannelDeleted;
  }
  CHECK(state_ == State::kConnected);
  // Started before the send, so the limit also covers a close frame stuck behind queued data. If
  // the write fails at once, DropChannel stops the timer again.
  close_timer_.Start(
      FROM_HERE, kClosingHandshakeTimeout,
      base::BindSingleUse(&WebSocketChannel::WebSocketChannelCloseTimeout, this));
  uint16_t sent_code = code;
  std::string sent_reason = reason;
  // Code 1006, or a reason of 124 bytes, is sent as 1011 with no reason. A reason that is merely
  // not valid UTF-8 is dropped while the code is kept.
  if (!IsSendableCloseCode(code) || reason.size() > kMaxCloseReasonLength) {
    sent_code = kCloseInternalError;
    sent_reason.clear();
  } else if (!IsValidUtf8Text(reason)) {
    sent_reason.clear();
  }
  if (WebSocketChannelSendClose(sent_code, sent_reason) == kChannelDeleted)
    return kChannelDeleted;
  WebSocketChannelSetState(State::kSendClosed);
  return kChannelAlive;
}

WebSocketChannelResult WebSocketChannel::WebSocketChannelSendClose(
    uint16_t code, const std::string& reason) {
  std::string payload;
  if (code != kCloseNoStatusReceived) {
    // The code goes first in network byte order: 1002 is 0x03EA and becomes the bytes 03 EA.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload += reason;
  }
  // Read before the payload is moved, since the order in which call arguments are evaluated is not
  // fixed.
  const size_t size = payload.size();
  return WebSocketChannelSendFrameInternal(
      true, kWebSocketOpCodeClose,
      MakeNetBuffer<StringNetBuffer>(std::move(payload)), size);
}

// The message goes to the owner and the log, while code and reason go to the server.
WebSocketChannelResult WebSocketChannel::WebSocketChannelFailChannel(
    const std::string& message, uint16_t code, const std::string& reason) {
  const SourcedNetLog& log = stream_ ? stream_->NetLogSource() : net_log_;
  if (log.IsCapturing()) {
    AddEntry(log, NetLogEventType::WEBSOCKET_INVALID_FRAME,
             NetLogEventPhase::NONE,
             base::DictValue()
                 .SetInt("code", code)
                 .SetStringView("reason", reason)
                 .SetStringView("internal_reason", message));
  }
  // A close is sent only from kConnected, so a failure during the closing handshake does not send
  // a second one. If that write fails at once, the owner has already heard ChannelDropped and must
  // not get ChannelFailed too.
  if (state_ == State::kConnected &&
      WebSocketChannelSendClose(code, reason) == kChannelDeleted) {
    return kChannelDeleted;
  }
  if (stream_) stream_->CloseStream();
  WebSocketChannelSetState(State::kClosed);
  events_->ChannelFailed(message, ERR_FAILED, std::nullopt);
  return kChannelDeleted;
}

// Serves both timeouts. If the server's close was received, only the transport was slow to shut
// down, and the drop counts as clean with the server's code; otherwise the server never answered
// and 1006 is reported.
void WebSocketChannel::WebSocketChannelCloseTimeout() {
  SourcedNetLog stream_log = stream_->NetLogSource();
  stream_log.AddEntry(NetLogEventType::WEBSOCKET_CLOSE_TIMEOUT);
  // The channel may be gone; nothing is touched after.
  if (has_received_close_frame_) {
    (void)DropChannel(true, received_close_code_, received_close_reason_);
  } else {
    (void)DropChannel(false, 1006, "");
  }
}

// Needs a stream, so it is not for use before the connection succeeds. The owner's event comes
// last, after the timer is stopped and the state is final.
WebSocketChannelResult WebSocketChannel::DropChannel(bool was_clean,
                                                     uint16_t code,
                                                     const std::string& reason) {
  stream_->CloseStream();
  close_timer_.Stop();
  WebSocketChannelSetState(State::kClosed);
  // Copied: the owner may destroy the channel, and with it `reason`.
  const std::string reason_copy = reason;
  events_->ChannelDropped(was_clean, code, reason_copy);
  return kChannelDeleted;
}

}  // namespace net
