/*
 * Carries one request or preconnect from its delegate to the group's attempt manager and brings
 * back a single result. The constructor binds the manager and settles the QUIC version and the
 * allowed protocols, and Start() then hands the job over. The manager answers through one of the
 * On... methods, which first complete the job and then tell the delegate. A non-null
 * attempt_manager_ marks a job that is not complete, and the destructor uses it to tell
 * cancellation from a normal end.
 */
#include "net/http/network/http_stream_pool_job.h"

#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/quic_session_pool.h"
#include "net/ssl/ssl_cert_request_info.h"

namespace net {

namespace {

// The text is also the last part of a histogram name, so changing one starts a new histogram. A
// protocol that is not set and one not listed here both give "unknown".
std::string_view ProtocolText(std::optional<NextProto> protocol) {
  if (!protocol) return "unknown";
  switch (*protocol) {
    case NextProto::kProtoHTTP11:
      return "http/1.1";
    case NextProto::kProtoHTTP2:
      return "h2";
    case NextProto::kProtoQUIC:
      return "quic";
    default:
      return "unknown";
  }
}

}  // namespace

// GetOrCreateAttemptManager() reads kind() from this half-built job, so kind_ has to be
// initialized before attempt_manager_.
HttpStreamPool::Job::Job(Delegate* delegate, Kind kind, Group* group,
                         QuicVersion quic_version, NextProto expected_protocol,
                         const SourcedNetLog& request_net_log,
                         size_t num_streams)
    : delegate_(delegate),
      kind_(kind),
      attempt_manager_(group->GetOrCreateAttemptManager(this)),
      quic_version_(quic_version),
      num_streams_(num_streams),
      pool_(group->pool()) {
  CHECK(attempt_manager_);
  HttpNetworkSession* session = pool_->session();
  // Version 0 means that the caller named none. It is filled in only for a group that must use
  // QUIC; otherwise it stays 0.
  if (quic_version_ == 0 && group->force_quic()) {
    // The first version the session's QUIC pool speaks.
    const std::vector<QuicVersion>& versions =
        session->quic_session_pool()->params().supported_versions;
    CHECK(!versions.empty());
    quic_version_ = versions.front();
  }
  allowed_alpns_ = AllowedAlpns(*delegate_, *group, expected_protocol);
  // With no protocol allowed, no stream could ever be accepted in OnStreamReady().
  CHECK(allowed_alpns_ != 0);
  created_time_ = pool_->Now();
  // Without a valid source in the request's log, the job creates no log source of its own.
  if (request_net_log.source().IsValid()) {
    net_log_ = SourcedNetLog::Make(request_net_log.net_log(),
                                   NetLogSourceType::HTTP_STREAM_POOL_JOB);
  }
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetDict("stream_key", group->stream_key().ToValue());
    params.SetString("quic_version", std::string(QuicVersionToString(quic_version_)));
    base::ListValue alpns;
    for (NextProto protocol : {NextProto::kProtoHTTP11, NextProto::kProtoHTTP2,
                               NextProto::kProtoQUIC}) {
      if (allowed_alpns_ & AlpnBit(protocol))
        alpns.AppendString(std::string(ProtocolText(protocol)));
    }
    params.SetList("allowed_alpns", std::move(alpns));
    params.SetInt("type", static_cast<int>(kind_));
    params.SetInt("num_streams", static_cast<int>(num_streams_));
    // The job's entry names the delegate's source and the event below names the job's, so the log
    // can be followed in both directions.
    delegate_->net_log().source().AddToParams(params);
    AddNetLogEntry(net_log_, NetLogEventType::HTTP_STREAM_POOL_JOB_ALIVE,
                                NetLogEventPhase::BEGIN, std::move(params));
    SourcedNetLog controller_log = delegate_->net_log();
    controller_log.AddEventReferencingSource(
        NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_JOB_BOUND,
        net_log_.source());
  }
}

