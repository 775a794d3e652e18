#include "net/proxy_resolution/pac_resolver.h"

#include "net/base/net_errors.h"

namespace net {

int NullPacResolver::ResolveUrl(const url::CanonicalURL&,
                                const NetworkAnonymizationKey&,
                                ProxyDecision*, NetCompletionCallback,
                                std::unique_ptr<Job>*, const SourcedNetLog&) {
  return ERR_NOT_IMPLEMENTED;
}

int NullResolverFactory::CreateResolver(
    const std::shared_ptr<const PacScriptData>&,
    std::unique_ptr<PacResolver>* resolver, NetCompletionCallback,
    std::unique_ptr<Request>*) {
  *resolver = std::make_unique<NullPacResolver>();
  return OK;
}

}  // namespace net
