/*
 * Runs one connection attempt to one IP endpoint for an attempt manager, over TLS or plain TCP as
 * the manager requires. Start launches the underlying stream attempt, and its result reaches the
 * manager through OnStreamAttemptComplete, after which this object may no longer be touched. For
 * TLS it also supplies the configuration: the stream attempt reports the finished TCP handshake,
 * waits if the endpoints' crypto data is not ready, and then fetches the service endpoint. A timer
 * tells the manager when the attempt is slow, and the times noted on the way become histograms in
 * the destructor.
 */
#include "net/http/network/http_stream_pool_tcp_based_attempt.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"

namespace net {

namespace {

// The names become histogram suffixes, so changing one starts a new metric. No result means that
// the attempt was destroyed before it completed. The two timeout errors are kept apart.
std::string_view OutcomeName(std::optional<int> result) {
  if (!result) return "Canceled";
  if (*result == OK) return "Success";
  if (*result == ERR_TIMED_OUT) return "TimedOut";
  if (*result == ERR_CONNECTION_TIMED_OUT) return "ConnectionTimedOut";
  return "OtherFailure";
}

// These also end histogram names. Reasons without a case of their own share the "Other" suffix.
std::string_view CancelReasonShortName(StreamCloseReason reason) {
  switch (reason) {
    case StreamCloseReason::kSpdySessionCreated:
      return "NewSpdySession";
    case StreamCloseReason::kQuicSessionCreated:
      return "NewQuicSession";
    case StreamCloseReason::kUsingExistingSpdySession:
      return "ExistingSpdySession";
    case StreamCloseReason::kUsingExistingQuicSession:
      return "ExistingQuicSession";
    case StreamCloseReason::kAttemptManagerDraining:
      return "AttemptManagerDraining";
    default:
      return "Other";
  }
}

}  // namespace

// The body uses `ip_endpoint_` because the parameter has already been moved from.
HttpStreamPool::TcpBasedAttempt::TcpBasedAttempt(AttemptManager* manager,
                                                 IPEndPoint ip_endpoint)
    : manager_(manager),
      ip_endpoint_(std::move(ip_endpoint)),
      slow_timer_(manager->pool()->tick_clock()) {
  const StreamAttemptParams* params = manager_->pool()->stream_attempt_params();
  if (manager_->using_tls()) {
    const url::SchemeHostPortTuple& destination =
        manager_->group()->stream_key().destination();
    // A copy, so that the early data override affects this attempt alone and not the configuration
    // the manager holds.
    SSLConfig config = *manager_->base_ssl_config();
    // The network context may have changed it since the manager was made.
    config.early_data_enabled =
        manager_->pool()->session()->params().enable_early_data;
    // `this` is passed as the configuration provider, so this object must outlive the stream
    // attempt.
    stream_attempt_ = std::make_unique<TlsStreamAttempt>(
        params, ip_endpoint_, HostAndPort(destination.host(), destination.port()),
        std::move(config), this, base::trace_event::Track::FromPointer(this));
  } else {
    stream_attempt_ = std::make_unique<TcpStreamAttempt>(
        params, ip_endpoint_, nullptr,
        base::trace_event::Track::FromPointer(this));
  }
  TRACE_EVENT_INSTANT("net", "TcpBasedAttemptStart",
                      base::trace_event::Flow::FromPointer(this));
  TRACE_EVENT_INSTANT("net", "TcpBasedAttempt::TcpBasedAttempt",
                      base::trace_event::Flow::FromPointer(this), "ip_endpoint",
                      ip_endpoint_.ToString());
}

// The histograms come first because RecordSuccessHistograms reads the connect timing from
// `stream_attempt_`, which is destroyed further down.
HttpStreamPool::TcpBasedAttempt::~TcpBasedAttempt() {
  const base::TimeDelta duration = manager_->pool()->Now() - start_time_;
  base::RecordHistogramMediumTimes(
      "Net.HttpStreamPool.TcpBasedAttemptTime2." +
          std::string(OutcomeName(result_)),
      duration);
  // An empty `result_` does not equal OK, so a canceled attempt records no success.
  if (result_ == OK) RecordSuccessHistograms(duration);
  if (cancel_reason_) {
    const std::string short_name(CancelReasonShortName(*cancel_reason_));
    base::RecordHistogramExactLinear(
        "Net.HttpStreamPool.TcpBasedAttemptCancelReason",
        static_cast<int>(*cancel_reason_), 11);
    // Set when this attempt, or an earlier one of the manager, started.
    if (std::optional<int> state = manager_->initial_attempt_state()) {
      base::RecordHistogramExactLinear(
          "Net.HttpStreamPool.TcpBasedAttemptCanceledInitialAttemptState." +
              short_name,
          *state, 9);
    }
    base::RecordHistogramLongTimes(
        "Net.HttpStreamPool.TcpBasedAttemptCanceledTime2." + short_name,
        duration);
  }
  // Destroyed by hand while the other members still exist, since a TLS stream attempt holds a
  // pointer back to this object.
  stream_attempt_.reset();
  const base::trace_event::Flow flow =
      base::trace_event::Flow::FromPointer(this);
  TRACE_EVENT_INSTANT(
      "net", "TcpBasedAttempt::~TcpBasedAttempt", flow, "result",
      result_ ? NetErrorToShortName(*result_) : std::string("ABORTED"),
      "cancel_reason", cancel_reason_ ? static_cast<int>(*cancel_reason_) : 0);
  TRACE_EVENT_INSTANT("net", "TcpBasedAttemptEnd",
                      base::trace_event::TerminatingFlow::FromPointer(this));
}

void HttpStreamPool::TcpBasedAttempt::RecordSuccessHistograms(
    base::TimeDelta duration) const {
  base::RecordHistogramMediumTimes(
      std::string("Net.HttpStreamPool.TcpBasedAttemptSuccessTime") +
          (manager_->using_tls() ? ".Tls" : ".Tcp"),
      duration);
  base::RecordHistogramMediumTimes(
      "Net.HttpStreamPool.TcpBasedAttemptStartDelay",
      start_time_ - manager_->created_time());
  // Both times stay unset when the attempt did not have to wait for its TLS configuration, which
  // records a wait of zero.
  base::RecordHistogramTimes(
      "Net.HttpStreamPool.TcpBasedAttemptServiceEndpointWaitTime",
      tls_config_ready_time_ - tls_config_wait_start_time_);
  const ConnectTiming& timing = stream_attempt_->connect_timing();
  // With TLS, `connect_end` includes the TLS handshake, so the noted TCP completion time splits
  // the span. If the connect starts at 0 ms, TCP completes at 30 ms and the connect ends at 80 ms,
  // TCP took 30 ms and TLS 50 ms. Plain TCP needs no split.
  if (manager_->using_tls()) {
    base::RecordHistogramMediumTimes("Net.HttpStreamPool.TcpHandshakeTime.Tls",
                                     tcp_handshake_complete_time_ -
                                         timing.connect_start);
    base::RecordHistogramMediumTimes(
        "Net.HttpStreamPool.TlsHandshakeTime",
        timing.connect_end - tcp_handshake_complete_time_);
  } else {
    base::RecordHistogramMediumTimes("Net.HttpStreamPool.TcpHandshakeTime.Tcp",
                                     timing.connect_end - timing.connect_start);
  }
}

base::DictValue HttpStreamPool::TcpBasedAttempt::ManagerNetLogValue() const {
  return VerboseNetLogEnabled() ? manager_->GetInfoAsValue()
                                : manager_->GetSummaryAsValue();
}

void HttpStreamPool::TcpBasedAttempt::Start() {
  start_time_ = manager_->pool()->Now();
  // Bound to a weak handle, so a completion that comes after this attempt was destroyed does
  // nothing.
  const int rv = stream_attempt_->Start(base::BindSingleUse(
      &TcpBasedAttempt::OnStreamAttemptComplete, weak_factory_.GetWeakHandle()));
  if (manager_->net_log().IsCapturing()) {
    base::DictValue params = ManagerNetLogValue();
    params.SetString("ip_endpoint", ip_endpoint_.ToString());
    stream_attempt_->net_log().source().AddToParams(params);
    AddNetLogEntry(manager_->net_log(),
                   NetLogEventType::HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_START,
                   NetLogEventPhase::NONE, std::move(params));
  }
  stream_attempt_->net_log().AddEventReferencingSource(
      NetLogEventType::TCP_BASED_ATTEMPT_BOUND_TO_POOL,
      manager_->net_log().source());
  // Only a pending attempt can become slow. An immediate result is posted instead, again through a
  // weak handle, so destroying the attempt before the task runs drops that result.
  if (rv == ERR_IO_PENDING) {
    StartSlowTimer(FROM_HERE);
    return;
  }
  // The manager never hears of a result inside Start.
  StreamPoolTaskRunner(manager_->GetPriority())
      ->PostTask(FROM_HERE,
                 base::BindSingleUse(&TcpBasedAttempt::OnStreamAttemptComplete,
                                     weak_factory_.GetWeakHandle(), rv));
}

void HttpStreamPool::TcpBasedAttempt::StartSlowTimer(
    const base::SourceLocation& from_here) {
  slow_timer_.Start(from_here, GetConnectionAttemptDelay(),
                    base::BindSingleUse(&TcpBasedAttempt::OnSlow,
                                        weak_factory_.GetWeakHandle()));
}

// Has to be called before destruction to count: the destructor records the cancel histograms only
// when a reason was set.
void HttpStreamPool::TcpBasedAttempt::SetCancelReason(
    StreamCloseReason reason) {
  cancel_reason_ = reason;
  stream_attempt_->SetCancelReason(reason);
}

// Hands the parked callback to the caller, which must run it to let the TLS handshake go on.
// Returns an empty callback when the attempt is not waiting.
NetCompletionCallback
HttpStreamPool::TcpBasedAttempt::MaybeTakeSSLConfigWaitingCallback() {
  if (!ssl_config_waiting_callback_) return {};
  // The timer was stopped when TCP finished, so it starts afresh now that the wait is over. An
  // attempt already reported slow gets no second timer, which would fail the CHECK in OnSlow.
  if (!is_slow_ && !slow_timer_.IsRunning()) StartSlowTimer(FROM_HERE);
  tls_config_ready_time_ = manager_->pool()->Now();
  return std::move(ssl_config_waiting_callback_);
}

void HttpStreamPool::TcpBasedAttempt::OnTcpHandshakeComplete() {
  tcp_handshake_complete_time_ = manager_->pool()->Now();
  // The slow period covers the TCP connect; it starts again only while the
  // attempt waits for its TLS configuration.
  slow_timer_.Stop();
}

int HttpStreamPool::TcpBasedAttempt::WaitForTlsConfigReady(
    NetCompletionCallback callback) {
  // Returning OK lets the stream attempt continue at once. Otherwise the callback is parked until
  // MaybeTakeSSLConfigWaitingCallback takes it.
  if (manager_->EndpointsCryptoReady()) return OK;
  tls_config_wait_start_time_ = manager_->pool()->Now();
  ssl_config_waiting_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

TlsStreamAttempt::ConfigProvider::EndpointForTls
HttpStreamPool::TcpBasedAttempt::GetServiceEndpoint() {
  EndpointForTls endpoint =
      manager_->GetServiceEndpointForIpEndpoint(ip_endpoint_);
  // Noted so that GetInfoAsValue can show that the attempt ended because its endpoint was no
  // longer usable for TLS.
  if (std::holds_alternative<Abort>(endpoint)) is_aborted_ = true;
  return endpoint;
}

void HttpStreamPool::TcpBasedAttempt::OnStreamAttemptComplete(int rv) {
  if (manager_->net_log().IsCapturing()) {
    base::DictValue params = ManagerNetLogValue();
    params.SetString("ip_endpoint", ip_endpoint_.ToString());
    params.SetInt("net_error", rv);
    stream_attempt_->net_log().source().AddToParams(params);
    AddNetLogEntry(manager_->net_log(),
        NetLogEventType::HTTP_STREAM_POOL_TCP_BASED_ATTEMPT_END,
        NetLogEventPhase::NONE, std::move(params));
  }
  // An attempt completes once, either through the stream attempt's callback or through the task
  // posted by Start.
  CHECK(!result_);
  // Set before the manager is told, because the manager destroys this object and the destructor
  // picks its histograms by `result_`.
  result_ = rv;
  slow_timer_.Stop();
  // The manager destroys this attempt.
  manager_->OnTcpBasedAttemptComplete(this, rv);
}

void HttpStreamPool::TcpBasedAttempt::OnSlow() {
  CHECK(!is_slow_);
  // Set before the call, so the manager already sees the attempt as slow while it reacts.
  is_slow_ = true;
  manager_->OnTcpBasedAttemptSlow(this);
}

base::DictValue HttpStreamPool::TcpBasedAttempt::GetInfoAsValue() const {
  base::DictValue value;
  value.SetDict("attempt_state", stream_attempt_->GetInfoAsValue());
  value.SetString("ip_endpoint", ip_endpoint_.ToString());
  value.SetBool("is_slow", is_slow_);
  value.SetBool("is_aborted", is_aborted_);
  value.SetBool("started", !start_time_.IsNull());
  // Before Start there is no time to measure from, so the elapsed time is left out. The result and
  // the cancel reason are likewise present only once set.
  if (!start_time_.IsNull()) {
    value.SetInt("elapsed_ms", static_cast<int>(
                                   (manager_->pool()->Now() - start_time_)
                                       .InMilliseconds()));
  }
  if (result_) value.SetInt("result", *result_);
  if (cancel_reason_) value.SetInt("cancel_reason", static_cast<int>(*cancel_reason_));
  manager_->net_log().source().AddToParams(value);
  return value;
}

}  // namespace net
