/*
 * Carries one connect attempt from its start to a single result, with its time limit, timing and
 * log events. Connect() starts the timer and the connect event and then calls ConnectInternal(). A
 * result that is ready at once is returned, while a later one goes through
 * NotifyDelegateOfCompletion(). Both ways stop the timer, call Finish() and clear delegate_, which
 * is what is_finished() reads. An unset result_ tells the destructor that the job has to be
 * aborted.
 */
#include "net/socket/pools/connect_job.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"

namespace net {

ConnectJobCommonParams::ConnectJobCommonParams() = default;
ConnectJobCommonParams::ConnectJobCommonParams(const ConnectJobCommonParams&) =
    default;
ConnectJobCommonParams& ConnectJobCommonParams::operator=(
    const ConnectJobCommonParams&) = default;
ConnectJobCommonParams::~ConnectJobCommonParams() = default;

namespace {

// Falls back to the default clock when there is no record or the record names no clock.
base::MonotonicClockSource* ClockOf(const ConnectJobCommonParams* params) {
  if (params && params->tick_clock) return params->tick_clock;
  return base::DefaultClocks::Get<base::MonotonicClockSource>();
}

// A nested job writes to its parent's log source, so its events appear among the parent's.
SourcedNetLog JobNetLog(const ConnectJobCommonParams* params,
                        const SourcedNetLog* parent, NetLogSourceType type) {
  if (parent) return *parent;
  return SourcedNetLog::Make(params ? params->net_log : nullptr, type);
}

}  // namespace

// The initialisers depend on the order of the fields in the class: tick_clock_ must come before
// timer_, which is built from it.
ConnectJob::ConnectJob(NetRequestPriority priority,
                       const SocketTag& socket_tag, base::TimeDelta timeout,
                       const ConnectJobCommonParams* common_params,
                       ConnectJobDelegate* delegate,
                       const SourcedNetLog* parent_net_log,
                       NetLogSourceType net_log_source_type,
                       NetLogEventType net_log_connect_event_type)
    : timeout_(timeout),
      priority_(priority),
      socket_tag_(socket_tag),
      common_params_(common_params),
      tick_clock_(ClockOf(common_params)),
      timer_(tick_clock_),
      delegate_(delegate),
      top_level_(parent_net_log == nullptr),
      net_log_(JobNetLog(common_params, parent_net_log, net_log_source_type)),
      connect_event_type_(net_log_connect_event_type) {
  CHECK(delegate_);
  if (top_level_) net_log_.BeginEvent(NetLogEventType::CONNECT_JOB);
}

ConnectJob::~ConnectJob() {
  // Finish() is not virtual, so it can be called here, where the subclass part is already gone.
  if (!result_) {
    timer_.Stop();
    Finish(ERR_ABORTED);
  }
  if (top_level_) net_log_.EndEvent(NetLogEventType::CONNECT_JOB);
  // result_ is set on both paths by now, so the dereference is valid.
  if (on_destroy_callback_) std::move(on_destroy_callback_).Run(*result_);
}

int ConnectJob::Connect() {
  // Started before ConnectInternal() so that the limit covers all of its work.
  if (!timeout_.IsZero()) StartTimer(FROM_HERE, timeout_);
  connect_timing_.connect_start = Now();
  net_log_.BeginEvent(connect_event_type_);
  int rv = ConnectInternal();
  if (rv == ERR_IO_PENDING) return rv;
  timer_.Stop();
  Finish(rv);
  // Marks the job as finished without calling the delegate, as the caller gets the result from the
  // return value.
  delegate_ = nullptr;
  return rv;
}

void ConnectJob::ChangePriority(NetRequestPriority priority) {
  priority_ = priority;
  ChangePriorityInternal(priority);
}

void ConnectJob::SetOnDestroyResultCallback(NetCompletionCallback callback) {
  on_destroy_callback_ = std::move(callback);
}

// This and the defaults below report nothing; a kind of job with details to give overrides them.
ConnectionAttempts ConnectJob::GetConnectionAttempts() const { return {}; }

std::optional<ResolutionDetails> ConnectJob::GetResolutionDetails() const {
  return std::nullopt;
}

ResolutionErrorInfo ConnectJob::GetResolveErrorInfo() const { return {}; }

bool ConnectJob::IsTlsError() const { return false; }

SSLCertRequestInfo* ConnectJob::GetCertRequestInfo() { return nullptr; }

std::optional<ResolvedEndpointGroup> ConnectJob::GetEndpointResult() const {
  return std::nullopt;
}

// A null socket clears the one held, and any aliases passed with it are dropped. Without aliases
// the socket keeps the names it has.
void ConnectJob::SetSocket(std::unique_ptr<StreamSocket> socket,
                           std::optional<std::set<std::string>> dns_aliases) {
  if (socket) {
    net_log_.AddEventReferencingSource(NetLogEventType::CONNECT_JOB_SET_SOCKET,
                                       socket->GetNetLog().source());
    if (dns_aliases) socket->SetAliasNames(std::move(*dns_aliases));
  }
  socket_ = std::move(socket);
}

void ConnectJob::NotifyDelegateOfCompletion(int result) {
  TRACE_EVENT("net", "ConnectJob::NotifyDelegateOfCompletion");
  ConnectJobDelegate* delegate = delegate_;
  CHECK(delegate);
  // Cleared before the call, so is_finished() is already true inside the delegate. A second
  // completion would fail the check above.
  delegate_ = nullptr;
  timer_.Stop();
  Finish(result);
  // The delegate may destroy this job: nothing touches it afterwards.
  delegate->OnConnectJobComplete(result, this);
}

// The job stays unfinished: delegate_ is kept, and the timer is not stopped here.
void ConnectJob::NotifyDelegateOfProxyAuth(
    const HttpResponseInfo& response, HttpAuthController* auth_controller,
    base::SingleUseClosure restart_with_auth) {
  delegate_->OnNeedsProxyAuth(response, auth_controller,
                              std::move(restart_with_auth), this);
}

// Replaces the running limit, and zero removes it. timeout_duration() still reports the original
// value.
void ConnectJob::ResetTimer(base::TimeDelta remaining) {
  timer_.Stop();
  if (!remaining.IsZero()) StartTimer(FROM_HERE, remaining);
}

void ConnectJob::StartTimer(const base::SourceLocation& from,
                            base::TimeDelta delay) {
  // Binds `this`, which holds because the timer is a member and cannot outlive the job.
  timer_.Start(from, delay, base::BindSingleUse(&ConnectJob::OnTimeout, this));
}

void ConnectJob::OnTimeout() {
  // A half-built socket goes before the subclass hears of the time-out.
  socket_.reset();
  OnTimedOutInternal();
  // Logged before the delegate is told, since the delegate may destroy the job and its log with
  // it.
  net_log_.AddEntry(NetLogEventType::CONNECT_JOB_TIMED_OUT);
  NotifyDelegateOfCompletion(ERR_TIMED_OUT);
}

void ConnectJob::Finish(int result) {
  result_ = result;
  connect_timing_.connect_end = Now();
  net_log_.EndEventWithNetErrorCode(connect_event_type_, result);
}

}  // namespace net
