#include "net/dns/stale_host_resolver.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/timer/timer.h"
#include "net/base/net_errors.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/host_cache.h"

namespace net {

// One caller's request. It holds the cache lookup's answer as the stale
// answer, and the network request until that answers or is detached.
class StaleHostResolver::StaleHostResolverRequest final
    : public HostResolveRequest {
 public:
  StaleHostResolverRequest(base::WeakHandle<StaleHostResolver> resolver,
                           HostAndPort host,
                           NetworkAnonymizationKey network_anonymization_key,
                           SourcedNetLog net_log,
                           std::optional<ResolveOptions> input_parameters)
      : resolver_(std::move(resolver)),
        host_(std::move(host)),
        network_anonymization_key_(std::move(network_anonymization_key)),
        net_log_(std::move(net_log)),
        input_parameters_(input_parameters ? *input_parameters
                                           : ResolveOptions()),
        stale_timer_(resolver_->tick_clock_) {}
  StaleHostResolverRequest(const StaleHostResolverRequest&) = delete;
  StaleHostResolverRequest& operator=(const StaleHostResolverRequest&) = delete;
  ~StaleHostResolverRequest() override = default;

  int Start(NetCompletionCallback callback) override;
  const EndpointList& GetAddressResults() const override {
    return ActiveRequest()->GetAddressResults();
  }
  const std::vector<ResolvedEndpointGroup>& GetEndpointResults()
      const override {
    return ActiveRequest()->GetEndpointResults();
  }
  const std::vector<std::string>& GetTextResults() const override {
    return ActiveRequest()->GetTextResults();
  }
  const std::vector<HostAndPort>& GetHostnameResults() const override {
    return ActiveRequest()->GetHostnameResults();
  }
  const std::set<std::string>& GetDnsAliasResults() const override {
    return ActiveRequest()->GetDnsAliasResults();
  }
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return ActiveRequest()->GetResolveErrorInfo();
  }
  const std::optional<CacheStaleness>& GetStaleInfo() const override {
    return ActiveRequest()->GetStaleInfo();
  }
  void ChangeRequestPriority(NetRequestPriority priority) override {
    ActiveRequest()->ChangeRequestPriority(priority);
  }
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    const HostResolveRequest* active =
        network_request_ ? network_request_.get() : cache_request_.get();
    if (!active) return ResolutionDetails();
    return active->GetResolutionDetails();
  }

  // The network answered `error` while this request still held it.
  void OnNetworkRequestDone(int error);

 private:
  bool HasStaleData() const { return cache_error_ != ERR_DNS_CACHE_MISS; }
  bool IsStaleEntryUsable() const;
  void OnStaleDelayExpired();
  void Finish(int error) { std::move(result_callback_).Run(error); }

  const HostResolveRequest* ActiveRequest() const {
    const HostResolveRequest* active =
        network_request_ ? network_request_.get() : cache_request_.get();
    CHECK(active) << "results asked of a request that was not started";
    return active;
  }
  HostResolveRequest* ActiveRequest() {
    return const_cast<HostResolveRequest*>(
        static_cast<const StaleHostResolverRequest*>(this)->ActiveRequest());
  }

  base::WeakHandle<StaleHostResolver> resolver_;
  const HostAndPort host_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const SourcedNetLog net_log_;
  const ResolveOptions input_parameters_;
  NetCompletionCallback result_callback_;
  int cache_error_ = ERR_DNS_CACHE_MISS;
  std::unique_ptr<HostResolveRequest> cache_request_;
  base::OneShotTimer stale_timer_;
  std::unique_ptr<HostResolveRequest> network_request_;
  base::WeakHandleFactory<StaleHostResolverRequest> weak_factory_{this};
};

