// SpdySession: stream requests, the streams they create, and the
// bookkeeping of active and created streams.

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
#include "net/http/server_properties/alt_svc_header_parser.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/spdy/alps_decoder.h"
#include "net/ssl/openssl_ssl_util.h"
#include "net/ssl/tls_host_security_policy.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_decoder_error_mapping.h"
#include "net/spdy/spdy_log_util.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// Grants streams on an HTTP/2 session and keeps the books on them until they close. A request's
// Start asks the session through TryCreateStream, which either creates a stream at once or queues
// the request by priority when the concurrency limit is reached. A new stream sits without an id
// in created_streams_, moves to active_streams_ when ActivateCreatedStream numbers it, and leaves
// either map through DeleteStream. That last step also offers the freed capacity to the queues,
// whose requests are then completed from posted tasks. Both maps together count against
// max_concurrent_streams_, and the session owns the streams while requests hold only weak handles.
constexpr uint32_t kMaxStreamId = 0x7fffffff;

// The request's URL goes on to its stream and into the net log when the
// request has to wait; credentials and the fragment belong in neither.
url::CanonicalURL WithoutCredentialsAndFragment(const url::CanonicalURL& url) {
  const url::ParsedURL& parsed = url.parsed();
  // An invalid URL is passed through unchanged, whatever parts it seems to have.
  if (!url.is_valid() || (!parsed.username.is_valid() &&
                          !parsed.password.is_valid() &&
                          !parsed.ref.is_valid())) {
    return url;
  }
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  return url.WithReplacedComponents(replacements);
}

}  // namespace

// Stream requests.

SpdyStreamRequest::SpdyStreamRequest() = default;

// Destruction has to cancel, because NextPendingRequest checks that every queue entry it pops
// still has a live request.
SpdyStreamRequest::~SpdyStreamRequest() { Cancel(); }

// Returns OK with the stream ready for TakeStream and without running the callback. With
// ERR_IO_PENDING the callback reports the outcome later, either after the handshake is confirmed
// or once a queued request gets its turn. Other errors are returned directly.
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
  // One request object serves one attempt at a time: a previous stream must have been taken or
  // cancelled, and no earlier start may still be waiting.
  CHECK(session);
  CHECK(!session_);
  CHECK(!stream_);
  CHECK(!callback_);
  type_ = type;
  session_ = session;
  url_ = WithoutCredentialsAndFragment(url);
  priority_ = priority;
  net_log_ = std::move(net_log);
  callback_ = std::move(callback);
  traffic_annotation_ = traffic_annotation;
  detect_broken_connection_ = detect_broken_connection;
  heartbeat_interval_ = heartbeat_interval;
  time_waited_ = base::TimeDelta();
  // A request that may not go out as early data first waits for the handshake to be confirmed. If
  // that is pending, OnHandshakeConfirmed carries on from here; if it is confirmed already,
  // creation goes ahead at once.
  if (!can_send_early) {
    const int rv = session->ConfirmHandshake(base::BindSingleUse(
        &SpdyStreamRequest::OnHandshakeConfirmed, weak_factory_.GetWeakHandle()));
    if (rv != OK) return rv;
  }
  base::WeakHandle<SpdyStream> stream;
  int rv = session->TryCreateStream(weak_factory_.GetWeakHandle(), &stream);
  if (rv != OK) return rv;
  // Clearing happens only on success. A queued request must keep its fields, since TryCreateStream
  // reads the type, URL, priority and log from it again when its turn comes.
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
  // ERR_IO_PENDING matches neither branch: the request now sits in a session queue and its
  // callback stays unrun until CompletePendingRequest gets to it.
  if (rv == OK) {
    OnRequestCompleteSuccess(std::move(stream));
  } else if (rv != ERR_IO_PENDING) {
    OnRequestCompleteFailure(rv);
  }
}

// Passes the handle to the caller and empties the request, so that a later Cancel or the
// destructor no longer closes the stream.
base::WeakHandle<SpdyStream> SpdyStreamRequest::TakeStream() {
  base::WeakHandle<SpdyStream> stream = std::move(stream_);
  stream_.reset();
  Reset();
  return stream;
}

