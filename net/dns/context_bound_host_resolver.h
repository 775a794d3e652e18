// ContextBoundHostResolver: the resolver of one request context. It owns
// the context's ResolveContext, registers it with a HostResolverManager and
// forwards every request to that manager; once shut down, every request it
// makes fails at once with ERR_CONTEXT_SHUT_DOWN.

#ifndef NET_DNS_CONTEXT_BOUND_HOST_RESOLVER_H_
#define NET_DNS_CONTEXT_BOUND_HOST_RESOLVER_H_

#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "net/dns/host_resolver.h"

namespace net {

class HostResolverManager;
class ResolveContext;

class ContextBoundHostResolver final : public HostResolver {
 public:
  // `manager` must outlive the resolver.
  ContextBoundHostResolver(HostResolverManager* manager,
                           std::unique_ptr<ResolveContext> resolve_context);
  // The resolver owns `owned_manager` and destroys it last.
  ContextBoundHostResolver(std::unique_ptr<HostResolverManager> owned_manager,
                           std::unique_ptr<ResolveContext> resolve_context);
  // Copying is ruled out because the context is registered by address and unregistered once per
  // resolver.
  ContextBoundHostResolver(const ContextBoundHostResolver&) = delete;
  ContextBoundHostResolver& operator=(const ContextBoundHostResolver&) = delete;
  // Defined in the .cc file, where the forward-declared ResolveContext and HostResolverManager are
  // complete, as unique_ptr needs to delete them.
  ~ContextBoundHostResolver() override;

  void OnShutdown() override;
  // Takes its arguments by value and moves them on; the HostAndPort overload takes references and
  // copies them.
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host,
      NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log,
      std::optional<ResolveOptions> optional_parameters) override;
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host,
      const NetworkAnonymizationKey& network_anonymization_key,
      const SourcedNetLog& net_log,
      const std::optional<ResolveOptions>& optional_parameters) override;
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, ResolveOptions parameters) override;
  std::unique_ptr<DohProbeRequest> CreateDohProbeRequest() override;
  std::unique_ptr<MdnsListener> CreateMdnsListener(
      const HostAndPort& host, DnsQueryType query_type) override;
  HostCache* GetHostCache() override;
  base::DictValue GetDnsConfigAsValue() const override;
  void SetRequestContextForProbes(
      URLRequestContext* url_request_context) override;
  bool IsHappyEyeballsV3Enabled() const override;
  HostResolverManager* GetManager() override;
  URLRequestContext* GetRequestContext() override;
  NetworkHandle GetTargetNetwork() const override;
  std::unique_ptr<CanaryDomainService> CreateCanaryDomainService() override;

  // Null once OnShutdown has run.
  ResolveContext* resolve_context_for_testing() {
    return resolve_context_.get();
  }

 private:
  // Shared end of the two CreateRequest overloads, reached once the host is wrapped in a
  // ResolveTarget.
  std::unique_ptr<HostResolveRequest> CreateRequestFor(
      ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, std::optional<ResolveOptions> optional_parameters);

  // Null when the caller keeps the manager. Use manager_ for calls, as it is set in both cases.
  std::unique_ptr<HostResolverManager> owned_manager_;
  // Points at owned_manager_'s object or at the caller's, and never changes after construction.
  HostResolverManager* const manager_;
  // Non-null from construction until OnShutdown, null afterwards.
  std::unique_ptr<ResolveContext> resolve_context_;
  // Set once and never cleared. After OnShutdown returns, true means that resolve_context_ is
  // null, so testing this flag is enough before using the context.
  bool shutting_down_ = false;
  // Source of the handles passed to CanaryDomainService; the destructor invalidates them.
  base::WeakHandleFactory<HostResolver> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_CONTEXT_BOUND_HOST_RESOLVER_H_
