/*
 * Gives the resolver interface its default answers, builds the chain of wrappers around a
 * context-bound resolver, and implements the requests that carry nothing but an error.
 * CreateForManager makes the innermost resolver and passes it to WrapContextBound, which adds the
 * layers asked for. The failing requests keep no state beyond the error fixed at construction:
 * Start returns it at once, and getters that return references point at empty objects shared by
 * the whole process.
 */
#include "net/dns/host_resolver.h"

#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/mapping_host_resolver.h"
#include "net/dns/resolve_context.h"
#include "net/dns/stale_host_resolver.h"

namespace net {

namespace {

// What the failing requests hand out: shared, never changed.
const EndpointList& EmptyEndpointList() {
  // Built on first use, under the thread-safe initialisation of local statics, and kept until the
  // process ends. The references handed out therefore stay valid even after the request that
  // returned them is destroyed.
  static const EndpointList* const list = new EndpointList();
  return *list;
}

const std::set<std::string>& EmptyAliases() {
  static const std::set<std::string>* const aliases =
      new std::set<std::string>();
  return *aliases;
}

const std::optional<CacheStaleness>& EmptyStaleness() {
  static const std::optional<CacheStaleness>* const staleness =
      new std::optional<CacheStaleness>();
  return *staleness;
}

template <typename T>
const std::vector<T>& EmptyVector() {
  static const std::vector<T>* const empty = new std::vector<T>();
  return *empty;
}

}  // namespace

HostResolverManagerOptions::HostResolverManagerOptions() = default;
HostResolverManagerOptions::HostResolverManagerOptions(
    const HostResolverManagerOptions&) = default;
HostResolverManagerOptions& HostResolverManagerOptions::operator=(
    const HostResolverManagerOptions&) = default;
HostResolverManagerOptions::~HostResolverManagerOptions() = default;

HostResolver::~HostResolver() = default;

std::unique_ptr<DohProbeRequest> HostResolver::CreateDohProbeRequest() {
  NOTREACHED();
}

std::unique_ptr<MdnsListener> HostResolver::CreateMdnsListener(
    const HostAndPort& /*host*/, DnsQueryType /*query_type*/) {
  NOTREACHED();
}

// Unlike the neighbouring defaults that end in NOTREACHED, this one returns normally, so a caller
// must be ready for a null cache.
HostCache* HostResolver::GetHostCache() { return nullptr; }

base::DictValue HostResolver::GetDnsConfigAsValue() const {
  return base::DictValue();
}

void HostResolver::SetRequestContextForProbes(
    URLRequestContext* /*url_request_context*/) {
  NOTREACHED();
}

HostResolverManager* HostResolver::GetManager() { NOTREACHED(); }

URLRequestContext* HostResolver::GetRequestContext() { NOTREACHED(); }

NetworkHandle HostResolver::GetTargetNetwork() const {
  return kInvalidNetworkHandle;
}

std::unique_ptr<CanaryDomainService> HostResolver::CreateCanaryDomainService() {
  NOTREACHED();
}

std::unique_ptr<HostResolver> HostResolver::CreateForManager(
    HostResolverManager* manager, std::string_view host_mapping_rules,
    bool enable_caching, bool enable_stale) {
  return WrapContextBound(
      std::make_unique<ContextBoundHostResolver>(
          manager, std::make_unique<ResolveContext>(
                       static_cast<URLRequestContext*>(nullptr),
                       enable_caching)),
      host_mapping_rules, enable_stale);
}

std::unique_ptr<HostResolver> HostResolver::WrapContextBound(
    std::unique_ptr<ContextBoundHostResolver> resolver,
    std::string_view host_mapping_rules, bool enable_stale) {
  std::unique_ptr<HostResolver> wrapped;
  // The stale layer goes on first, while the pointer still has its concrete type; the mapping
  // layer is given a plain HostResolver. With both asked for, the result is mapping around stale
  // around context-bound, so a request's host is rewritten before the stale layer sees it. With
  // neither, the resolver itself comes back.
  if (enable_stale) {
    wrapped = std::make_unique<StaleHostResolver>(
        std::move(resolver), StaleHostResolver::StaleOptions());
  } else {
    wrapped = std::move(resolver);
  }
  if (host_mapping_rules.empty()) return wrapped;
  auto mapping = std::make_unique<MappingHostResolver>(std::move(wrapped));
  mapping->SetRulesFromString(host_mapping_rules);
  return mapping;
}

std::unique_ptr<HostResolveRequest> HostResolver::CreateFailingRequest(
    int error) {
  // The same class serves here and for probes; the pointer type returned decides which of its two
  // Start overloads the caller sees.
  return std::make_unique<FailingRequest>(error);
}

std::unique_ptr<DohProbeRequest> HostResolver::CreateFailingProbeRequest(
    int error) {
  return std::make_unique<FailingRequest>(error);
}

std::unique_ptr<ServiceEndpointRequest>
HostResolver::CreateFailingServiceEndpointRequest(int error) {
  return std::make_unique<FailingServiceEndpointRequest>(error);
}

int FailingRequest::Start(NetCompletionCallback /*callback*/) {
  // The callback is destroyed without running. The error must therefore be a final result: with
  // ERR_IO_PENDING the caller would wait for a call that never comes.
  return error_;
}

const EndpointList& FailingRequest::GetAddressResults() const {
  return EmptyEndpointList();
}

const std::vector<ResolvedEndpointGroup>& FailingRequest::GetEndpointResults()
    const {
  return EmptyVector<ResolvedEndpointGroup>();
}

const std::vector<std::string>& FailingRequest::GetTextResults() const {
  return EmptyVector<std::string>();
}

const std::vector<HostAndPort>& FailingRequest::GetHostnameResults() const {
  return EmptyVector<HostAndPort>();
}

const std::set<std::string>& FailingRequest::GetDnsAliasResults() const {
  return EmptyAliases();
}

ResolutionErrorInfo FailingRequest::GetResolveErrorInfo() const {
  return ResolutionErrorInfo(error_, false);
}

const std::optional<CacheStaleness>& FailingRequest::GetStaleInfo() const {
  return EmptyStaleness();
}

std::optional<ResolutionDetails> FailingRequest::GetResolutionDetails() const {
  return std::nullopt;
}

int FailingRequest::Start() { return error_; }

int FailingServiceEndpointRequest::Start(Delegate* /*delegate*/) {
  // The delegate is neither kept nor notified, so the caller has to act on the returned value.
  return error_;
}

const std::vector<ServiceEndpoint>&
FailingServiceEndpointRequest::GetEndpointResults() {
  return EmptyVector<ServiceEndpoint>();
}

const std::set<std::string>&
FailingServiceEndpointRequest::GetDnsAliasResults() {
  return EmptyAliases();
}

// Stays false even after Start has returned, so a caller must not wait for it once the request has
// failed.
bool FailingServiceEndpointRequest::EndpointsCryptoReady() { return false; }

ResolutionErrorInfo FailingServiceEndpointRequest::GetResolveErrorInfo() {
  return ResolutionErrorInfo(error_, false);
}

const std::optional<CacheStaleness>&
FailingServiceEndpointRequest::GetStaleInfo() const {
  return EmptyStaleness();
}

bool FailingServiceEndpointRequest::IsStaleWhileRefreshing() const {
  return false;
}

void FailingServiceEndpointRequest::ChangeRequestPriority(
    NetRequestPriority /*priority*/) {}

std::optional<ResolutionDetails>
FailingServiceEndpointRequest::GetResolutionDetails() const {
  return std::nullopt;
}

std::string FailingServiceEndpointRequest::DebugString() const { return ""; }

}  // namespace net
