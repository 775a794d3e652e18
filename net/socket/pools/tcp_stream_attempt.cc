/*
 * Runs one connection attempt to a fixed endpoint and reports its result once, either as the
 * return value of Start() or later through the callback. StreamAttempt handles the callback, net
 * log and end time; TcpStreamAttempt supplies the socket, time limit and trace slice through
 * StartInternal(). A pending attempt ends through OnIOComplete(), OnTimeout() or destruction. A
 * non-null callback_ marks an attempt as pending, and the destructor relies on that.
 */
#include "net/socket/pools/tcp_stream_attempt.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

base::MonotonicClockSource* ClockOf(const StreamAttemptParams* params) {
  if (params->tick_clock) return params->tick_clock;
  return base::DefaultClocks::Get<base::MonotonicClockSource>();
}

}  // namespace

// The text goes into the net log as "cancel_reason". The switch has no default, so a value outside
// the enum reaches NOTREACHED().
std::string_view StreamSocketCloseReasonText(StreamSocketCloseReason reason) {
  switch (reason) {
    case StreamSocketCloseReason::kUnspecified: return "Unspecified";
    case StreamSocketCloseReason::kCloseAllConnections:
      return "CloseAllConnections";
    case StreamSocketCloseReason::kIpAddressChanged: return "IpAddressChanged";
    case StreamSocketCloseReason::kSslConfigChanged: return "SslConfigChanged";
    case StreamSocketCloseReason::kCannotUseTcpBasedProtocols:
      return "CannotUseTcpBasedProtocols";
    case StreamSocketCloseReason::kSpdySessionCreated:
      return "SpdySessionCreated";
    case StreamSocketCloseReason::kQuicSessionCreated:
      return "QuicSessionCreated";
    case StreamSocketCloseReason::kUsingExistingSpdySession:
      return "UsingExistingSpdySession";
    case StreamSocketCloseReason::kUsingExistingQuicSession:
      return "UsingExistingQuicSession";
    case StreamSocketCloseReason::kAbort: return "Abort";
    case StreamSocketCloseReason::kAttemptManagerDraining:
      return "AttemptManagerDraining";
  }
  NOTREACHED();
}

// Keeps the `params` pointer, so the struct must outlive the attempt. With a `net_log` the attempt
// logs under the caller's source; with null it makes a new source of `source_type`.
StreamAttempt::StreamAttempt(const StreamAttemptParams* params,
                             IPEndPoint ip_endpoint,
                             const SourcedNetLog* net_log,
                             NetLogSourceType source_type,
                             NetLogEventType alive_event_type,
                             std::optional<base::trace_event::Track> track)
    : params_(params),
      ip_endpoint_(std::move(ip_endpoint)),
      trace_track_(track.value_or(base::trace_event::Track::FromPointer(this))),
      tick_clock_(ClockOf(params)),
      net_log_(net_log ? *net_log
                       : SourcedNetLog::Make(params->net_log, source_type)),
      alive_event_type_(alive_event_type) {}

// callback_ is set only while a result is still owed, so a finished or unstarted attempt logs
// nothing here. The callback itself is dropped without being run.
StreamAttempt::~StreamAttempt() {
  if (callback_) LogCompletion(ERR_ABORTED);
}

int StreamAttempt::Start(NetCompletionCallback callback) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(alive_event_type_, net_log_.source(),
                                    NetLogEventPhase::BEGIN,
                                    GetNetLogStartParams());
  }
  // StartInternal() must return a synchronous result and not call NotifyOfCompletion(), because
  // callback_ is not stored until after it returns. On a synchronous result `callback` is never
  // run.
  int rv = StartInternal();
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
  } else {
    LogCompletion(rv);
  }
  return rv;
}

// Only records the reason. It shows up in the END entry, so it has to be set before the attempt
// completes or is destroyed.
void StreamAttempt::SetCancelReason(StreamSocketCloseReason reason) {
  CHECK(!cancel_reason_);
  cancel_reason_ = reason;
}

void StreamAttempt::NotifyOfCompletion(int rv) {
  CHECK(callback_);
  LogCompletion(rv);
  // Must stay the last step: the owner may destroy the attempt from the callback, so no member is
  // touched afterwards, here or in the callers.
  std::move(callback_).Run(rv);
}

void StreamAttempt::LogCompletion(int rv) {
  // Set before the capture check, so the timing is filled in even when nobody is logging.
  connect_timing_.connect_end = tick_clock_->Now();
  if (!net_log_.IsCapturing()) return;
  base::DictValue params;
  params.Set("net_error", base::ValueFromInt(rv));
  if (cancel_reason_) {
    params.Set("cancel_reason", base::ValueFromStringView(
                                    StreamSocketCloseReasonText(*cancel_reason_)));
  }
  net_log_.net_log()->AddEntryNow(alive_event_type_, net_log_.source(),
                                  NetLogEventPhase::END, std::move(params));
}

