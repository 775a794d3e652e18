/*
 * Forwards the DNS work of one context to a HostResolverManager, handing over its ResolveContext
 * with each host, endpoint and DoH probe request. Either constructor registers that context with
 * the manager, and it is unregistered once, by OnShutdown or otherwise by the destructor.
 * OnShutdown also frees the context, so the code that needs it tests the shutdown flag or the
 * pointer first: request factories return objects that fail with ERR_CONTEXT_SHUT_DOWN, and
 * getters fall back to null or an invalid handle. mDNS listeners and the DNS configuration go
 * through the manager alone.
 */
#include "net/dns/context_bound_host_resolver.h"

#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_util.h"
#include "net/dns/host_resolver_mdns_listener.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/mdns_client.h"
#include "net/dns/resolve_context.h"

namespace net {

ContextBoundHostResolver::ContextBoundHostResolver(
    HostResolverManager* manager,
    std::unique_ptr<ResolveContext> resolve_context)
    : manager_(manager), resolve_context_(std::move(resolve_context)) {
  // Later methods use both pointers without testing for a null argument, so a null one stops here.
  CHECK(manager_);
  CHECK(resolve_context_);
  manager_->AddResolveContext(resolve_context_.get());
}

// Delegates with the raw pointer first, then takes ownership in the body; the manager therefore
// already knows the context when owned_manager_ is set.
ContextBoundHostResolver::ContextBoundHostResolver(
    std::unique_ptr<HostResolverManager> owned_manager,
    std::unique_ptr<ResolveContext> resolve_context)
    : ContextBoundHostResolver(owned_manager.get(),
                               std::move(resolve_context)) {
  owned_manager_ = std::move(owned_manager);
}

ContextBoundHostResolver::~ContextBoundHostResolver() {
  // After OnShutdown the pointer is null and the manager has already dropped the context, so the
  // removal must not run twice.
  if (resolve_context_) manager_->RemoveResolveContext(resolve_context_.get());
  // Handles given to a CanaryDomainService stop resolving before the members below go away.
  weak_factory_.InvalidateAll();
  resolve_context_.reset();
  // Comes last because the manager must still exist while the context is unregistered and
  // destroyed.
  owned_manager_.reset();
}

void ContextBoundHostResolver::OnShutdown() {
  CHECK(!shutting_down_) << "a resolver shuts down once";
  shutting_down_ = true;
  // Unregister before freeing: the manager was given a raw pointer to this context.
  manager_->RemoveResolveContext(resolve_context_.get());
  resolve_context_.reset();
}

std::unique_ptr<HostResolveRequest> ContextBoundHostResolver::CreateRequest(
    url::SchemeHostPortTuple host,
    NetworkAnonymizationKey network_anonymization_key, SourcedNetLog net_log,
    std::optional<ResolveOptions> optional_parameters) {
  return CreateRequestFor(ResolveTarget(std::move(host)),
                          std::move(network_anonymization_key),
                          std::move(net_log), std::move(optional_parameters));
}

std::unique_ptr<HostResolveRequest> ContextBoundHostResolver::CreateRequest(
    const HostAndPort& host,
    const NetworkAnonymizationKey& network_anonymization_key,
    const SourcedNetLog& net_log,
    const std::optional<ResolveOptions>& optional_parameters) {
  return CreateRequestFor(ResolveTarget(host), network_anonymization_key,
                          net_log, optional_parameters);
}

// Both CreateRequest overloads end here, so the checks on shutdown and cache invalidation apply to
// either form of host.
std::unique_ptr<HostResolveRequest> ContextBoundHostResolver::CreateRequestFor(
    ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, std::optional<ResolveOptions> optional_parameters) {
  if (shutting_down_) return CreateFailingRequest(ERR_CONTEXT_SHUT_DOWN);
  // While the caches are being invalidated a request fails at once and is not passed to the
  // manager's CreateRequestImpl.
  if (manager_->IsInvalidatingCaches()) {
    return CreateFailingRequest(ERR_DNS_CACHE_INVALIDATION_IN_PROGRESS);
  }
  return manager_->CreateRequestImpl(
      std::move(target), std::move(network_anonymization_key),
      std::move(net_log), std::move(optional_parameters),
      resolve_context_.get());
}

std::unique_ptr<ServiceEndpointRequest>
ContextBoundHostResolver::CreateServiceEndpointRequest(
    ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, ResolveOptions parameters) {
  // Must precede the call below, which would otherwise pass a null context.
  if (shutting_down_) {
    return CreateFailingServiceEndpointRequest(ERR_CONTEXT_SHUT_DOWN);
  }
  return manager_->CreateServiceEndpointRequestImpl(
      std::move(host), std::move(network_anonymization_key), std::move(net_log),
      std::move(parameters), resolve_context_.get());
}

std::unique_ptr<DohProbeRequest>
ContextBoundHostResolver::CreateDohProbeRequest() {
  if (shutting_down_) return CreateFailingProbeRequest(ERR_CONTEXT_SHUT_DOWN);
  return manager_->CreateDohProbeRequestImpl(resolve_context_.get());
}

std::unique_ptr<MdnsListener> ContextBoundHostResolver::CreateMdnsListener(
    const HostAndPort& host, DnsQueryType query_type) {
  auto listener = std::make_unique<HostResolverMdnsListener>(host, query_type);
  // The type may come from a client's message: one that names no single
  // record type mDNS can watch is refused when the listener starts.
  if (query_type == DnsQueryType::UNSPECIFIED ||
      query_type == DnsQueryType::HTTPS) {
    listener->set_initialization_error(ERR_INVALID_ARGUMENT);
    return listener;
  }
  MdnsClient* client = nullptr;
  // A failure here does not make this method return null; the caller still gets a listener, which
  // carries the error.
  const int rv = manager_->GetOrCreateMdnsClient(&client);
  if (rv == OK) {
    // The outer listener has to exist first, because the mDNS listener is created with a pointer
    // to it and then stored inside it.
    listener->set_inner_listener(client->CreateListener(
        DnsQueryTypeToQtype(query_type), host.host(), listener.get()));
  } else {
    // Reported when the listener is started.
    listener->set_initialization_error(rv);
  }
  return listener;
}

HostCache* ContextBoundHostResolver::GetHostCache() {
  return resolve_context_ ? resolve_context_->host_cache() : nullptr;
}

base::DictValue ContextBoundHostResolver::GetDnsConfigAsValue() const {
  DnsClient* client = manager_->dns_client();
  // Without a DNS client the result is an empty dictionary.
  return client ? client->GetDnsConfigAsValueForNetLog() : base::DictValue();
}

void ContextBoundHostResolver::SetRequestContextForProbes(
    URLRequestContext* url_request_context) {
  // Has to be called before OnShutdown, which frees the context written to here.
  CHECK(!shutting_down_);
  CHECK(resolve_context_);
  resolve_context_->set_url_request_context(url_request_context);
}

bool ContextBoundHostResolver::IsHappyEyeballsV3Enabled() const {
  return manager_->IsHappyEyeballsV3Enabled();
}

HostResolverManager* ContextBoundHostResolver::GetManager() { return manager_; }

URLRequestContext* ContextBoundHostResolver::GetRequestContext() {
  return resolve_context_ ? resolve_context_->url_request_context() : nullptr;
}

NetworkHandle ContextBoundHostResolver::GetTargetNetwork() const {
  return resolve_context_ ? resolve_context_->GetTargetNetwork()
                          : kInvalidNetworkHandle;
}

std::unique_ptr<CanaryDomainService>
ContextBoundHostResolver::CreateCanaryDomainService() {
  // Callers must expect null after shutdown, when there is no context left to take a handle from.
  if (shutting_down_) return nullptr;
  return std::make_unique<CanaryDomainService>(
      weak_factory_.GetWeakHandle(), resolve_context_->GetWeakHandle());
}

}  // namespace net
