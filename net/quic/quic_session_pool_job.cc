#include "net/quic/quic_session_pool_job.h"

#include <utility>

#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_session_request.h"

namespace net {

QuicSessionPool::Job::Job(QuicSessionPool* pool, QuicSessionAliasKey key,
                          NetRequestPriority priority,
                          const SourcedNetLog& net_log)
    : pool_(pool),
      key_(std::move(key)),
      priority_(priority),
      net_log_(SourcedNetLog::Make(net_log.net_log(), NetLogSourceType::NONE)) {}

QuicSessionPool::Job::~Job() = default;

void QuicSessionPool::Job::AddRequest(QuicSessionRequest* request) {
  request->OnAttached();
  requests_.insert(request);
  SetRequestExpectations(request);
}

void QuicSessionPool::Job::RemoveRequest(QuicSessionRequest* request) {
  request->OnRemoved();
  CHECK(requests_.erase(request) == 1) << "the request belongs to this job";
}

void QuicSessionPool::Job::OnConnectionFailedOnDefaultNetwork() {
  for (QuicSessionRequest* request : requests_)
    request->OnConnectionFailedOnDefaultNetwork();
}

void QuicSessionPool::Job::OnQuicSessionCreationComplete(int rv) {
  for (QuicSessionRequest* request : requests_)
    request->OnQuicSessionCreationComplete(rv);
}

QuicSessionPool::DirectJob::DirectJob(
    QuicSessionPool* pool, QuicVersion version, HostResolver* host_resolver,
    QuicSessionAliasKey key, bool retry_on_alternate_network_before_handshake,
    NetRequestPriority priority, bool use_dns_aliases,
    const SourcedNetLog& net_log)
    : Job(pool, std::move(key), priority, net_log),
      version_(version),
      host_resolver_(host_resolver),
      use_dns_aliases_(use_dns_aliases),
      retry_on_alternate_network_before_handshake_(
          retry_on_alternate_network_before_handshake) {}

QuicSessionPool::DirectJob::~DirectJob() = default;

int QuicSessionPool::DirectJob::Run(NetCompletionCallback callback) {
  next_state_ = State::kResolveHost;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv > 0 ? OK : rv;
}

void QuicSessionPool::DirectJob::PopulateNetErrorDetails(
    NetErrorDetails* details) const {
  if (session_attempt_) session_attempt_->PopulateNetErrorDetails(details);
}

void QuicSessionPool::DirectJob::SetRequestExpectations(
    QuicSessionRequest* request) {
  if (!host_resolution_finished_) request->ExpectOnHostResolution();
}

void QuicSessionPool::DirectJob::UpdatePriority(
    NetRequestPriority old_priority, NetRequestPriority new_priority) {
  if (old_priority == new_priority) return;
  if (resolve_request_ && !host_resolution_finished_)
    resolve_request_->ChangeRequestPriority(new_priority);
}

int QuicSessionPool::DirectJob::DoLoop(int rv) {
  do {
    const State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kResolveHost:
        CHECK_EQ(rv, OK);
        rv = DoResolveHost();
        break;
      case State::kResolveHostComplete:
        rv = DoResolveHostComplete(rv);
        break;
      case State::kAttemptSession:
        CHECK_EQ(rv, OK);
        rv = DoAttemptSession();
        break;
      case State::kNone:
        CHECK(false) << "no state to run";
    }
  } while (next_state_ != State::kNone && rv != ERR_IO_PENDING);
  return rv;
}

int QuicSessionPool::DirectJob::DoResolveHost() {
  dns_resolution_start_ = pool_->tick_clock()->Now();
  next_state_ = State::kResolveHostComplete;
  ResolveOptions options;
  options.initial_priority = priority_;
  options.secure_dns_policy = key_.session_key.secure_dns_policy;
  resolve_request_ = host_resolver_->CreateRequest(
      key_.destination, NetworkAnonymizationKey(), net_log_, options);
  return resolve_request_->Start(base::BindSingleUse(
      &DirectJob::OnResolveHostComplete, weak_factory_.GetWeakHandle()));
}

QuicVersion QuicSessionPool::DirectJob::SelectVersion(
    const ResolvedEndpointGroup& group) const {
  // An endpoint without ALPN hints (an address record) takes the job's
  // version. A job whose key requires the version from DNS HTTPS ALPN hints
  // has none to take, so such an endpoint is skipped; other jobs without a
  // version take the first supported one. The pool holds no TLS settings
  // with ECH on, so endpoints without hints are always allowed.
  const QuicVersion fallback =
      version_ != 0 || key_.session_key.require_dns_https_alpn
          ? version_
          : DefaultSupportedQuicVersions().front();
  return pool_->SelectQuicVersion(
      group.metadata.supported_protocol_alpns.empty() ? fallback : version_,
      group.metadata.supported_protocol_alpns, /*alpn_optional=*/true);
}

int QuicSessionPool::DirectJob::DoResolveHostComplete(int rv) {
  host_resolution_finished_ = true;
  dns_resolution_end_ = pool_->tick_clock()->Now();
  if (rv != OK) return rv;
  if (pool_->HasActiveSession(key_.session_key)) return OK;
  for (const ResolvedEndpointGroup& group : resolve_request_->GetEndpointResults()) {
    if (SelectVersion(group) == 0) continue;
    if (pool_->HasMatchingIpSession(key_, group.endpoints,
                                    resolve_request_->GetDnsAliasResults(),
                                    use_dns_aliases_)) {
      QuicSessionPool::LogConnectionIpPooling(true);
      return OK;
    }
  }
  next_state_ = State::kAttemptSession;
  return OK;
}

int QuicSessionPool::DirectJob::DoAttemptSession() {
  for (const ResolvedEndpointGroup& group : resolve_request_->GetEndpointResults()) {
    const QuicVersion version = SelectVersion(group);
    if (version == 0) continue;
    CHECK(!group.endpoints.empty()) << "a resolved group has an address";
    session_attempt_ = std::make_unique<QuicSessionAttempt>(
        this, group.endpoints.front(), version, dns_resolution_start_,
        dns_resolution_end_, retry_on_alternate_network_before_handshake_,
        use_dns_aliases_,
        use_dns_aliases_ ? resolve_request_->GetDnsAliasResults()
                         : std::set<std::string>());
    return session_attempt_->Start(base::BindSingleUse(
        &DirectJob::OnSessionAttemptComplete, weak_factory_.GetWeakHandle()));
  }
  return ERR_DNS_NO_MATCHING_SUPPORTED_ALPN;
}

void QuicSessionPool::DirectJob::OnResolveHostComplete(int rv) {
  next_state_ = State::kResolveHostComplete;
  const int result = DoLoop(rv);
  // The callback below may destroy the job.
  base::WeakHandle<DirectJob> self = weak_factory_.GetWeakHandle();
  // A request's callback may cancel other requests.
  for (QuicSessionRequest* request : std::set<QuicSessionRequest*>(requests())) {
    if (!requests().contains(request)) continue;
    request->OnHostResolutionComplete(result, dns_resolution_start_,
                                      dns_resolution_end_);
  }
  if (self.get() && result != ERR_IO_PENDING && callback_)
    std::move(callback_).Run(result > 0 ? OK : result);
}

void QuicSessionPool::DirectJob::OnSessionAttemptComplete(int rv) {
  CHECK(rv != ERR_IO_PENDING);
  if (callback_) std::move(callback_).Run(rv);
}

}  // namespace net