// static
AlpnProtocolSet HttpStreamPool::Job::AllowedAlpns(const Delegate& delegate,
                                                  const Group& group,
                                                  NextProto expected_protocol) {
  // A forced QUIC group skips all the tests below, including the delegate's own set of protocols
  // and the expected protocol.
  if (group.force_quic()) return AlpnBit(NextProto::kProtoQUIC);
  CHECK_LE(static_cast<int>(expected_protocol), 3);
  AlpnProtocolSet alpns = expected_protocol == NextProto::kProtoUnknown
                              ? kAllAlpnProtocols
                              : AlpnBit(expected_protocol);
  HttpStreamPool* pool = group.pool();
  const HttpStreamKey& key = group.stream_key();
  // A key for an HTTP/2 alternative has no QUIC alias: no QUIC for it.
  const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
  // The alias is tested for validity before it is used to ask whether QUIC is broken for that
  // destination.
  const bool quic_usable =
      pool->session()->IsQuicEnabled() && alias.destination.IsValid() &&
      delegate.enable_alternative_services() && key.IsSecure() &&
      pool->quic_session_provider() &&
      !pool->IsQuicBroken(alias.destination, key.network_anonymization_key());
  // A job that expects QUIC where it is not usable ends with an empty set and fails the
  // constructor's CHECK, so the caller has to rule that out beforehand.
  if (!quic_usable) alpns &= ~AlpnBit(NextProto::kProtoQUIC);
  // The delegate can only narrow the set. If any protocol is acceptable, QUIC is not usable and
  // the delegate allows HTTP/1.1 and QUIC, only HTTP/1.1 is left.
  return alpns & delegate.allowed_alpns();
}

HttpStreamPool::Job::~Job() {
  // Still bound means that no result arrived, so the job is being cancelled. It is detached from
  // the manager first and then completed without a result; the delegate is not told.
  if (attempt_manager_) {
    attempt_manager_->DetachJob(this);
    OnJobComplete(std::nullopt);
  }
}

void HttpStreamPool::Job::Start() {
  CHECK(attempt_manager_);
  // The manager was bound in the constructor, so it must not have begun to shut down between then
  // and this call.
  CHECK(attempt_manager_->availability() ==
        AttemptManager::Availability::kAvailable);
  if (kind_ == Kind::kRequest) {
    attempt_manager_->RequestStream(this);
  } else {
    attempt_manager_->Preconnect(this);
  }
}

void HttpStreamPool::Job::SetPriority(NetRequestPriority priority) {
  // Has no effect once the job is complete.
  if (attempt_manager_) attempt_manager_->ChangeJobPriority(this, priority);
}

void HttpStreamPool::Job::AddConnectionAttempts(
    const ConnectionAttempts& attempts) {
  connection_attempts_.insert(connection_attempts_.end(), attempts.begin(),
                              attempts.end());
}

void HttpStreamPool::Job::SetStreamsToCreate(size_t count) {
  CHECK(kind_ != Kind::kRequest);
  // The count can be set only once, and DecrementStreamsToCreate() requires it to be set and above
  // zero.
  CHECK(!streams_to_create_);
  streams_to_create_ = count;
}

void HttpStreamPool::Job::DecrementStreamsToCreate() {
  CHECK(kind_ != Kind::kRequest);
  CHECK(streams_to_create_ && *streams_to_create_ > 0);
  --*streams_to_create_;
}

bool HttpStreamPool::Job::AllStreamsCreated() const {
  // False while no count is set. A count of 2 becomes true after two decrements, and a count of 0
  // is true at once.
  return streams_to_create_ && *streams_to_create_ == 0;
}

