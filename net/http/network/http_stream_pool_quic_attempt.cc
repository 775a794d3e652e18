/*
 * Makes one QUIC connection attempt to a single resolved endpoint for the attempt manager that
 * owns it. Construction opens the log entry and creates the session attempt, and Start() then asks
 * it for a session. The answer comes either at once or through a callback, and both routes end in
 * OnSessionAttemptComplete(), which hands the manager the final result. While the answer is
 * pending, a timer may first tell the manager that the attempt is slow.
 */
#include "net/http/network/http_stream_pool_quic_attempt.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"

namespace net {

HttpStreamPool::QuicAttempt::QuicAttempt(AttemptManager* manager,
                                         QuicEndpoint endpoint)
    : manager_(manager),
      endpoint_(std::move(endpoint)),
      start_time_(manager->pool()->Now()),
      net_log_(SourcedNetLog::Make(manager->net_log().net_log(),
                                   NetLogSourceType::HTTP_STREAM_POOL_QUIC_ATTEMPT)),
      slow_timer_(manager->pool()->tick_clock()) {
  TRACE_EVENT_INSTANT("net", "QuicAttemptStart",
                      base::trace_event::Flow::FromPointer(this));
  TRACE_EVENT_INSTANT("net", "QuicAttempt::QuicAttempt",
                      base::trace_event::Flow::FromPointer(this), "ip_endpoint",
                      endpoint_.ip_endpoint.ToString());
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("quic_version",
                     std::string(QuicVersionToString(endpoint_.quic_version)));
    params.SetString("ip_endpoint", endpoint_.ip_endpoint.ToString());
    params.SetDict("metadata", endpoint_.metadata.ToValue());
    manager_->net_log().source().AddToParams(params);
    AddNetLogEntry(net_log_, NetLogEventType::HTTP_STREAM_POOL_QUIC_ATTEMPT_ALIVE,
                   NetLogEventPhase::BEGIN, std::move(params));
  }
  manager_->net_log().AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_BOUND,
      net_log_.source());
  session_attempt_ =
      manager_->pool()->quic_session_provider()->CreateSessionAttempt(
          manager_->group()->stream_key());
}

// An empty result_ means the attempt was dropped before it completed, so the log entry ends with
// ERR_ABORTED.
HttpStreamPool::QuicAttempt::~QuicAttempt() {
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_STREAM_POOL_QUIC_ATTEMPT_ALIVE,
      result_.value_or(ERR_ABORTED));
  TRACE_EVENT_INSTANT(
      "net", "QuicAttempt::~QuicAttempt",
      base::trace_event::Flow::FromPointer(this), "result",
      result_ ? NetErrorToShortName(*result_) : std::string("ABORTED"));
  TRACE_EVENT_INSTANT("net", "QuicAttemptEnd",
                      base::trace_event::TerminatingFlow::FromPointer(this));
  // Handles go first, so neither the timer nor the session callback can reach a partly destroyed
  // attempt.
  weak_factory_.InvalidateAll();
  slow_timer_.Stop();
  // A pending session attempt is abandoned with the request.
  session_attempt_.reset();
}

void HttpStreamPool::QuicAttempt::Start() {
  if (GetTcpBasedAttemptDelayBehavior() ==
      TcpBasedAttemptDelayBehavior::kStartTimerOnFirstQuicAttempt) {
    manager_->MaybeRunTcpBasedAttemptDelayTimer();
  }
  // The pool resolved the host: the QUIC session carries its times and
  // aliases.
  const base::MonotonicTime dns_end =
      manager_->dns_resolution_end_time().value_or(manager_->pool()->Now());
  // Stays empty when the manager has no endpoint request to take aliases from.
  std::set<std::string> aliases;
  if (ServiceEndpointRequest* request = manager_->GetServiceEndpointRequest())
    aliases = request->GetDnsAliasResults();
  const int rv = session_attempt_->RequestSession(
      endpoint_, manager_->dns_resolution_start_time(), dns_end,
      std::move(aliases), net_log_,
      base::BindSingleUse(&QuicAttempt::OnSessionAttemptComplete,
                          weak_factory_.GetWeakHandle()));
  // Only a pending attempt gets the slow timer; one that finishes synchronously is never reported
  // slow.
  if (rv == ERR_IO_PENDING) {
    slow_timer_.Start(FROM_HERE, GetConnectionAttemptDelay(),
                      base::BindSingleUse(&QuicAttempt::OnSlow,
                                          weak_factory_.GetWeakHandle()));
    return;
  }
  // The manager destroys this attempt in here: touch nothing after it.
  OnSessionAttemptComplete(rv);
}

// Being slow doesn't end the attempt: the session request goes on and can still succeed or fail
// later. The timer is started once per Start(), and the CHECK holds the report to one.
void HttpStreamPool::QuicAttempt::OnSlow() {
  CHECK(!is_slow_);
  is_slow_ = true;
  manager_->OnQuicAttemptSlow(this);
}

// Success counts only if the provider can still reuse a session for the group's key. With rv == OK
// but no such session, OnQuicWorked() is skipped and the manager receives ERR_CONNECTION_CLOSED.
void HttpStreamPool::QuicAttempt::OnSessionAttemptComplete(int rv) {
  slow_timer_.Stop();
  QuicSessionProvider* provider = manager_->pool()->quic_session_provider();
  if (rv == OK) {
    if (provider->HasReusableSession(manager_->group()->stream_key())) {
      provider->OnQuicWorked();
    } else {
      // The new session went away before it could be used.
      rv = ERR_CONNECTION_CLOSED;
    }
  }
  // Stored before the manager is told, because the destructor that runs during that call logs it.
  result_ = rv;
  // The QUIC error has to be read before session_attempt_ is reset below. The result is a local,
  // so it outlives this object during the manager's call.
  QuicAttemptResult result{rv, session_attempt_ ? session_attempt_->quic_error()
                                                : 0};
  session_attempt_.reset();
  manager_->OnQuicAttemptComplete(result);
}

base::DictValue HttpStreamPool::QuicAttempt::GetInfoAsValue() const {
  base::DictValue value;
  value.SetString("quic_version",
                  std::string(QuicVersionToString(endpoint_.quic_version)));
  value.SetString("ip_endpoint", endpoint_.ip_endpoint.ToString());
  value.SetInt("elapsed_ms",
            static_cast<int>(
                (manager_->pool()->Now() - start_time_).InMilliseconds()));
  // Absent while the attempt is still running.
  if (result_) value.SetInt("result", *result_);
  return value;
}

}  // namespace net