int StaleHostResolver::StaleHostResolverRequest::Start(
    NetCompletionCallback callback) {
  StaleHostResolver* resolver = resolver_.get();
  CHECK(resolver) << "request started after its resolver went away";

  ResolveOptions cache_parameters = input_parameters_;
  cache_parameters.source = HostResolverSource::kLocalOnly;
  cache_parameters.cache_usage = CacheUsage::kStaleAllowed;
  cache_request_ = resolver->inner_resolver_->CreateRequest(
      host_, network_anonymization_key_, net_log_, cache_parameters);
  // A local-only lookup answers synchronously; should it not, its late
  // answer is not waited for and the error read now decides.
  static_cast<void>(cache_request_->Start(base::BindSingleUse([](int) {})));
  cache_error_ = cache_request_->GetResolveErrorInfo().error;

  if (HasStaleData()) {
    const std::optional<CacheStaleness>& staleness =
        cache_request_->GetStaleInfo();
    if (!staleness || !staleness->is_stale()) return cache_error_;
    if (input_parameters_.cache_usage == CacheUsage::kStaleAllowed) {
      return cache_error_;
    }
  }

  result_callback_ = std::move(callback);
  if (IsStaleEntryUsable()) {
    stale_timer_.Start(
        FROM_HERE, resolver->options_.stale_delay,
        base::BindSingleUse(&StaleHostResolverRequest::OnStaleDelayExpired,
                            weak_factory_.GetWeakHandle()));
  } else {
    cache_error_ = ERR_DNS_CACHE_MISS;
    cache_request_.reset();
  }

  ResolveOptions network_parameters = input_parameters_;
  network_parameters.cache_usage = CacheUsage::kDisallowed;
  network_request_ = resolver->inner_resolver_->CreateRequest(
      host_, network_anonymization_key_, net_log_, network_parameters);
  const int rv = network_request_->Start(base::BindSingleUse(
      &StaleHostResolver::OnNetworkRequestDone,
      resolver->weak_factory_.GetWeakHandle(), network_request_.get(),
      weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) {
    stale_timer_.Stop();
    result_callback_ = NetCompletionCallback();
  }
  return rv;
}

bool StaleHostResolver::StaleHostResolverRequest::IsStaleEntryUsable() const {
  if (cache_error_ != OK) return false;
  const StaleOptions& options = resolver_->options_;
  const std::optional<CacheStaleness>& staleness =
      cache_request_->GetStaleInfo();
  CHECK(staleness) << "a cached answer without staleness";
  if (!options.max_expiry_overrun.IsZero() &&
      staleness->expired_by > options.max_expiry_overrun) {
    return false;
  }
  if (options.max_stale_hits > 0 &&
      staleness->stale_hits > options.max_stale_hits) {
    return false;
  }
  return options.allow_stale_from_other_network ||
         staleness->network_changes <= 0;
}

void StaleHostResolver::StaleHostResolverRequest::OnStaleDelayExpired() {
  StaleHostResolver* resolver = resolver_.get();
  if (!resolver) {
    // Nobody is left to refresh the cache for, and nobody to answer.
    network_request_.reset();
    return;
  }
  CHECK(HasStaleData());
  resolver->DetachNetworkRequest(std::move(network_request_));
  Finish(cache_error_);
}

void StaleHostResolver::StaleHostResolverRequest::OnNetworkRequestDone(
    int error) {
  stale_timer_.Stop();
  if (resolver_->options_.stale_on_name_not_resolved &&
      error == ERR_NAME_NOT_RESOLVED && HasStaleData()) {
    network_request_.reset();
    Finish(cache_error_);
    return;
  }
  cache_request_.reset();
  Finish(error);
}

StaleHostResolver::StaleHostResolver(
    std::unique_ptr<ContextBoundHostResolver> inner_resolver,
    const StaleOptions& stale_options)
    : inner_resolver_(std::move(inner_resolver)), options_(stale_options) {
  CHECK(inner_resolver_);
}

StaleHostResolver::~StaleHostResolver() {
  // Late completions must find the resolver gone before the detached
  // requests are cancelled.
  weak_factory_.InvalidateAll();
  detached_requests_.clear();
}

void StaleHostResolver::OnShutdown() { inner_resolver_->OnShutdown(); }

std::unique_ptr<HostResolveRequest> StaleHostResolver::CreateRequest(
    url::SchemeHostPortTuple host,
    NetworkAnonymizationKey network_anonymization_key, SourcedNetLog net_log,
    std::optional<ResolveOptions> optional_parameters) {
  return CreateRequest(HostAndPort(host.host(), host.port()),
                       network_anonymization_key, net_log, optional_parameters);
}

std::unique_ptr<HostResolveRequest> StaleHostResolver::CreateRequest(
    const HostAndPort& host,
    const NetworkAnonymizationKey& network_anonymization_key,
    const SourcedNetLog& net_log,
    const std::optional<ResolveOptions>& optional_parameters) {
  return std::make_unique<StaleHostResolverRequest>(
      weak_factory_.GetWeakHandle(), host, network_anonymization_key, net_log,
      optional_parameters);
}

std::unique_ptr<ServiceEndpointRequest>
StaleHostResolver::CreateServiceEndpointRequest(
    ResolveTarget /*host*/,
    NetworkAnonymizationKey /*network_anonymization_key*/,
    SourcedNetLog /*net_log*/, ResolveOptions /*parameters*/) {
  return nullptr;
}

std::unique_ptr<MdnsListener> StaleHostResolver::CreateMdnsListener(
    const HostAndPort& host, DnsQueryType query_type) {
  return inner_resolver_->CreateMdnsListener(host, query_type);
}

std::unique_ptr<DohProbeRequest> StaleHostResolver::CreateDohProbeRequest() {
  return inner_resolver_->CreateDohProbeRequest();
}

HostCache* StaleHostResolver::GetHostCache() {
  return inner_resolver_->GetHostCache();
}

base::DictValue StaleHostResolver::GetDnsConfigAsValue() const {
  return inner_resolver_->GetDnsConfigAsValue();
}

void StaleHostResolver::SetRequestContextForProbes(
    URLRequestContext* url_request_context) {
  inner_resolver_->SetRequestContextForProbes(url_request_context);
}

bool StaleHostResolver::IsHappyEyeballsV3Enabled() const {
  return inner_resolver_->IsHappyEyeballsV3Enabled();
}

std::unique_ptr<CanaryDomainService>
StaleHostResolver::CreateCanaryDomainService() {
  return inner_resolver_->CreateCanaryDomainService();
}

void StaleHostResolver::OnNetworkRequestDone(
    HostResolveRequest* network_request,
    base::WeakHandle<StaleHostResolverRequest> stale_request, int error) {
  if (detached_requests_.erase(network_request) > 0) return;
  StaleHostResolverRequest* request = stale_request.get();
  CHECK(request) << "a network answer for a request that is gone";
  request->OnNetworkRequestDone(error);
}

void StaleHostResolver::DetachNetworkRequest(
    std::unique_ptr<HostResolveRequest> request) {
  HostResolveRequest* key = request.get();
  detached_requests_[key] = std::move(request);
}

}  // namespace net