void HttpStreamPool::Job::OnJobComplete(std::optional<int> result) {
  // Stops a second completion, because the pointer is cleared right below. Clearing it also makes
  // the destructor skip its cancellation path.
  CHECK(attempt_manager_);
  attempt_manager_ = nullptr;
  result_ = result;
  // A cancelled job has no result and is left out of the histograms, though its log entry is still
  // ended.
  if (result) {
    const base::TimeDelta elapsed = pool_->Now() - created_time_;
    if (*result == OK) {
      base::RecordHistogramLongTimes(
          "Net.HttpStreamPool.JobCompleteTime4." +
              std::string(ProtocolText(negotiated_protocol_)),
          elapsed);
    } else {
      base::RecordHistogramLongTimes("Net.HttpStreamPool.JobCompleteTime4.Failure",
                                     elapsed);
      // Net errors are negative, so the sign is turned: ERR_FAILED, -2, is recorded as 2.
      base::RecordHistogramSparse("Net.HttpStreamPool.JobErrorCode", -*result);
    }
  }
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    if (result) params.SetInt("net_error", *result);
    if (negotiated_protocol_)
      params.SetString("negotiated_protocol",
                 std::string(ProtocolText(negotiated_protocol_)));
    AddNetLogEntry(net_log_, NetLogEventType::HTTP_STREAM_POOL_JOB_ALIVE,
                                NetLogEventPhase::END, std::move(params));
  }
}

void HttpStreamPool::Job::OnStreamReady(std::unique_ptr<HttpStream> stream,
                                        NextProto negotiated_protocol,
                                        std::optional<bool> session_existed) {
  CHECK(!result_);
  CHECK_LT(static_cast<int>(negotiated_protocol), 4);
  // Done before the check below, so that a socket without a negotiated protocol is accepted
  // wherever HTTP/1.1 is allowed and the delegate is given a definite protocol.
  if (negotiated_protocol == NextProto::kProtoUnknown)
    negotiated_protocol = NextProto::kProtoHTTP11;
  if (!(allowed_alpns_ & AlpnBit(negotiated_protocol))) {
    // The stream is given up before the delegate hears of the failure.
    stream.reset();
    OnStreamFailed(ERR_ALPN_NEGOTIATION_FAILED, NetErrorDetails(),
                   ResolutionErrorInfo());
    return;
  }
  // Has to be set before OnJobComplete(), which puts it in the histogram name and the log.
  negotiated_protocol_ = negotiated_protocol;
  if (ProxyResolutionService* service =
          pool_->session()->proxy_resolution_service()) {
    service->ReportSuccess(delegate_->proxy_info());
  }
  OnJobComplete(OK);
  // The job is complete before the delegate is called, so a delegate that destroys it here does
  // not set off the cancellation path. Nothing may touch the job after this call; the same holds
  // for the methods below.
  delegate_->OnStreamReady(this, std::move(stream), negotiated_protocol,
                           session_existed);
}

void HttpStreamPool::Job::OnStreamFailed(int status,
                                         const NetErrorDetails& details,
                                         ResolutionErrorInfo resolve_error_info) {
  CHECK(!result_);
  OnJobComplete(status);
  delegate_->OnStreamFailed(this, status, details, resolve_error_info);
}

void HttpStreamPool::Job::OnCertificateError(int status,
                                             const SSLInfo& ssl_info) {
  CHECK(!result_);
  OnJobComplete(status);
  delegate_->OnCertificateError(this, status, ssl_info);
}

void HttpStreamPool::Job::OnNeedsClientAuth(
    std::shared_ptr<SSLCertRequestInfo> cert_info) {
  CHECK(!result_);
  // No status is passed in for this case, so the job records the fixed error for a missing client
  // certificate.
  OnJobComplete(ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
  delegate_->OnNeedsClientAuth(this, std::move(cert_info));
}

void HttpStreamPool::Job::OnPreconnectComplete(int status) {
  CHECK(!result_);
  // The status may be OK, but no negotiated protocol is set on this path, so the time of a
  // successful preconnect is recorded under "unknown".
  OnJobComplete(status);
  delegate_->OnPreconnectComplete(this, status);
}

}  // namespace net