TcpStreamAttempt::TcpStreamAttempt(const StreamAttemptParams* params,
                                   IPEndPoint ip_endpoint,
                                   const SourcedNetLog* net_log,
                                   std::optional<base::trace_event::Track> track)
    : StreamAttempt(params, std::move(ip_endpoint), net_log,
                    NetLogSourceType::TCP_STREAM_ATTEMPT,
                    NetLogEventType::TCP_STREAM_ATTEMPT_ALIVE, track),
      timer_(tick_clock()) {}

// Runs before the base destructor, so the slice closes before the aborted END entry is logged.
// Does nothing if the slice has already ended.
TcpStreamAttempt::~TcpStreamAttempt() { EndTraceSlice(ERR_ABORTED); }

LoadState TcpStreamAttempt::GetLoadState() const {
  return next_state_ == State::kConnecting ? LoadState::CONNECTING
                                           : LoadState::IDLE;
}

base::DictValue TcpStreamAttempt::GetInfoAsValue() const {
  base::DictValue dict;
  dict.Set("next_state", base::ValueFromStringView(
                             next_state_ == State::kConnecting ? "Connecting"
                                                               : "None"));
  return dict;
}

base::DictValue TcpStreamAttempt::GetNetLogStartParams() const {
  base::DictValue dict;
  dict.Set("ip_endpoint", base::ValueFromString(ip_endpoint().ToString()));
  return dict;
}

int TcpStreamAttempt::StartInternal() {
  next_state_ = State::kConnecting;
  CHECK(!params()->socket_performance_watcher_factory);
  SetStreamSocket(params()->client_socket_factory->CreateTransportStreamSocket(
      EndpointList(ip_endpoint()), nullptr,
      params()->network_quality_estimator, params()->net_log,
      net_log().source()));
  mutable_connect_timing().connect_start = tick_clock()->Now();
  // Armed before Connect(), so that a synchronous result finds a running timer to stop and a
  // pending connect is covered from its start.
  timer_.Start(FROM_HERE, kTcpHandshakeTimeout,
               base::BindSingleUse(&TcpStreamAttempt::OnTimeout, this));
  if (TRACE_EVENT_CATEGORY_ENABLED("net.stream")) {
    TRACE_EVENT_BEGIN("net.stream", "TcpConnect", trace_track());
    // Remembers that a BEGIN was written, so that turning the category on in mid-connect does not
    // produce an END without one.
    trace_slice_open_ = true;
  }
  net_log().AddEventReferencingSource(
      NetLogEventType::TCP_STREAM_ATTEMPT_CONNECT,
      stream_socket()->GetNetLog().source());
  int rv = stream_socket()->Connect(
      base::BindSingleUse(&TcpStreamAttempt::OnIOComplete, this));
  // Only cleans up; Start() logs the result and returns it to the caller.
  if (rv != ERR_IO_PENDING) HandleCompletion(rv);
  return rv;
}

void TcpStreamAttempt::EndTraceSlice(int rv) {
  // Reads and clears the flag in one step, so each slice ends once. After a successful connect the
  // destructor's ERR_ABORTED therefore adds no second END.
  if (!std::exchange(trace_slice_open_, false)) return;
  TRACE_EVENT_END("net.stream", trace_track(), "result", rv);
}

void TcpStreamAttempt::HandleCompletion(int rv) {
  EndTraceSlice(rv);
  next_state_ = State::kNone;
  // Without this the time limit could still fire after the result and report a second one. The
  // socket is kept for ReleaseStreamSocket().
  timer_.Stop();
  mutable_connect_timing().connect_end = tick_clock()->Now();
}

void TcpStreamAttempt::OnIOComplete(int rv) {
  CHECK(rv != ERR_IO_PENDING);
  HandleCompletion(rv);
  NotifyOfCompletion(rv);
}

void TcpStreamAttempt::OnTimeout() {
  // The half-open socket goes; its pending connect never reports.
  SetStreamSocket(nullptr);
  // HandleCompletion() is not used here, as the timer has already fired and needs no stopping.
  EndTraceSlice(ERR_TIMED_OUT);
  next_state_ = State::kNone;
  mutable_connect_timing().connect_end = tick_clock()->Now();
  NotifyOfCompletion(ERR_TIMED_OUT);
}

}  // namespace net
