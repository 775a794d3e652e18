// The factories that make a resolver with a manager of its own. They live
// apart from the rest of the resolver because they are the only code that
// makes the built-in DNS client itself.

#include <memory>
#include <utility>

#include "net/base/network_change_notifier.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_client.h"
#include "net/dns/host_resolver.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/resolve_context.h"

namespace net {

HostResolverManager::HostResolverManager(
    const HostResolverManagerOptions& options,
    SystemDnsConfigChangeNotifier* notifier, NetLog* net_log)
    : HostResolverManager(options, notifier, net_log,
                          DnsClient::CreateClient(net_log)) {}

std::unique_ptr<HostResolver> HostResolver::CreateStandalone(
    NetLog* net_log, std::optional<HostResolverManagerOptions> options,
    std::string_view host_mapping_rules, bool enable_caching,
    bool enable_stale) {
  return WrapContextBound(
      CreateStandaloneContextBound(
          net_log, options ? *std::move(options) : HostResolverManagerOptions(),
          enable_caching),
      host_mapping_rules, enable_stale);
}

std::unique_ptr<ContextBoundHostResolver>
HostResolver::CreateStandaloneContextBound(NetLog* net_log,
                                           HostResolverManagerOptions options,
                                           bool enable_caching) {
  auto context = std::make_unique<ResolveContext>(
      static_cast<URLRequestContext*>(nullptr), enable_caching);
  auto manager = std::make_unique<HostResolverManager>(
      options, NetworkChangeNotifier::SystemDnsConfigNotifier(), net_log);
  return std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                    std::move(context));
}

}  // namespace net