// The order matters. The queue entry is found through session_ and priority_, which Reset clears,
// and by comparing the entry's weak handle with this object, which would no longer match once the
// handles are invalidated.
void SpdyStreamRequest::Cancel() {
  // The session may be gone with its queues; then there is nothing to do.
  if (session_) session_->CancelStreamRequest(this);
  // A completion already posted holds a handle, not a queue entry: kill
  // it, or it would create a stream for nobody. Without a handle out there
  // is nothing to kill, and the current flag serves a later start as well.
  if (weak_factory_.HasWeakHandles()) weak_factory_.InvalidateAll();
  // A stream created for a request nobody takes is closed at once.
  if (stream_) stream_->Close();
  stream_.reset();
  Reset();
}

// The callback is moved out first because Reset clears callback_. The stream is stored before the
// callback runs so that the callback can call TakeStream, and nothing touches the request
// afterwards, since the callback may start it again or destroy it.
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

// Leaves stream_ alone, so callers deal with it themselves. The wait time and the handshake
// confirmation time also survive and can still be read after completion.
void SpdyStreamRequest::Reset() {
  type_ = SPDY_BIDIRECTIONAL_STREAM;
  session_.reset();
  url_ = url::CanonicalURL();
  priority_ = NetRequestPriority::THROTTLED;
  net_log_ = SourcedNetLog();
  callback_ = NetCompletionCallback();
  traffic_annotation_ = {};
}

