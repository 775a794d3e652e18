/*
 * Resolves the configured host with the cache and secure DNS turned off, then turns the answer
 * into a status on the resolve context and a histogram sample. Start registers for notifications
 * and runs the first probe; a lost DoH server queues another. Immediate and delayed answers both
 * end in OnCanaryProbeComplete, while a session change discards the work in progress.
 */
#include "net/dns/canary_domain_service.h"

#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver.h"

namespace net {

constinit const base::Feature kProbeSecureDnsCanaryDomain{
    "ProbeSecureDnsCanaryDomain", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

HostAndPort ReadCanaryHost() {
  return HostAndPort(
      base::ReadFeatureParamString(kProbeSecureDnsCanaryDomain,
                                   "canary_domain_host",
                                   CanaryDomainService::kDefaultCanaryHost),
      0);
}

}  // namespace

CanaryDomainService::CanaryDomainService(
    base::WeakHandle<HostResolver> resolver,
    base::WeakHandle<ResolveContext> resolve_context)
    : resolver_(std::move(resolver)),
      resolve_context_(std::move(resolve_context)),
      canary_host_(ReadCanaryHost()),
      enabled_(base::IsFeatureEnabled(kProbeSecureDnsCanaryDomain) &&
               !canary_host_.host().empty()),
      net_log_(SourcedNetLog::MakeProcessWide(
          NetLogSourceType::CANARY_DOMAIN_SERVICE)) {
  CHECK(resolver_);
  CHECK(resolve_context_);
  resolve_context_->set_canary_domain_status(enabled_ ? kIdle : kDisabled);
}

CanaryDomainService::~CanaryDomainService() {
  // A disabled or never started service didn't register, so it has nothing to undo and doesn't
  // need the context alive here.
  if (registered_) {
    CHECK(resolve_context_) << "the resolve context went before its service";
    resolve_context_->UnregisterDohStatusObserver(this);
  }
  request_.reset();
  weak_factory_.InvalidateAll();
}

void CanaryDomainService::Start() {
  if (!enabled_) return;
  resolve_context_->RegisterDohStatusObserver(this);
  registered_ = true;
  StartCanaryProbe();
}

void CanaryDomainService::OnDohServerUnavailable(bool /*network_change*/) {
  // Posted: the probe must not start inside the context's notification loop.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("OnDohServerUnavailable", __FILE__, __LINE__),
      base::BindSingleUse(&CanaryDomainService::StartCanaryProbe,
                          weak_factory_.GetWeakHandle()));
}

void CanaryDomainService::OnSessionChanged() {
  CHECK(enabled_);
  request_.reset();
  // Also drops a probe that OnDohServerUnavailable has posted but that hasn't run, so it can't
  // start under the new session.
  weak_factory_.InvalidateAll();
  resolve_context_->set_canary_domain_status(kIdle);
}

void CanaryDomainService::StartCanaryProbe() {
  CHECK(resolve_context_);
  if (!resolve_context_->ShouldProbeCanaryDomain()) return;
  // Set before the request starts: it may finish inside Start, and a later write would replace the
  // final status with kProbing.
  resolve_context_->set_canary_domain_status(kProbing);
  CHECK(resolver_);
  ResolveOptions options;
  // A cached answer would say nothing about the network as it is now.
  options.cache_usage = CacheUsage::kDisallowed;
  options.secure_dns_policy = SecureDnsPolicy::kDisable;
  request_ = resolver_->CreateRequest(canary_host_, NetworkAnonymizationKey(),
                                      net_log_, options);
  const int rv = request_->Start(
      base::BindSingleUse(&CanaryDomainService::OnCanaryProbeComplete,
                          weak_factory_.GetWeakHandle()));
  // The callback serves only pending requests, so an immediate result is passed on here.
  if (rv != ERR_IO_PENDING) OnCanaryProbeComplete(rv);
}

void CanaryDomainService::OnCanaryProbeComplete(int result) {
  Outcome outcome = kOutcomeOtherError;
  if (result == ERR_NAME_NOT_RESOLVED) {
    outcome = kOutcomeNameNotResolved;
  } else if (result == OK) {
    // Reads the addresses from `request_`, which must therefore still be held. OK with an empty
    // list counts as not resolved.
    outcome = request_->GetAddressResults().empty() ? kOutcomeNoAddress
                                                    : kOutcomeResolved;
  }
  CHECK(resolve_context_);
  resolve_context_->set_canary_domain_status(
      outcome == kOutcomeResolved ? kResolved : kNotResolved);
  // The limit 5 is one above the largest Outcome, 4, and has to grow if an outcome is added.
  base::RecordHistogramExactLinear(
      "Net.DNS.CanaryDomainService.SecureDns.Result", outcome, 5);
}

}  // namespace net