// Fills in *stream only when it returns OK. A session going away answers ERR_FAILED and a draining
// one ERR_CONNECTION_CLOSED; neither queues the request. At the limit the request is queued and
// the result is ERR_IO_PENDING.
int SpdySession::TryCreateStream(
    const base::WeakHandle<SpdyStreamRequest>& request,
    base::WeakHandle<SpdyStream>* stream) {
  CHECK(request);
  if (availability_state_ == STATE_GOING_AWAY) return ERR_FAILED;
  if (availability_state_ == STATE_DRAINING) return ERR_CONNECTION_CLOSED;
  // Streams that have no id yet count too. With a limit of 100, 98 active and 2 created streams
  // leave no room, so the next request waits.
  if (active_streams_.size() + created_streams_.size() <
      max_concurrent_streams_) {
    const bool connected = socket_ && socket_->IsConnected();
    static base::HistogramHandle
        net_spdy_session_create_stream_with_socket_connected_histogram;
    base::RecordHistogramBoolean(
        net_spdy_session_create_stream_with_socket_connected_histogram,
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
    // The raw pointer is taken before ownership moves into the map, where it also serves as the
    // key by which ActivateCreatedStream and CloseCreatedStream find the stream.
    SpdyStream* raw = new_stream.get();
    CHECK(raw->stream_id() == 0);
    CHECK(created_streams_.emplace(raw, std::move(new_stream)).second);
    // Each stream that asks for detection enables it once, and DeleteStream disables it once for
    // the same stream, so the two calls must stay paired.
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

// Looks only in the queue of the request's current priority, so priority_ must not change while
// the request is queued. A request that was never queued, or was already popped, is simply not
// found.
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

// Takes the oldest request of the highest non-empty priority, trying index 5 first and 0 last.
// Returns a null handle when all queues are empty.
base::WeakHandle<SpdyStreamRequest> SpdySession::NextPendingRequest() {
  for (int i = 5; i >= 0; --i) {
    auto& queue = pending_create_stream_queues_[i];
    if (queue.empty()) continue;
    PendingStreamRequest entry = std::move(queue.front());
    queue.pop_front();
    CHECK(entry.request);
    // Measures from the latest queueing: a request that was popped and had to queue again starts
    // its wait anew.
    entry.request->time_waited_ = clock_->Now() - entry.queued_at;
    return entry.request;
  }
  return {};
}

// Pops at most as many requests as there are free slots: with a limit of 100 and 97 streams in
// use, up to three. The early return also keeps the unsigned subtraction from wrapping when the
// peer has lowered the limit below the number in use.
void SpdySession::ProcessPendingStreamRequests() {
  const size_t in_use = active_streams_.size() + created_streams_.size();
  if (max_concurrent_streams_ <= in_use) return;
  for (size_t i = max_concurrent_streams_ - in_use; i > 0; --i) {
    base::WeakHandle<SpdyStreamRequest> request = NextPendingRequest();
    if (!request) break;
    // Posting keeps request callbacks from running inside the caller, which may be in the middle
    // of closing a stream. No slot is reserved meanwhile, so CompletePendingRequest has to check
    // the limit again.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&SpdySession::CompletePendingRequest,
                                       GetWeakHandle(), std::move(request)));
  }
}

void SpdySession::CompletePendingRequest(
    base::WeakHandle<SpdyStreamRequest> request) {
  // The request may have been cancelled after it was popped, which invalidates its handle; its
  // slot then stays free.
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

// Gives the stream its id and moves it between the maps. Ids are handed out here rather than at
// creation, so they rise in the order of activation, as HTTP/2 requires. The step of 2 keeps them
// on the client's side of the id space.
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
  // When id 0x7fffffff is given out, the mark moves on to 0x80000001, beyond the 31 bits a stream
  // id has.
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

// The id must be active, since the lookup result is used unchecked. The entry leaves the map
// before DeleteStream runs, so code reached from the stream's OnClose no longer finds it and the
// slot already counts as free.
void SpdySession::CloseActiveStreamEntry(uint32_t stream_id, int status) {
  auto it = active_streams_.find(stream_id);
  std::unique_ptr<SpdyStream> stream = std::move(it->second);
  active_streams_.erase(it);
  priority_dependencies_.OnStreamDestruction(stream_id);
  DeleteStream(std::move(stream), status);
  // What follows applies only to a session left with no streams. A session that is neither holding
  // up a stalled pool nor going away stays open for reuse.
  if (is_active()) return;
  // A stalled pool waits for a socket: the idle connection goes back.
  if (socket_handle_ && socket_handle_->IsPoolStalled()) {
    DrainSession(ERR_CONNECTION_CLOSED, "Closing idle connection.");
  } else if (availability_state_ == STATE_GOING_AWAY) {
    DrainSession(OK, "Finished going away");
  }
}

// For streams that never got an id. Unlike closing an active stream, this drops no priority
// dependency and does not drain the session.
void SpdySession::CloseCreatedStream(const base::WeakHandle<SpdyStream>& stream,
                                     int status) {
  CHECK(stream);
  auto it = created_streams_.find(stream.get());
  CHECK(it != created_streams_.end());
  std::unique_ptr<SpdyStream> owned = std::move(it->second);
  created_streams_.erase(it);
  DeleteStream(std::move(owned), status);
}

// Common end of both closing paths, called once the stream is out of its map. Queued writes are
// removed before OnClose, and the stream itself is destroyed when this returns, so raw pointers to
// it must not outlive the call.
void SpdySession::DeleteStream(std::unique_ptr<SpdyStream> stream,
                               int status) {
  // The write still completes; only the stream no longer hears of it.
  if (in_flight_frame_ && in_flight_frame_->stream.get() == stream.get())
    in_flight_frame_->stream.reset();
  write_queue_.RemovePendingWritesForStream(stream.get());
  if (stream->detect_broken_connection()) DisableBrokenConnectionDetection();
  stream->OnClose(status);
  // Runs last, when the closed stream no longer counts against the limit. A session that is going
  // away or draining would refuse the requests, so none are popped.
  if (IsAvailable()) ProcessPendingStreamRequests();
}

// Tells the peer with an RST_STREAM frame, then closes the stream locally with the net error. The
// stream must be active. Errors without a case of their own are sent as PROTOCOL_ERROR.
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
  // Checked again because the stream may no longer be active once the frame has been queued, and
  // CloseActiveStreamEntry cannot cope with an unknown id.
  if (IsStreamActive(stream_id)) CloseActiveStreamEntry(stream_id, error);
}

void SpdySession::OnStreamWindowUpdate(uint32_t stream_id, uint32_t delta) {
  SpdyStream* stream = GetActiveStream(stream_id);
  // Updates can still arrive for a stream that was just closed here, so an unknown id is logged
  // and ignored rather than treated as a session error.
  if (!stream) {
    LOG(WARNING) << "Received WINDOW_UPDATE for invalid stream "
                 << stream_id;
    return;
  }
  // An increment of 0 is an error of this stream alone: it is reset and the session carries on.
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
  // Returns before building the parameters when nobody is capturing. The entry goes to the
  // stream's own log source, not the session's.
  if (!stream.net_log().IsCapturing()) return;
  base::DictValue params;
  params.SetInt("stream_id", static_cast<int32_t>(stream.stream_id()));
  params.SetString("net_error", NetErrorToShortName(error));
  params.SetCString("description", description);
  stream.net_log().net_log()->AddEntryNow(
      NetLogEventType::HTTP2_STREAM_ERROR, stream.net_log().source(),
      NetLogEventPhase::NONE, std::move(params));
}

}  // namespace net
